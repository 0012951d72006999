#pragma once

// Runs the stand-in VPN service program (tools/service-peer) as a separate process.
// A test target that includes this passes the program's path:
//   target_compile_definitions(T PRIVATE RYX_SERVICE_PEER_PATH="$<TARGET_FILE:ryx-service-peer>")
//   add_dependencies(T ryx-service-peer)
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ryx_test {

class ServicePeerProcess
{
public:
    ServicePeerProcess() = default;
    ServicePeerProcess(const ServicePeerProcess &) = delete;
    ServicePeerProcess &operator=(const ServicePeerProcess &) = delete;
    ~ServicePeerProcess() { stop(); }

    static QString programPath()
    {
#ifdef RYX_SERVICE_PEER_PATH
        return QStringLiteral(RYX_SERVICE_PEER_PATH);
#else
        return QString();
#endif
    }

    // Starts the program with the arguments ("--port 0" added unless a port is given)
    // and waits for its "listening 127.0.0.1:PORT" line.
    bool start(QStringList args, int timeoutMs = 10000)
    {
        if (!args.contains(QStringLiteral("--port")))
            args << QStringLiteral("--port") << QStringLiteral("0");
        m_process.setProgram(programPath());
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(timeoutMs))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs))
                return false;
        }
        const QByteArray line = m_process.readLine().trimmed();
        const QByteArray prefix = "listening 127.0.0.1:";
        if (!line.startsWith(prefix))
            return false;
        m_port = line.mid(prefix.size()).toUShort();
        return m_port != 0;
    }

    quint16 port() const { return m_port; }
    QProcess &process() { return m_process; }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The messages of one command the program has received, in order, read from the event log
// it writes with "--log" (one JSON object a line).
inline QList<QJsonObject> peerReceived(const QString &logPath, const QString &command)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QLatin1String("event")) == QLatin1String("received")
            && event.value(QLatin1String("command")) == command)
            out << event.value(QLatin1String("message")).toObject();
    }
    return out;
}

} // namespace ryx_test
