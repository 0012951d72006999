#pragma once

#include "qt_print.h"
#include "service_peer_process.h"
#include "temp_dir.h"
#include "user_stage.h"

#include <QFile>
#include <QList>
#include <QTest>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace ryx_test {

// One run of the real TovmirUpdate program in a sealed setting: PATH holds only a
// temporary folder of stand-ins for the system commands (each records its
// arguments in one shared file and prints scripted output), plus `bash`; the log
// folder, the temporary folder and the service's control port are the run's own; the
// display is offscreen.
class UpdateRun
{
public:
    UpdateRun();
    ~UpdateRun();

    // A stand-in for a system command: records "name [arg] [arg]...", waits
    // `seconds`, prints `output` and exits with `exitCode`. hang: waits forever.
    void standIn(const QString &name, const QByteArray &output, int exitCode = 0, double seconds = 0,
                 bool hang = false);
    // The same, run first by a setuid-root copy of a small program that becomes root
    // entirely, as a program started by pkexec after the prompt: an updater run as
    // another user (runAsNobody) cannot end it. Needs root.
    void rootStandIn(const QString &name, const QByteArray &output, int exitCode, double seconds);
    // A stand-in that runs the given sh commands (after recording its call).
    void scriptStandIn(const QString &name, const QByteArray &commands);
    // Runs the updater as the user "nobody" through setpriv, with the log folder, the
    // calls file and the client's folder given to that user. False, and nothing
    // changed, unless the test runs as root and setpriv is there.
    bool runAsNobody();
    // The usual stand-ins of a run with the service up: `service` says it runs,
    // `ps` lists the client and the tray program, `kill` and `pkexec` succeed,
    // `systemctl` says the unit is active.
    void standardStandIns();
    // A package file the updater accepts, owned by us with mode 0644.
    QString package(const QString &name = QStringLiteral("tovmir_8.0-16_armhf.deb"));
    // The command given with -a: writes "client started" to clientMarker().
    QString clientCommand() const;
    QString clientMarker() const { return m_dir.filePath(QStringLiteral("home/client.txt")); }

    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }

    // Starts the VPN service peer on the run's control port with the scenario (JSON text;
    // empty: the peer's default scenario, the VPN up until asked to disconnect). Until
    // then nothing listens there.
    bool startPeer(const QByteArray &scenario = QByteArray());
    // What the peer received, in order: the command, and the action when there is one
    // ("get states", "connection Disconnect").
    QStringList peerReceived() const;
    // Stops the peer program and fills its accept queue, so that a new connection to it
    // stays half open (its handshake unanswered) until resumePeer(). False when the
    // peer could not be stopped.
    bool stallPeer();
    void resumePeer();
    // Ends the peer program: its connections close.
    void stopPeer() { m_peer.stop(); }

    // Starts the updater with the arguments; run() also waits for it.
    void start(const QStringList &arguments);
    bool wait(int timeoutMs = 60000);
    bool run(const QStringList &arguments, int timeoutMs = 60000);
    int exitCode() const { return m_process.exitCode(); }
    bool exitedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }
    QByteArray errorOutput() const { return m_stderr; }

    // Log lines of the run as "[INF] [] text", without the date.
    QStringList logLines() const;
    // Size of the run's log files together.
    qint64 logBytes() const;
    // Recorded calls of the stand-ins, in order: "kill [-9] [1001]".
    QStringList calls() const;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    // The calls file, quoted for sh.
    QByteArray callsFile() const;
    void holdServicePort();
    void releaseServicePort();

    TempDir m_dir;
    QString m_bin;
    QString m_logDir;
    QString m_setpriv;     // set when the updater runs as nobody
    QString m_userProgram; // the updater's copy that nobody runs
    QProcessEnvironment m_env;
    QProcess m_process;
    QByteArray m_stderr;
    ServicePeerProcess m_peer;
    int m_portHolder = -1;
    QList<int> m_queueFillers;
    bool m_peerStalled = false;
    quint16 m_servicePort = 0;
};

// Whether `expected` appears within `lines` in this order (other lines may come between).
// On failure *missing holds the first expected line not found in order.
bool containsInOrder(const QStringList &lines, const QStringList &expected, QString *missing);

// "[INF] [] " + text, and the like for the other levels.
inline QString logInfo(const QString &text) { return QStringLiteral("[INF] [] ") + text; }
inline QString logWarning(const QString &text) { return QStringLiteral("[WRN] [] ") + text; }
inline QString logState(const QString &name) { return QStringLiteral("[INF] [] Entered in state \"%1\"").arg(name); }
// A text as Qt's debug stream quotes it.
inline QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

} // namespace ryx_test

// Expects the lines in this order within the log, showing the log when they are not.
#define EXPECT_IN_ORDER(lines, expected)                                                                \
    do {                                                                                                \
        QString missing_;                                                                               \
        EXPECT_TRUE(ryx_test::containsInOrder(lines, expected, &missing_))                                       \
            << "not found in order: " << qPrintable(missing_) << "\nlog:\n" << qPrintable((lines).join('\n')); \
    } while (0)

// A run with the usual stand-ins in place.
struct UpdateRunTest : testing::Test {
    ryx_test::UpdateRun run;

    void SetUp() override { run.standardStandIns(); }
    void serviceNotRunning()
    {
        run.standIn("service", "* TovmirService.service - Tovmir VPN service\n     Active: inactive (dead)\n");
    }
    void expectExitedZero()
    {
        EXPECT_TRUE(run.exitedNormally());
        EXPECT_EQ(run.exitCode(), 0) << run.errorOutput().constData();
    }
    bool clientStarted()
    {
        return QTest::qWaitFor([this] { return QFile::exists(run.clientMarker()); }, 5000);
    }
};
