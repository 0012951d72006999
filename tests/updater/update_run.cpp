#include "update_run.h"

#include "log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ryx_test {

namespace {

// The text in single quotes for sh.
QByteArray shellQuoted(const QByteArray &text)
{
    QByteArray out = text;
    out.replace('\'', "'\\''");
    return '\'' + out + '\'';
}

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

UpdateRun::UpdateRun()
    : m_bin(m_dir.filePath(QStringLiteral("bin")))
    , m_logDir(m_dir.filePath(QStringLiteral("log")))
    , m_env(QProcessEnvironment::systemEnvironment())
{
    QDir().mkpath(m_bin);
    QDir().mkpath(m_logDir);
    QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
    // The client is started through bash; nothing else of the system is on PATH.
    QFile::link(QStandardPaths::findExecutable(QStringLiteral("bash")), m_bin + QStringLiteral("/bash"));
    m_env.insert(QStringLiteral("PATH"), m_bin);
    m_env.insert(QStringLiteral("TOVMIR_LOG_DIR"), m_logDir);
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // The run's own temporary folder holds its single-instance lock, and its service
    // port is one held here, bound but not listening: connections to it are refused
    // until a peer takes it over. So no other run on the machine meets this one.
    m_env.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("home")));
    holdServicePort();
    // Leak checks of a sanitizer build stay on, but for Qt's offscreen platform plugin.
    m_env.insert(QStringLiteral("LSAN_OPTIONS"),
                 QStringLiteral("suppressions=" LSAN_SUPPRESSIONS));
    m_process.setProcessEnvironment(m_env);
}

UpdateRun::~UpdateRun()
{
    // A failed run that met the peer shows what the peer saw (its connections and
    // messages, timed) and the start of the updater's log.
    const QByteArray peerLog = m_dir.read(QStringLiteral("peer.log"));
    if (testing::Test::HasFailure() && !peerLog.isEmpty()) {
        std::fprintf(stderr, "peer log:\n%s", peerLog.constData());
        std::fprintf(stderr, "updater log:\n%s\n", qPrintable(logLines().mid(0, 120).join(QLatin1Char('\n'))));
    }
    resumePeer();
    releaseServicePort();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

namespace {

QByteArray standInScript(const QString &name, const QByteArray &calls, const QByteArray &body)
{
    QByteArray script = "#!/bin/sh\n";
    script += "{ printf '%s' " + shellQuoted(name.toUtf8()) + "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
              "printf '\\n'; } >> " + calls + "\n";
    return script + body;
}

void writeExecutable(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

QByteArray outputBody(const QByteArray &output, int exitCode, double seconds, bool hang)
{
    QByteArray body;
    if (hang)
        body += "exec /bin/sleep 3600\n";
    if (seconds > 0)
        body += "/bin/sleep " + QByteArray::number(seconds) + "\n";
    body += "printf '%s' " + shellQuoted(output) + "\n";
    body += "exit " + QByteArray::number(exitCode) + "\n";
    return body;
}

} // namespace

void UpdateRun::standIn(const QString &name, const QByteArray &output, int exitCode, double seconds, bool hang)
{
    scriptStandIn(name, outputBody(output, exitCode, seconds, hang));
}

void UpdateRun::scriptStandIn(const QString &name, const QByteArray &commands)
{
    writeExecutable(m_bin + QLatin1Char('/') + name, standInScript(name, callsFile(), commands));
}

void UpdateRun::rootStandIn(const QString &name, const QByteArray &output, int exitCode, double seconds)
{
    const QString path = m_bin + QLatin1Char('/') + name;
    writeExecutable(path + QStringLiteral(".sh"), standInScript(name, callsFile(), outputBody(output, exitCode, seconds, false)));
    QFile::remove(path);
    QFile::copy(QStringLiteral(SETUID_STAND_IN), path);
    const QByteArray native = QFile::encodeName(path);
    ::chown(native.constData(), 0, 0);
    ::chmod(native.constData(), 04755);
}

QByteArray UpdateRun::callsFile() const
{
    return shellQuoted(QFile::encodeName(m_dir.filePath(QStringLiteral("calls.txt"))));
}

bool UpdateRun::runAsNobody()
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::getuid() != 0 || setpriv.isEmpty())
        return false;
    constexpr uid_t nobody = 65534;
    // The user can pass through the folder, write the log, the calls of the
    // stand-ins and the client's marker, and keeps the lock files in its own folder.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    const QString calls = m_dir.write(QStringLiteral("calls.txt"), QByteArray());
    for (const QString &path : {m_logDir, m_dir.filePath(QStringLiteral("home")), calls})
        ::chown(QFile::encodeName(path).constData(), nobody, nobody);
    // The user may not enter the checkout: it runs copies kept in the test's folder.
    const QString stage = m_dir.filePath(QStringLiteral("user"));
    m_userProgram = stageProgramForUser(QStringLiteral(TOVMIR_UPDATE_PROGRAM), stage);
    const QString suppressions = stageFileForUser(QStringLiteral(LSAN_SUPPRESSIONS), stage);
    if (m_userProgram.isEmpty() || suppressions.isEmpty()) {
        ADD_FAILURE() << "cannot copy the updater or its suppressions into " << qPrintable(stage);
        return false;
    }
    m_env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    m_setpriv = setpriv;
    return true;
}

void UpdateRun::standardStandIns()
{
    standIn(QStringLiteral("service"), "* TovmirService.service - Tovmir VPN service\n"
                                       "     Active: active (running) since Tue 2026-12-15 10:00:00 UTC\n");
    standIn(QStringLiteral("ps"), "    PID TTY          TIME CMD\n"
                                  "      1 ?        00:00:02 systemd\n"
                                  "    300 ?        00:00:00 TovmirService\n"
                                  "   2002 ?        00:00:00 TovmirTray\n"
                                  "   1001 ?        00:00:04 Tovmir\n"
                                  "   4242 pts/0    00:00:00 TovmirUpdate\n");
    standIn(QStringLiteral("kill"), "");
    standIn(QStringLiteral("pkexec"), "Selecting previously unselected package tovmir.\n");
    standIn(QStringLiteral("systemctl"), "active\n");
}

QString UpdateRun::package(const QString &name)
{
    const QString path = m_dir.write(name, "!<arch>\n");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    return path;
}

QString UpdateRun::clientCommand() const
{
    return QStringLiteral("echo client started > ") + clientMarker();
}

void UpdateRun::start(const QStringList &arguments)
{
    m_process.setProcessEnvironment(m_env);
    if (m_setpriv.isEmpty()) {
        m_process.setProgram(QStringLiteral(TOVMIR_UPDATE_PROGRAM));
        m_process.setArguments(arguments);
    } else {
        m_process.setProgram(m_setpriv);
        m_process.setArguments(QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                           QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                           m_userProgram} +
                               arguments);
    }
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("stdout.txt")));
    m_process.start();
}

bool UpdateRun::wait(int timeoutMs)
{
    const bool finished = m_process.waitForFinished(timeoutMs);
    m_stderr = m_process.readAllStandardError();
    return finished;
}

bool UpdateRun::run(const QStringList &arguments, int timeoutMs)
{
    start(arguments);
    return wait(timeoutMs);
}

QStringList UpdateRun::logLines() const
{
    QStringList lines;
    const QDir dir(m_logDir);
    for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines << stripDate(line);
    }
    return lines;
}

qint64 UpdateRun::logBytes() const
{
    qint64 bytes = 0;
    const QDir dir(m_logDir);
    for (const QFileInfo &file : dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files))
        bytes += file.size();
    return bytes;
}

QStringList UpdateRun::calls() const
{
    QFile file(m_dir.filePath(QStringLiteral("calls.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void UpdateRun::holdServicePort()
{
    m_portHolder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t size = sizeof(address);
    if (m_portHolder < 0 || ::bind(m_portHolder, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::getsockname(m_portHolder, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        ADD_FAILURE() << "cannot bind a port on 127.0.0.1 for the service";
        return;
    }
    m_servicePort = ntohs(address.sin_port);
    m_env.insert(QStringLiteral("TOVMIR_UPDATE_SERVICE_PORT"), QString::number(m_servicePort));
}

void UpdateRun::releaseServicePort()
{
    if (m_portHolder >= 0)
        ::close(m_portHolder);
    m_portHolder = -1;
}

bool UpdateRun::startPeer(const QByteArray &scenario)
{
    // A peer started before the updater listens on a port of its own, given to the
    // updater; one started later takes over the port the updater already has.
    const bool late = m_process.state() != QProcess::NotRunning;
    if (late)
        releaseServicePort();
    QStringList arguments{QStringLiteral("--port"), late ? QString::number(m_servicePort) : QStringLiteral("0"),
                          QStringLiteral("--log"), m_dir.filePath(QStringLiteral("peer.log"))};
    if (!scenario.isEmpty())
        arguments << QStringLiteral("--scenario") << m_dir.write(QStringLiteral("scenario.json"), scenario);
    // The bound on its start is generous: an emulated peer beside a loaded machine's
    // other work took over 10 s.
    if (!m_peer.start(arguments, 60000))
        return false;
    if (!late)
        m_env.insert(QStringLiteral("TOVMIR_UPDATE_SERVICE_PORT"), QString::number(m_peer.port()));
    return true;
}

QStringList UpdateRun::peerReceived() const
{
    QStringList received;
    QFile file(m_dir.filePath(QStringLiteral("peer.log")));
    if (!file.open(QIODevice::ReadOnly))
        return received;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QLatin1String("event")).toString() != QLatin1String("received"))
            continue;
        QString entry = event.value(QLatin1String("command")).toString();
        const QJsonObject message = event.value(QLatin1String("message")).toObject();
        const QString action = message.value(QLatin1String("params")).toObject().value(QLatin1String("action")).toString();
        if (!action.isEmpty())
            entry += QLatin1Char(' ') + action;
        received << entry;
    }
    return received;
}

namespace {

// Connects a socket to 127.0.0.1:port without blocking; -1 unless the handshake
// completes within the wait.
int connectedWithin(quint16 port, int waitMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = loopbackAddress(port);
    pollfd out{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof(error);
    if ((::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 ||
         (errno == EINPROGRESS && ::poll(&out, 1, waitMs) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)))
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

bool UpdateRun::stallPeer()
{
    const qint64 pid = m_peer.process().processId();
    if (pid <= 0 || ::kill(pid_t(pid), SIGSTOP) != 0)
        return false;
    m_peerStalled = true;
    // The kernel completes handshakes for the stopped peer until its accept queue is
    // full (the listen backlog and one more); after that new ones stay unanswered.
    // Bounded, whatever the backlog; a second is far more than a handshake on a loaded
    // machine takes.
    for (int i = 0; i < 1000; i++) {
        const int fd = connectedWithin(m_peer.port(), 1000);
        if (fd < 0)
            break;
        m_queueFillers.append(fd);
    }
    return true;
}

void UpdateRun::resumePeer()
{
    for (int fd : qAsConst(m_queueFillers))
        ::close(fd);
    m_queueFillers.clear();
    if (m_peerStalled)
        ::kill(pid_t(m_peer.process().processId()), SIGCONT);
    m_peerStalled = false;
}

bool containsInOrder(const QStringList &lines, const QStringList &expected, QString *missing)
{
    int at = 0;
    for (const QString &line : expected) {
        while (at < lines.size() && lines.at(at) != line)
            at++;
        if (at == lines.size()) {
            *missing = line;
            return false;
        }
        at++;
    }
    return true;
}

} // namespace ryx_test
