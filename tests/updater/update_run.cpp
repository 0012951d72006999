#include "update_run.h"

#include "log_capture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sys/stat.h>

namespace ryx_test {

namespace {

// The text in single quotes for sh.
QByteArray shellQuoted(const QByteArray &text)
{
    QByteArray out = text;
    out.replace('\'', "'\\''");
    return '\'' + out + '\'';
}

} // namespace

UpdateRun::UpdateRun()
    : m_bin(m_dir.filePath(QStringLiteral("bin")))
    , m_logDir(m_dir.filePath(QStringLiteral("log")))
    , m_env(QProcessEnvironment::systemEnvironment())
{
    QDir().mkpath(m_bin);
    QDir().mkpath(m_logDir);
    // The client is started through bash; nothing else of the system is on PATH.
    QFile::link(QStandardPaths::findExecutable(QStringLiteral("bash")), m_bin + QStringLiteral("/bash"));
    m_env.insert(QStringLiteral("PATH"), m_bin);
    m_env.insert(QStringLiteral("TOVMIR_LOG_DIR"), m_logDir);
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // Leak checks of a sanitizer build stay on, but for Qt's offscreen platform plugin.
    m_env.insert(QStringLiteral("LSAN_OPTIONS"),
                 QStringLiteral("suppressions=" LSAN_SUPPRESSIONS));
    m_process.setProcessEnvironment(m_env);
}

UpdateRun::~UpdateRun()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void UpdateRun::standIn(const QString &name, const QByteArray &output, int exitCode, double seconds, bool hang)
{
    const QByteArray calls = shellQuoted(QFile::encodeName(m_dir.filePath(QStringLiteral("calls.txt"))));
    QByteArray script = "#!/bin/sh\n";
    script += "{ printf '%s' " + shellQuoted(name.toUtf8()) + "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
              "printf '\\n'; } >> " + calls + "\n";
    if (hang)
        script += "exec /bin/sleep 3600\n";
    if (seconds > 0)
        script += "/bin/sleep " + QByteArray::number(seconds) + "\n";
    script += "printf '%s' " + shellQuoted(output) + "\n";
    script += "exit " + QByteArray::number(exitCode) + "\n";
    const QString path = m_bin + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(script);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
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
    m_process.setProgram(QStringLiteral(TOVMIR_UPDATE_PROGRAM));
    m_process.setArguments(arguments);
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

QStringList UpdateRun::calls() const
{
    QFile file(m_dir.filePath(QStringLiteral("calls.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool UpdateRun::startPeer(const QByteArray &scenario)
{
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("22143"), QStringLiteral("--log"),
                          m_dir.filePath(QStringLiteral("peer.log"))};
    if (!scenario.isEmpty())
        arguments << QStringLiteral("--scenario") << m_dir.write(QStringLiteral("scenario.json"), scenario);
    return m_peer.start(arguments);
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
