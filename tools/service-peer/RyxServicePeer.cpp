/*
 * Plays a scripted control-socket service to local TCP clients. Each accepted socket gets its own
 * RyxPeerConnection, which cuts the input into frames and passes them to onFrame; there the first
 * rule that fits picks the reply, and its steps return through the connection's timers and write
 * queue. The scenario, the rule counters, the received messages and the log are shared by all
 * connections. Delays, gaps between chunks and incoming data all depend on a running event loop.
 */
#include "RyxServicePeer.h"

#include "RyxCmdAbstract.h"
#include "RyxCmdParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQueue>
#include <QTcpSocket>
#include <QTimer>

// One client of the peer: its socket, its splitter, and a queue of steps written one
// after the other so that frames of two sequences never interleave.
class RyxPeerConnection : public QObject
{
public:
    RyxPeerConnection(int id, QTcpSocket *socket, RyxServicePeer *peer)
        : QObject(peer)
        , m_id(id)
        , m_socket(socket)
        , m_peer(peer)
        , m_parser(socket, this)
    {
        // A socket from nextPendingConnection() starts as a child of the server; moved here, it is
        // deleted together with this connection.
        m_socket->setParent(this);
        // Turns off Nagle's algorithm, which could hold back a small chunk and merge it with the
        // next one.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(&m_parser, &RyxCmdParser::cmdReady, this, [this](const QByteArray &frame) { m_peer->onFrame(this, frame); });
    }

    int id() const { return m_id; }
    QTcpSocket *socket() const { return m_socket; }

    // Plays the steps from index on, each after its delay.
    void play(const QList<RyxPeerStep> &steps, int index = 0)
    {
        if (index >= steps.size())
            return;
        // Each delay counts from the moment the previous step was queued, not from when it was
        // written: delays of 100 and 50 ms queue at about 100 and 150 ms. The lambda holds its own
        // copy of the steps, so a new scenario does not change a sequence under way, and deleting
        // the connection cancels the timer.
        QTimer::singleShot(steps.at(index).delayMs, this, [this, steps, index] {
            enqueue(steps.at(index));
            play(steps, index + 1);
        });
    }

    void enqueue(const RyxPeerStep &step)
    {
        // Timers started by play() may still fire after a drop step; what they bring is discarded
        // here.
        if (m_closing)
            return;
        m_queue.enqueue(step);
        // While a step is being written, writeChunks() fetches the next one itself when it is
        // done.
        if (!m_writing)
            writeNext();
    }

private:
    void writeNext()
    {
        m_writing = !m_queue.isEmpty();
        if (!m_writing)
            return;
        const RyxPeerStep step = m_queue.dequeue();
        QList<QByteArray> chunks;
        int from = 0;
        // Split offsets count from the start of the bytes, not from the previous cut: 10 bytes
        // split at 3 and 7 give chunks of 3, 4 and 3 bytes.
        for (int offset : step.splitAt) {
            chunks.append(step.bytes.mid(from, offset - from));
            from = offset;
        }
        // The rest is appended even when it is empty, so a step without bytes still has the one
        // chunk that writeChunks() reads at index 0.
        chunks.append(step.bytes.mid(from));
        writeChunks(step, chunks, 0);
    }

    void writeChunks(const RyxPeerStep &step, const QList<QByteArray> &chunks, int index)
    {
        if (!chunks.at(index).isEmpty()) {
            m_socket->write(chunks.at(index));
            // Hands the chunk to the system now; left in Qt's buffer it could go out together with
            // the next chunk.
            m_socket->flush();
        }
        if (index + 1 < chunks.size()) {
            // m_writing stays true during the gap, so a step queued meanwhile waits until the last
            // chunk is out.
            QTimer::singleShot(step.gapMs, this, [this, step, chunks, index] { writeChunks(step, chunks, index + 1); });
            return;
        }
        if (!step.bytes.isEmpty()) {
            m_peer->log({{QStringLiteral("event"), QStringLiteral("sent")},
                         {QStringLiteral("connection"), m_id},
                         {QStringLiteral("bytes"), step.bytes.size()},
                         {QStringLiteral("writes"), chunks.size()},
                         {QStringLiteral("commands"), QJsonArray::fromStringList(step.commands)}});
        }
        if (step.drop) {
            m_closing = true;
            m_queue.clear();
            m_writing = false;
            m_peer->log({{QStringLiteral("event"), QStringLiteral("dropped")}, {QStringLiteral("connection"), m_id}});
            // Qt closes the socket only after its pending data is written, so bytes carried by the
            // same step as the drop still go out first.
            m_socket->disconnectFromHost();
            return;
        }
        writeNext();
    }

    const int m_id;
    QTcpSocket *m_socket;
    RyxServicePeer *m_peer;
    RyxCmdParser m_parser;
    QQueue<RyxPeerStep> m_queue;
    // True from the start of a step until the queue is found empty, gaps between chunks included.
    bool m_writing = false;
    bool m_closing = false;
};

RyxServicePeer::RyxServicePeer(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    // Gives the peer a usable scenario even if none is ever loaded.
    setScenario(RyxPeerScenario::defaultJson());
    connect(&m_server, &QTcpServer::newConnection, this, &RyxServicePeer::onNewConnection);
}

RyxServicePeer::~RyxServicePeer()
{
    // Closing sockets report their disconnection: not to a peer half destroyed.
    const QList<RyxPeerConnection *> connections = m_connections;
    m_connections.clear();
    for (RyxPeerConnection *connection : connections) {
        connection->socket()->disconnect(this);
        // Deleted here rather than left to ~QObject, which would delete the children only after
        // members such as m_log are gone.
        delete connection;
    }
}

bool RyxServicePeer::setScenario(const QJsonObject &json, QString *error)
{
    // Parsed into a local first, so a faulty scenario leaves the current one and its counters as
    // they were.
    RyxPeerScenario scenario;
    if (!RyxPeerScenario::fromJson(json, &scenario, error))
        return false;
    m_scenario = scenario;
    // One counter per rule, at the same index; onFrame() relies on both lists having equal length.
    m_ruleUses = QList<int>();
    for (int i = 0; i < m_scenario.rules.size(); i++)
        m_ruleUses.append(0);
    return true;
}

bool RyxServicePeer::loadScenario(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Fails both for broken JSON and for valid JSON of another kind, such as an array; parseError
    // tells the two apart.
    if (!document.isObject()) {
        if (error) {
            *error = parseError.error != QJsonParseError::NoError
                         ? QStringLiteral("%1: not JSON: %2 at offset %3").arg(path, parseError.errorString()).arg(parseError.offset)
                         : QStringLiteral("%1: the scenario must be a JSON object").arg(path);
        }
        return false;
    }
    QString reason;
    if (!setScenario(document.object(), &reason)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    }
    return true;
}

bool RyxServicePeer::setLogFile(const QString &path, QString *error)
{
    // The old log is closed before the new one opens, so after a failure nothing is logged at all.
    m_log.close();
    m_log.setFileName(path);
    if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, m_log.errorString());
        return false;
    }
    return true;
}

bool RyxServicePeer::listen(quint16 port, QString *error)
{
    if (!m_server.listen(QHostAddress(QHostAddress::LocalHost), port)) {
        if (error)
            *error = QStringLiteral("127.0.0.1:%1: %2").arg(port).arg(m_server.errorString());
        return false;
    }
    log({{QStringLiteral("event"), QStringLiteral("listening")},
         {QStringLiteral("address"), QStringLiteral("127.0.0.1")},
         {QStringLiteral("port"), m_server.serverPort()}});
    return true;
}

void RyxServicePeer::close()
{
    // Stops accepting new clients only; open connections carry on.
    m_server.close();
}

void RyxServicePeer::push(const QJsonObject &message)
{
    RyxPeerStep step;
    step.bytes = RyxPeerScenario::frame(message);
    step.commands = QStringList{message.value(QLatin1String("command")).toString()};
    // The message lines up behind steps already queued, but goes ahead of scenario steps whose
    // delay is still running.
    for (RyxPeerConnection *connection : qAsConst(m_connections))
        connection->enqueue(step);
}

void RyxServicePeer::dropConnections()
{
    RyxPeerStep drop;
    drop.drop = true;
    // The drop waits its turn in the queue, so connectionCount() falls only once the sockets
    // report their disconnection.
    for (RyxPeerConnection *connection : qAsConst(m_connections))
        connection->enqueue(drop);
}

void RyxServicePeer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new RyxPeerConnection(++m_lastId, socket, this);
        m_connections.append(connection);
        const int id = connection->id();
        connect(socket, &QTcpSocket::disconnected, this, [this, connection, id] {
            m_connections.removeOne(connection);
            log({{QStringLiteral("event"), QStringLiteral("disconnected")}, {QStringLiteral("connection"), id}});
            emit clientDisconnected(id);
            // This runs inside a signal of the socket, a child of the connection; deleting at once
            // would destroy the sender in mid-signal.
            connection->deleteLater();
        });
        log({{QStringLiteral("event"), QStringLiteral("connected")}, {QStringLiteral("connection"), id}});
        emit clientConnected(id);
        connection->play(m_scenario.onConnect);
    }
}

// The payload of a request: "params", else "result".
static QJsonObject s_payload(const QJsonObject &message)
{
    const QJsonValue params = message.value(QLatin1String("params"));
    return params.isObject() ? params.toObject() : message.value(QLatin1String("result")).toObject();
}

void RyxServicePeer::onFrame(RyxPeerConnection *connection, const QByteArray &frame)
{
    const QJsonDocument document = QJsonDocument::fromJson(frame);
    if (!document.isObject()) {
        log({{QStringLiteral("event"), QStringLiteral("unparsed")},
             {QStringLiteral("connection"), connection->id()},
             {QStringLiteral("bytes"), frame.size()}});
        return;
    }
    const QJsonObject message = document.object();
    const QString command = message.value(QLatin1String("command")).toString();
    // Kept and emitted with passwords as received; the masking concerns the log alone.
    m_received.append(message);
    log({{QStringLiteral("event"), QStringLiteral("received")},
         {QStringLiteral("connection"), connection->id()},
         {QStringLiteral("command"), command},
         {QStringLiteral("message"), m_logPasswords ? message : RyxCmdAbstract::maskedForLog(message)}});
    emit messageReceived(connection->id(), message);

    const QJsonObject payload = s_payload(message);
    for (int i = 0; i < m_scenario.rules.size(); i++) {
        const RyxPeerRule &rule = m_scenario.rules.at(i);
        // A negative limit means no limit. With times 2 a rule answers twice, and a third such
        // frame falls through to later rules.
        if (rule.command != command || (rule.times >= 0 && m_ruleUses.at(i) >= rule.times))
            continue;
        bool matches = true;
        // Every member of match must be equal in the payload; extra payload members are ignored,
        // and an empty match accepts any payload.
        for (auto it = rule.match.constBegin(); it != rule.match.constEnd() && matches; ++it)
            matches = payload.value(it.key()) == it.value();
        if (!matches)
            continue;
        // Uses are counted over all connections together, not per client.
        m_ruleUses[i]++;
        connection->play(rule.reply);
        return;
    }
}

void RyxServicePeer::log(QJsonObject event)
{
    if (!m_log.isOpen())
        return;
    event.insert(QStringLiteral("t_ms"), double(m_clock.elapsed()));
    m_log.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    // Each line reaches the file at once, so a test can read it while the peer runs.
    m_log.flush();
}
