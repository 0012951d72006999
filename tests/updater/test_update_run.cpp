// The real TovmirUpdate program end to end, with stand-ins for the system commands
// and, where the service runs, the VPN service peer on a port of the run's own.
#include "process_state.h"
#include "update_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace ryx_test;

namespace {

// The log lines of a run from the package check to the start of the client, the
// service being reported as not running.
QStringList runWithoutService(const QString &package, const QString &client, const QString &killLine)
{
    return {
        logInfo("Start update, package " + quoted(package)),
        logInfo("Request service status"),
        logInfo("Command:  " + quoted("service TovmirService status")),
        logInfo("Close UI"),
        logInfo("Command:  " + quoted("ps -e")),
        logInfo("Close UI, kill process"),
        logInfo("Command:  " + quoted(killLine)),
        logInfo("Update package from " + quoted(package)),
        logInfo("Command:  " + quoted("pkexec apt install " + package)),
        logInfo("Start ui " + quoted(client)),
        logInfo("Command:  " + quoted("bash -c " + client)),
        logInfo("Start process:  " + quoted("application started")),
    };
}

// A run on the package closes at once with the refusal, having run nothing.
void expectRefused(const QString &package, const QString &refusal)
{
    SCOPED_TRACE(qPrintable(package));
    UpdateRun unsafe;
    unsafe.standardStandIns();
    ASSERT_TRUE(unsafe.run({"-p", package, "-a", unsafe.clientCommand()}));
    EXPECT_EQ(unsafe.exitCode(), 0);
    EXPECT_IN_ORDER(unsafe.logLines(), (QStringList{logInfo("Application closed with error: " + quoted(refusal))}));
    EXPECT_TRUE(unsafe.calls().isEmpty());
}

} // namespace

TEST_F(UpdateRunTest, ServiceNotRunningSkipsTheControlLink)
{
    serviceNotRunning();
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();

    const QStringList log = run.logLines();
    EXPECT_IN_ORDER(log, (QStringList{logInfo("package: " + quoted(package))} +
                          runWithoutService(package, run.clientCommand(), "kill -9 1001 2002") +
                          QStringList{logInfo("Application closed")}));
    EXPECT_FALSE(log.contains(logInfo("Request vpn state")));
    EXPECT_EQ(run.calls(), (QStringList{"service [TovmirService] [status]", "ps [-e]", "kill [-9] [1001] [2002]",
                                        "pkexec [apt] [install] [" + package + "]"}));
    EXPECT_TRUE(clientStarted());
}

TEST_F(UpdateRunTest, RelativePackagePathIsMadeAbsolute)
{
    serviceNotRunning();
    const QString package = run.package("relative.deb");
    // The updater runs in the folder of the package.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(run.path()));
    run.start({"-p", "relative.deb", "-a", run.clientCommand()});
    QDir::setCurrent(cwd);
    ASSERT_TRUE(run.wait());
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("package: " + quoted("relative.deb")),
                                                 logInfo("Start update, package " + quoted(package)),
                                                 logInfo("Application closed")}));
    EXPECT_TRUE(run.calls().contains("pkexec [apt] [install] [" + package + "]"));
}

TEST_F(UpdateRunTest, NoPackageOptionClosesAtOnce)
{
    ASSERT_TRUE(run.run({"-a", run.clientCommand(), "--unknown", "x"}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("package: " + quoted("")),
                                                 logInfo("Application closed with error: " +
                                                      quoted("update package name not set"))}));
    EXPECT_TRUE(run.calls().isEmpty());
    EXPECT_FALSE(QFile::exists(run.clientMarker()));
}

TEST_F(UpdateRunTest, UnsafePackageFilesAreRefused)
{
    const QString real = run.package("real.deb");
    const QString link = run.filePath("link.deb");
    ASSERT_TRUE(QFile::link(real, link));
    const QString shared = run.package("shared.deb");
    ASSERT_TRUE(QFile::setPermissions(shared, QFile::permissions(shared) | QFile::WriteOther));
    const std::pair<QString, QString> cases[] = {
        {link, "update package refused: " + link + " is a symbolic link"},
        {shared, "update package refused: " + shared + " is writable by group or others"},
        {run.filePath("missing.deb"), "update package name not set"},
    };
    for (const auto &c : cases)
        expectRefused(c.first, c.second);
}

struct InstallCase {
    int exitCode;
    QStringList logLines;
    QString closing;
    QByteArray script = QByteArray(); // else the stand-in exits with exitCode
};

void PrintTo(const InstallCase &c, std::ostream *out)
{
    if (c.script.isEmpty())
        *out << "pkexec exits " << c.exitCode;
    else
        *out << "pkexec runs " << c.script.constData();
}

class InstallResult : public UpdateRunTest, public testing::WithParamInterface<InstallCase> {};

TEST_P(InstallResult, ExitStatusIsLoggedAndAFailureClosesWithIt)
{
    const InstallCase &c = GetParam();
    serviceNotRunning();
    if (c.script.isEmpty())
        run.standIn("pkexec", "", c.exitCode);
    else
        run.scriptStandIn("pkexec", c.script);
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (c.logLines + QStringList{logInfo("Start ui " + quoted(run.clientCommand())), c.closing}));
    EXPECT_TRUE(clientStarted()); // the client is started again whatever the installation did
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallResult,
    testing::Values(
        InstallCase{0, {logInfo("Package installation exit code: 0")}, logInfo("Application closed")},
        InstallCase{126,
                    {logWarning("Package installation exit code: 126 (the administrator prompt was dismissed)")},
                    logInfo("Application closed with error: " + quoted("package installation failed with exit code 126"))},
        InstallCase{127, {logWarning("Package installation exit code: 127 (not authorised or not run)")},
                    logInfo("Application closed with error: " + quoted("package installation failed with exit code 127"))},
        InstallCase{1, {logWarning("Package installation exit code: 1")},
                    logInfo("Application closed with error: " + quoted("package installation failed with exit code 1"))},
        InstallCase{0, {logWarning("Package installation crashed")},
                    logInfo("Application closed with error: " + quoted("package installation failed: the installer crashed")),
                    "kill -SEGV $$\n"}));

TEST_F(UpdateRunTest, SlowInstallationWithinTheLimitGoesOn)
{
    serviceNotRunning();
    run.standIn("pkexec", "done\n", 0, 2.5);
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Result:   " + quoted("done\\n")), logInfo("Application closed")}));
}

namespace {

const char kLockMessage[] = "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt)";

} // namespace

// An installer still waiting at its limit (another installation holds the package
// database) is ended with the child it started; the client, ended before, is
// started again and the run closes with what happened.
TEST_F(UpdateRunTest, InstallationPastItsLimitIsEndedWithItsChildrenAndTheClientStartsAgain)
{
    serviceNotRunning();
    const QString childPid = run.filePath("child.pid");
    run.scriptStandIn("pkexec", "printf '%s\\n' '" + QByteArray(kLockMessage) + "' >&2\n"
                                "/bin/sleep 3600 &\n"
                                "echo $! > '" + QFile::encodeName(childPid) + "'\n"
                                "exec /bin/sleep 3600\n");
    run.setEnv("TOVMIR_UPDATE_INSTALL_TIMEOUT_MS", "1000");
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    const QString reason = "package installation did not finish within its limit of 1 s; "
                           "the package database may be locked by another installation";
    EXPECT_IN_ORDER(run.logLines(),
                    (QStringList{logInfo("Update package from " + quoted(package)),
                                 logInfo("Error output:  " + quoted(kLockMessage)), logInfo("Error:  " + quoted("Timedout")),
                                 logWarning("Package not installed: " + reason),
                                 logInfo("Start ui " + quoted(run.clientCommand())),
                                 logInfo("Application closed with error: " + quoted(reason))}));
    EXPECT_TRUE(clientStarted());
    QFile pidFile(childPid);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t child = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(QTest::qWaitFor([child] { return processGone(child); }, 5000)) << "the installer's child stayed behind";
}

TEST_F(UpdateRunTest, InstallerThatCannotStartStartsTheClientAgain)
{
    serviceNotRunning();
    QFile::remove(run.filePath("bin/pkexec"));
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    expectExitedZero();
    const QString reason = "package installation failed: the installer did not run (FailedToStart)";
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Error:  " + quoted("FailedToStart")),
                                                 logWarning("Package not installed: " + reason),
                                                 logInfo("Application closed with error: " + quoted(reason))}));
    EXPECT_TRUE(clientStarted());
}

// apt and pkexec give their reasons on standard error: each line reaches the log.
TEST_F(UpdateRunTest, ErrorOutputOfAFailedInstallationIsLoggedLineByLine)
{
    serviceNotRunning();
    run.scriptStandIn("pkexec", "printf 'Reading package lists...\\n'\n"
                                "printf '%s\\n' 'E: Sub-process /usr/bin/dpkg returned an error code (1)' "
                                "'E: Unable to correct problems, you have held broken packages.' >&2\n"
                                "exit 100\n");
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(),
                    (QStringList{logInfo("Error output:  " + quoted("E: Sub-process /usr/bin/dpkg returned an error code (1)")),
                                 logInfo("Error output:  " + quoted("E: Unable to correct problems, you have held broken packages.")),
                                 logInfo("Result:   " + quoted("Reading package lists...\\n")),
                                 logWarning("Package installation exit code: 100"),
                                 logInfo("Application closed with error: " +
                                         quoted("package installation failed with exit code 100"))}));
    EXPECT_TRUE(clientStarted());
}

TEST_F(UpdateRunTest, ClientThatCannotStartClosesWithApplicationNotStarted)
{
    serviceNotRunning();
    QFile::remove(run.filePath("bin/bash"));
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Error:  " + quoted("application not started")),
                                                 logInfo("Application closed with error: " +
                                                      quoted("application not started"))}));
}

TEST_F(UpdateRunTest, WithoutAnApplicationTheEmptyCommandStarts)
{
    serviceNotRunning();
    ASSERT_TRUE(run.run({"-p", run.package()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Command:  " + quoted("bash -c ")), logInfo("Application closed")}));
}

TEST_F(UpdateRunTest, SecondInstanceDuringARunLogsAndExitsZero)
{
    serviceNotRunning();
    run.standIn("pkexec", "", 0, 5); // holds the lock long enough on a loaded machine
    run.start({"-p", run.package(), "-a", run.clientCommand()});
    ASSERT_TRUE(QTest::qWaitFor([this] { return run.calls().contains("ps [-e]"); }, 10000));

    UpdateRun second;
    second.standardStandIns();
    second.setEnv("TMPDIR", run.filePath("home")); // the first run's lock
    ASSERT_TRUE(second.run({"-p", second.package()}, 20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.errorOutput().contains("Application is already running")) << second.errorOutput().constData();
    EXPECT_TRUE(second.calls().isEmpty());

    ASSERT_TRUE(run.wait());
    expectExitedZero();
    EXPECT_TRUE(run.logLines().contains(logInfo("Application closed")));
}

TEST_F(UpdateRunTest, VpnUpIsDisconnectedAndAllTenStatesRunInOrder)
{
    ASSERT_TRUE(run.startPeer());
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();

    const QStringList log = run.logLines();
    EXPECT_IN_ORDER(log, (QStringList{
                             logInfo("package: " + quoted(package)),
                             logInfo("service name: " + quoted("TovmirService")),
                             logState("CheckPackage"),
                             logInfo("Start update, package " + quoted(package)),
                             logState("ServiceStatus"),
                             logInfo("Request service status"),
                             logInfo("Command:  " + quoted("service TovmirService status")),
                             logInfo("[ServiceCtl] Connected to ctl socket,request for status"),
                             logState("RequestVpnState"),
                             logInfo("Request vpn state"),
                             logState("DisconnectVpn"),
                             logInfo("Send disconnect vpn"),
                             logState("CloseUi"),
                             logInfo("Close UI"),
                             logInfo("Command:  " + quoted("ps -e")),
                             logState("KillProcess"),
                             logInfo("Close UI, kill process"),
                             logInfo("Command:  " + quoted("kill -9 1001 2002")),
                             logState("StopService"),
                             logState("SetupPacket"),
                             logInfo("Update package from " + quoted(package)),
                             logInfo("Command:  " + quoted("pkexec apt install " + package)),
                             logInfo("Package installation exit code: 0"),
                             logState("StartService"),
                             logState("StartUi"),
                             logInfo("Start ui " + quoted(run.clientCommand())),
                             logInfo("Start process:  " + quoted("application started")),
                             logInfo("Application closed"),
                         }));
    EXPECT_EQ(run.peerReceived(), (QStringList{"get states", "connection Disconnect"}));
    EXPECT_EQ(run.calls(), (QStringList{"service [TovmirService] [status]", "ps [-e]", "kill [-9] [1001] [2002]",
                                        "pkexec [apt] [install] [" + package + "]"}));
    EXPECT_TRUE(clientStarted());
}

TEST_F(UpdateRunTest, VpnAlreadyDownGoesOnToCloseUiOnce)
{
    ASSERT_TRUE(run.startPeer(R"({"rules": [{"command": "get states",
        "reply": [{"result": {"states": {"session": "false", "stream": "false", "tunnel": "false"}}}]}]})"));
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    expectExitedZero();
    const QStringList log = run.logLines();
    EXPECT_IN_ORDER(log, (QStringList{logState("RequestVpnState"), logInfo("Request vpn state"), logState("CloseUi"),
                                      logState("StartUi"), logInfo("Application closed")}));
    EXPECT_EQ(log.count(logState("CloseUi")), 1); // the all-down signal comes three times
    EXPECT_FALSE(log.contains(logState("DisconnectVpn")));
    EXPECT_EQ(run.peerReceived(), QStringList{"get states"});
}

struct SilentServiceCase {
    const char *label;
    const char *scenario; // none: nothing listens on the port
    QString warning;
    QStringList received;
    int peerLateMs = 0; // the peer starts listening so long after the updater
    int waitMs = 1500;  // the bound of each wait
};

void PrintTo(const SilentServiceCase &c, std::ostream *out)
{
    *out << c.label;
}

class SilentService : public UpdateRunTest, public testing::WithParamInterface<SilentServiceCase> {};

TEST_P(SilentService, WaitEndsAfterItsBoundAndTheRunGoesOn)
{
    const SilentServiceCase &c = GetParam();
    if (c.scenario && c.peerLateMs == 0) {
        ASSERT_TRUE(run.startPeer(c.scenario));
    }
    run.setEnv("TOVMIR_UPDATE_SERVICE_WAIT_MS", QString::number(c.waitMs));
    QElapsedTimer clock;
    clock.start();
    run.start({"-p", run.package(), "-a", run.clientCommand()});
    if (c.peerLateMs > 0) {
        QTest::qWait(c.peerLateMs);
        ASSERT_TRUE(run.startPeer(c.scenario));
    }
    ASSERT_TRUE(run.wait());
    // Each wait has its whole bound, counted from its own start.
    EXPECT_GE(clock.elapsed(), c.peerLateMs + c.waitMs);
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logWarning(c.warning), logState("CloseUi"),
                                                 logInfo("Command:  " + quoted("kill -9 1001 2002")),
                                                 logInfo("Application closed")}));
    EXPECT_EQ(run.peerReceived(), c.received);
    EXPECT_TRUE(clientStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SilentService,
    testing::Values(
        SilentServiceCase{"port never answers", nullptr,
                          "No connection to the VPN service within 1.5 s, going on without it", {}},
        SilentServiceCase{"no state message", R"({"rules": []})",
                          "No VPN state from the service within 1.5 s, going on without it", {"get states"}},
        // The link connects within its bound, a second after the first try at most.
        SilentServiceCase{"no state message from a service that listens late", R"({"rules": []})",
                          "No VPN state from the service within 3 s, going on without it", {"get states"}, 1000, 3000},
        SilentServiceCase{"disconnection never reported",
                          R"({"rules": [{"command": "get states",
                              "reply": [{"result": {"states": {"session": "true", "stream": "true", "tunnel": "true"}}}]}]})",
                          "The VPN did not report its disconnection within 1.5 s, going on without it",
                          {"get states", "connection Disconnect"}}));

// Two runs on one machine at the same time (two test runs, the native and the armhf
// suite): one run's updater, whose service never answers, keeps trying its own port
// while the other run's peer listens, and never reaches that peer.
TEST_F(UpdateRunTest, RunsAtTheSameTimeMeetOnlyTheirOwnPeer)
{
    ASSERT_TRUE(run.startPeer(R"({"rules": [{"command": "get states",
        "reply": [{"result": {"states": {"session": "true", "stream": "true", "tunnel": "true"}}}]}]})"));
    run.setEnv("TOVMIR_UPDATE_SERVICE_WAIT_MS", "1500");
    UpdateRun other;
    other.standardStandIns();
    other.setEnv("TOVMIR_UPDATE_SERVICE_WAIT_MS", "1500");
    other.start({"-p", other.package(), "-a", other.clientCommand()});
    run.start({"-p", run.package(), "-a", run.clientCommand()});
    ASSERT_TRUE(run.wait());
    ASSERT_TRUE(other.wait());
    expectExitedZero();
    EXPECT_EQ(run.peerReceived(), (QStringList{"get states", "connection Disconnect"}));
    EXPECT_IN_ORDER(other.logLines(), (QStringList{logWarning("No connection to the VPN service within 1.5 s, going on without it"),
                                                   logInfo("Application closed")}));
}

// A first connection that takes seconds to complete (the service accepts nothing
// for a while) is waited for: no second link is opened beside it.
TEST_F(UpdateRunTest, SlowFirstConnectionStaysTheOnlyLink)
{
    ASSERT_TRUE(run.startPeer());
    ASSERT_TRUE(run.stallPeer());
    run.start({"-p", run.package(), "-a", run.clientCommand()});
    const QRegularExpression connecting("^\\[DBG\\] \\[\\] Connecting to localhost: ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.logLines().filter(connecting).isEmpty(); }, 30000));
    QTest::qWait(1500); // past a reconnect period
    EXPECT_FALSE(run.logLines().contains(logInfo("[ServiceCtl] Connected to ctl socket,request for status")))
        << "the peer accepted before it was resumed: nothing was slow";
    run.resumePeer();
    ASSERT_TRUE(run.wait());
    expectExitedZero();
    const QStringList log = run.logLines();
    EXPECT_EQ(log.filter(connecting).size(), 1) << qPrintable(log.join('\n'));
    EXPECT_FALSE(log.contains(logInfo("Start trying to reconnect to service")));
    EXPECT_IN_ORDER(log, (QStringList{logInfo("[ServiceCtl] Connected to ctl socket,request for status"),
                                      logState("DisconnectVpn"), logState("CloseUi"), logInfo("Application closed")}));
    EXPECT_EQ(run.peerReceived(), (QStringList{"get states", "connection Disconnect"}));
}

TEST_F(UpdateRunTest, LinkDroppedAfterTheStateReplyChecksTheUnitAndGoesOn)
{
    ASSERT_TRUE(run.startPeer(R"({"rules": [{"command": "get states",
        "reply": [{"result": {"states": {"session": "true", "stream": "true", "tunnel": "true"}}, "drop": true}]}]})"));
    run.setEnv("TOVMIR_UPDATE_SERVICE_WAIT_MS", "1500");
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(),
                    (QStringList{logState("DisconnectVpn"), logInfo("[ServiceCtl] Disconnected from backend"),
                                 logWarning("The VPN did not report its disconnection within 1.5 s, going on without it"),
                                 logState("CloseUi"), logInfo("Application closed")}));
    // The dropped link asks the service manager about the unit, which the stand-in reports active.
    const QStringList calls = run.calls();
    EXPECT_EQ(calls.value(0), "service [TovmirService] [status]");
    EXPECT_EQ(calls.value(1), "systemctl [is-active] [TovmirService]");
    EXPECT_FALSE(calls.contains("systemctl [start] [TovmirService]"));
}

namespace {

struct InstallerRightsCase {
    const char *label;
    bool root; // the stand-in takes root's ids, as an installer started by pkexec after the prompt
    QStringList expected;
    bool waitedFor; // the installer was waited for, not ended at the limit
};

void PrintTo(const InstallerRightsCase &c, std::ostream *out)
{
    *out << c.label;
}

class InstallerRights : public UpdateRunTest, public testing::WithParamInterface<InstallerRightsCase> {};

} // namespace

// The updater runs as a user; the installer it starts may run as root. One that
// runs as root past the limit is never killed (nor could it be): it is waited for.
TEST_P(InstallerRights, PastTheLimitOnlyAnInstallerOfOurOwnIsEnded)
{
    const InstallerRightsCase &c = GetParam();
    if (!run.runAsNobody())
        GTEST_SKIP() << "needs root and setpriv: the updater runs as nobody and the installer stand-in becomes root";
#if defined(__arm__)
    // Our ARM builds are tested under user-mode emulation, where a set-user-ID stand-in
    // cannot take root's ids.
    if (c.root)
        GTEST_SKIP() << "a set-user-ID stand-in does not take effect under user-mode emulation";
#endif
    serviceNotRunning();
    const QString package = run.package();
    if (c.root)
        run.rootStandIn("pkexec", "installed\n", 0, 3.5);
    else
        run.standIn("pkexec", "", 0, 0, true);
    run.setEnv("TOVMIR_UPDATE_INSTALL_TIMEOUT_MS", "1000");
    run.setEnv("TOVMIR_UPDATE_INSTALL_PROGRESS_MS", "1000");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    const QStringList log = run.logLines();
    EXPECT_IN_ORDER(log, (QStringList{logInfo("Update package from " + quoted(package))} + c.expected));
    EXPECT_TRUE(run.calls().contains("pkexec [apt] [install] [" + package + "]"));
    if (c.waitedFor) {
        EXPECT_GE(clock.elapsed(), 3500);
        EXPECT_TRUE(log.filter("Timedout").isEmpty()) << qPrintable(log.join('\n'));
    }
    EXPECT_TRUE(clientStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallerRights,
    testing::Values(
        InstallerRightsCase{"installer running as root",
                            true,
                            {logWarning("installer past its limit of 1 s runs with other rights and cannot be ended: "
                                        "waiting for it to finish"),
                             logInfo("installer still running after 2 s"), logInfo("Result:   " + quoted("installed\\n")),
                             logInfo("Package installation exit code: 0"), logState("StartUi"),
                             logInfo("Start process:  " + quoted("application started")), logInfo("Application closed")},
                            true},
        InstallerRightsCase{"prompt still open as our user",
                            false,
                            {logInfo("Error:  " + quoted("Timedout")), logState("StartUi"),
                             logInfo("Start process:  " + quoted("application started")),
                             logInfo("Application closed with error: " +
                                     quoted("package installation did not finish within its limit of 1 s; "
                                            "the package database may be locked by another installation"))},
                            false}));

// Folders on the way to the package count: another user who may rename entries in
// one of them could swap the package before apt opens it.
TEST_F(UpdateRunTest, PackageInOrThroughAnOpenFolderIsRefusedAndLinksAreResolved)
{
    QDir(run.path()).mkpath("open");
    QDir(run.path()).mkpath("safe");
    const QString open = run.filePath("open");
    ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
    const QString inOpen = run.package("open/tovmir.deb");
    const QString inSafe = run.package("safe/tovmir.deb");
    ASSERT_TRUE(QFile::link(run.filePath("safe"), run.filePath("open/to-safe")));
    ASSERT_TRUE(QFile::link(run.filePath("safe"), run.filePath("to-safe")));
    const QString throughOpen = run.filePath("open/to-safe/tovmir.deb");
    const std::pair<QString, QString> refused[] = {
        {inOpen, "update package refused: " + inOpen + " lies in the folder " + open + ", which is writable by group or others"},
        {throughOpen,
         "update package refused: " + throughOpen + " lies in the folder " + open + ", which is writable by group or others"},
    };
    for (const auto &c : refused)
        expectRefused(c.first, c.second);

    // A link from a safe folder is resolved once; apt gets the resolved path.
    serviceNotRunning();
    ASSERT_TRUE(run.run({"-p", run.filePath("to-safe/tovmir.deb"), "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Start update, package " + quoted(inSafe)),
                                                 logInfo("Update package from " + quoted(inSafe)),
                                                 logInfo("Application closed")}));
    EXPECT_TRUE(run.calls().contains("pkexec [apt] [install] [" + inSafe + "]"));
}

namespace {

struct ChangedPackageCase {
    const char *label;
    const char *kill; // what the kill stand-in does to the package (sh, {dir}: the folder of the run)
    QString refusal;  // {package}: the package, {dir}: the folder of the run
};

void PrintTo(const ChangedPackageCase &c, std::ostream *out)
{
    *out << c.label;
}

class ChangedPackage : public UpdateRunTest, public testing::WithParamInterface<ChangedPackageCase> {};

} // namespace

// While the client is being ended, the package or its folder changes: the second
// check refuses it, nothing is installed and the client is started again.
TEST_P(ChangedPackage, IsNotInstalledButTheClientStarts)
{
    const ChangedPackageCase &c = GetParam();
    serviceNotRunning();
    const QString dir = QFileInfo(run.path()).canonicalFilePath();
    QDir(dir).mkpath("pkg");
    const QString package = run.package("pkg/tovmir.deb");
    ASSERT_EQ(package, dir + "/pkg/tovmir.deb");
    run.scriptStandIn("kill", QString::fromUtf8(c.kill).replace("{dir}", dir).toUtf8());
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    const QString refusal = QString(c.refusal).replace("{package}", package).replace("{dir}", dir);
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Update package from " + quoted(package)),
                                                 logWarning("Package not installed: " + refusal), logState("StartUi"),
                                                 logInfo("Application closed with error: " + quoted(refusal))}));
    EXPECT_TRUE(run.calls().filter("pkexec").isEmpty());
    EXPECT_TRUE(clientStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedPackage,
    testing::Values(
        ChangedPackageCase{"package made writable by the group", "/bin/chmod g+w '{dir}/pkg/tovmir.deb'\n",
                           "update package refused: {package} is writable by group or others"},
        // The link itself is one the check accepts: only the changed resolution refuses it.
        ChangedPackageCase{"folder replaced by a link to another one",
                           "/bin/mv '{dir}/pkg' '{dir}/elsewhere' && /bin/ln -s '{dir}/elsewhere' '{dir}/pkg'\n",
                           "update package refused: {package} now resolves to {dir}/elsewhere/tovmir.deb"}));

struct SlowSystemctlCase {
    const char *label;
    const char *scenario;
    QString stateOfTheDrop;
    QString warning;
};

void PrintTo(const SlowSystemctlCase &c, std::ostream *out)
{
    *out << c.label;
}

class SlowSystemctl : public UpdateRunTest, public testing::WithParamInterface<SlowSystemctlCase> {};

// A dropped link checks the unit in the background: a service manager that takes
// 25 s (a polkit prompt nobody answers) holds up neither the run nor its bounds.
TEST_P(SlowSystemctl, LinkDroppedWhileTheServiceIsAskedKeepsEveryBound)
{
    const SlowSystemctlCase &c = GetParam();
    run.standIn("systemctl", "", 3, 25);
    ASSERT_TRUE(run.startPeer(c.scenario));
    run.setEnv("TOVMIR_UPDATE_SERVICE_WAIT_MS", "2000");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    EXPECT_GE(clock.elapsed(), 2000);
    // Well below the 25 s a run held up by the service manager would take: emulated
    // runs beside a heavy load took up to 11 s.
    EXPECT_LT(clock.elapsed(), 20000);
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logState(c.stateOfTheDrop), logInfo("[ServiceCtl] Disconnected from backend"),
                                                 logWarning(c.warning), logState("CloseUi"),
                                                 logInfo("[ServiceCtl] No more reconnecting or starting of the service unit"),
                                                 logInfo("Application closed")}));
    EXPECT_TRUE(run.calls().contains("systemctl [is-active] [TovmirService]"));
    EXPECT_TRUE(clientStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlowSystemctl,
    testing::Values(SlowSystemctlCase{"dropped waiting for the disconnection",
                                      R"({"rules": [{"command": "get states",
                                          "reply": [{"result": {"states": {"session": "true", "stream": "true", "tunnel": "true"}},
                                                     "drop": true}]}]})",
                                      "DisconnectVpn",
                                      "The VPN did not report its disconnection within 2 s, going on without it"},
                    SlowSystemctlCase{"dropped waiting for the state", R"({"rules": [{"command": "get states",
                                          "times": 1, "reply": [{"drop": true}]}]})",
                                      "RequestVpnState", "No VPN state from the service within 2 s, going on without it"}));

// The link drops while the installer runs (the installer waits until the test has
// stopped the peer and seen the drop logged): no service manager is asked.
TEST_F(UpdateRunTest, LinkDroppedDuringTheInstallationCallsNoServiceManager)
{
    ASSERT_TRUE(run.startPeer());
    const QString go = run.filePath("go");
    run.scriptStandIn("pkexec", "i=0\n"
                                "while [ ! -e '" + QFile::encodeName(go) + "' ] && [ $i -lt 600 ]; do /bin/sleep 0.1; i=$((i + 1)); done\n"
                                "exit 0\n");
    const QString package = run.package();
    run.start({"-p", package, "-a", run.clientCommand()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.calls().contains("pkexec [apt] [install] [" + package + "]"); }, 60000));
    run.stopPeer();
    ASSERT_TRUE(QTest::qWaitFor([this] { return run.logLines().contains(logInfo("[ServiceCtl] Disconnected from backend")); },
                                30000));
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(run.wait());
    expectExitedZero();
    const QStringList log = run.logLines();
    EXPECT_IN_ORDER(log, (QStringList{logInfo("Update package from " + quoted(package)),
                                      logInfo("[ServiceCtl] Disconnected from backend"),
                                      logInfo("Package installation exit code: 0"), logInfo("Application closed")}));
    EXPECT_FALSE(log.contains(logInfo("Start trying to reconnect to service")));
    EXPECT_TRUE(run.calls().filter("systemctl").isEmpty()) << qPrintable(run.calls().join('\n'));
}

struct FailingCommandCase {
    const char *command;
    bool hang; // else missing
    QString error;
};

void PrintTo(const FailingCommandCase &c, std::ostream *out)
{
    *out << c.command << (c.hang ? " hangs" : " is missing");
}

class FailingCommand : public UpdateRunTest, public testing::WithParamInterface<FailingCommandCase> {
protected:
    void breakCommand(const FailingCommandCase &c)
    {
        run.setEnv("TOVMIR_UPDATE_COMMAND_TIMEOUT_MS", "1000");
        if (c.hang)
            run.standIn(c.command, "", 0, 0, true);
        else
            QFile::remove(run.filePath(QStringLiteral("bin/") + c.command));
    }
};

using FailingStatus = FailingCommand;

// A status query that cannot run counts as a service that does not run.
TEST_P(FailingStatus, RunGoesOnWithoutTheService)
{
    const FailingCommandCase &c = GetParam();
    breakCommand(c);
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    expectExitedZero();
    const QStringList log = run.logLines();
    EXPECT_IN_ORDER(log, (QStringList{logInfo("Request service status"), logInfo("Error:  " + quoted(c.error)),
                                      logState("CloseUi"), logInfo("Command:  " + quoted("kill -9 1001 2002")),
                                      logInfo("Application closed")}));
    EXPECT_FALSE(log.contains(logInfo("Request vpn state")));
    EXPECT_TRUE(clientStarted());
}

INSTANTIATE_TEST_SUITE_P(Table, FailingStatus,
                         testing::Values(FailingCommandCase{"service", false, "FailedToStart"},
                                         FailingCommandCase{"service", true, "Timedout"}));

using FailingProcessCommand = FailingCommand;

// Without a process listing or the kill, nothing is installed and the run closes.
TEST_P(FailingProcessCommand, RunClosesWithTheProcessError)
{
    const FailingCommandCase &c = GetParam();
    serviceNotRunning();
    breakCommand(c);
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Error:  " + quoted(c.error)),
                                                 logInfo("Application closed with error: " + quoted(c.error))}));
    EXPECT_TRUE(run.calls().filter("pkexec").isEmpty());
    EXPECT_FALSE(QFile::exists(run.clientMarker()));
}

INSTANTIATE_TEST_SUITE_P(Table, FailingProcessCommand,
                         testing::Values(FailingCommandCase{"ps", false, "FailedToStart"},
                                         FailingCommandCase{"ps", true, "Timedout"},
                                         FailingCommandCase{"kill", false, "FailedToStart"},
                                         FailingCommandCase{"kill", true, "Timedout"}));

// Empty frames from the service are bad commands; a flood of them gives ten lines
// and then one summary a second, not one line each.
TEST_F(UpdateRunTest, FloodOfEmptyFramesIsLoggedInSummaries)
{
    constexpr int kFrames = 20000;
    QJsonObject scenario = QJsonDocument::fromJson(R"({"rules": [
        {"command": "get states",
         "reply": [{"result": {"states": {"session": "false", "stream": "false", "tunnel": "false"}}}]}]})").object();
    scenario.insert("on_connect", QJsonArray{QJsonObject{{"raw", QString("}\n\n").repeated(kFrames)}}});
    ASSERT_TRUE(run.startPeer(QJsonDocument(scenario).toJson()));
    run.standIn("pkexec", "", 0, 1.5); // the run outlasts the first summary
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    expectExitedZero();
    const QStringList bad = run.logLines().filter(QRegularExpression("^\\[ERR\\] \\[\\] Bad command"));
    EXPECT_EQ(bad.filter("Bad command <2 bytes>").size(), 10);
    int summed = 0;
    const QRegularExpression summary("^\\[ERR\\] \\[\\] Bad command: (\\d+) more left out$");
    for (const QString &line : bad) {
        const QRegularExpressionMatch match = summary.match(line);
        if (match.hasMatch())
            summed += match.captured(1).toInt();
    }
    EXPECT_EQ(summed, kFrames - 10) << qPrintable(bad.join('\n'));
    EXPECT_LE(bad.size(), 14);
}

namespace {

// The largest resident set, in KiB, of the children this test program has waited for.
long childrenPeakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// An updater that holds 200 MB of output is far above this (1.5 GB and more); one
// that keeps only the end of each stream stays near its usual size: about 90 MB
// with the sanitizers, 100 MB with the smaller quarantine below.
constexpr long kPeakKiB = 160 * 1024;
constexpr qint64 kLogBytesMax = 2 * 1000 * 1000;

struct FloodCase {
    const char *label;
    QByteArray script;
    QString stream;     // the prefix of the stream's log lines
    QRegularExpression tail; // a log line that holds the end of the output
};

void PrintTo(const FloodCase &c, std::ostream *out)
{
    *out << c.label;
}

class InstallerFlood : public UpdateRunTest, public testing::WithParamInterface<FloodCase> {};

// Readies the run for measuring its peak memory; false when an earlier child of
// this test program was larger already, so that there is nothing to measure.
// AddressSanitizer keeps up to 256 MB of freed memory unused to catch late uses,
// which would count as output held: a smaller quarantine, that check still on.
bool memoryMeasurable(UpdateRun &run)
{
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    run.setEnv("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ':') + "quarantine_size_mb=4");
    return childrenPeakKiB() < kPeakKiB;
}

} // namespace

// An installer that writes without end holds neither the updater's memory nor its
// log: the end of each stream is kept, and a line counts what was left out.
TEST_P(InstallerFlood, MemoryAndLogStayBoundedAndTheClientStarts)
{
    const FloodCase &c = GetParam();
    serviceNotRunning();
    run.scriptStandIn("pkexec", c.script);
    ASSERT_TRUE(memoryMeasurable(run)) << "an earlier child of this test program was larger: nothing to measure";
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}, 110000));
    expectExitedZero();
    EXPECT_LT(childrenPeakKiB(), kPeakKiB);
    EXPECT_LT(run.logBytes(), kLogBytesMax);
    const QStringList log = run.logLines();
    const QRegularExpression leftOut("^\\[INF\\] \\[\\] " + c.stream + ": (\\d+) earlier bytes left out$");
    const QStringList counts = log.filter(leftOut);
    ASSERT_EQ(counts.size(), 1) << qPrintable(log.join('\n').left(20000));
    EXPECT_GT(leftOut.match(counts.first()).captured(1).toLongLong(), 199000000);
    EXPECT_EQ(log.filter(c.tail).size(), 1) << qPrintable(log.join('\n').left(20000));
    EXPECT_IN_ORDER(log, (QStringList{counts.first(), log.filter(c.tail).value(0), logInfo("Application closed")}));
    EXPECT_TRUE(clientStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallerFlood,
    testing::Values(
        FloodCase{"200 MB of lines on standard output",
                  "/usr/bin/yes 'Unpacking tovmir (8.0-16) over (8.0-15) ...' | /usr/bin/head -c 200000000\n"
                  "printf '\\nSetting up tovmir (8.0-16) ...\\n'\n",
                  "Result",
                  // The tail starts at a whole line.
                  QRegularExpression(R"(^\[INF\] \[\] Result:   "Unpacking tovmir \(8\.0-16\) over \(8\.0-15\) \.\.\.\\n.*)"
                                     R"(\\nSetting up tovmir \(8\.0-16\) \.\.\.\\n"$)")},
        FloodCase{"one line of 200 MB on standard error",
                  "/usr/bin/head -c 200000000 /dev/zero | /usr/bin/tr '\\0' 'e' >&2\n"
                  "printf '\\nE: Sub-process /usr/bin/dpkg returned an error code (1)\\n' >&2\n",
                  "Error output",
                  QRegularExpression(R"re(^\[INF\] \[\] Error output:  "E: Sub-process /usr/bin/dpkg returned an error code \(1\)"$)re")}));

namespace {

const QByteArray kClientAndTray = "printf '%s\\n' '    PID TTY          TIME CMD' '   2417 ?        00:00:00 Tovmir' "
                                  "'   2418 ?        00:00:00 TovmirTray'\n";

// count lines of other processes named name, with ids from first on, as `ps -e` prints them.
QByteArray otherProcesses(int first, int count, const QByteArray &name)
{
    return "/usr/bin/awk 'BEGIN { for (i = " + QByteArray::number(first) + "; i < " + QByteArray::number(first + count) +
           "; i++) printf \"%7d ?        00:00:00 " + name + "\\n\", i }'\n";
}

struct LongListingCase {
    const char *label;
    QByteArray ps;            // the body of the ps stand-in
    QStringList logged;       // in this order
    qint64 logBytesMax;
    const char *others;       // the name of the other processes
    int othersLogged;         // how often the columns of one of them are logged
};

void PrintTo(const LongListingCase &c, std::ostream *out)
{
    *out << c.label;
}

class LongListing : public UpdateRunTest, public testing::WithParamInterface<LongListingCase> {};

QString partsLine(const char *pid, const char *name)
{
    return logInfo(QStringLiteral(R"(("%1", "?", "00:00:00", "%2"))").arg(pid, name));
}

} // namespace

// However many processes run, the client and the tray program are found and ended;
// memory and log stay small.
TEST_P(LongListing, EndsTheClientAndTheTrayProgram)
{
    const LongListingCase &c = GetParam();
    serviceNotRunning();
    run.scriptStandIn("ps", c.ps);
    ASSERT_TRUE(memoryMeasurable(run)) << "an earlier child of this test program was larger: nothing to measure";
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_LT(childrenPeakKiB(), kPeakKiB);
    EXPECT_LT(run.logBytes(), c.logBytesMax);
    const QStringList log = run.logLines();
    EXPECT_EQ(log.filter(QStringLiteral("\"%1\")").arg(c.others)).size(), c.othersLogged);
    EXPECT_IN_ORDER(log, (QStringList{logInfo("Close UI, kill process"), partsLine("2417", "Tovmir")} + c.logged +
                          QStringList{logInfo("Command:  " + quoted("kill -9 2417 2418")), logInfo("Application closed")}));
    EXPECT_EQ(run.calls(), (QStringList{"service [TovmirService] [status]", "ps [-e]", "kill [-9] [2417] [2418]",
                                        "pkexec [apt] [install] [" + package + "]"}));
    EXPECT_TRUE(clientStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongListing,
    testing::Values(
        LongListingCase{"before 40,000 other processes",
                        kClientAndTray + otherProcesses(10000, 40000, "kworker/u16:3-events"),
                        {partsLine("2418", "TovmirTray")},
                        64 * 1024, "kworker/u16:3-events", 0},
        LongListingCase{"amid 80,000 other processes",
                        otherProcesses(3000, 40000, "kworker/u16:3-events") + kClientAndTray +
                            otherProcesses(50000, 40000, "kworker/u16:3-events"),
                        {partsLine("2418", "TovmirTray")},
                        64 * 1024, "kworker/u16:3-events", 0},
        // Of the lines that name the programs but are not theirs, a few are logged.
        LongListingCase{"before 40,000 processes whose name contains theirs",
                        kClientAndTray + otherProcesses(10000, 40000, "TovmirTrayHelper"),
                        {partsLine("10003", "TovmirTrayHelper"),
                         logInfo("39996 more lines that contain Tovmir not logged"), partsLine("2418", "TovmirTray"),
                         partsLine("10004", "TovmirTrayHelper"),
                         logInfo("39995 more lines that contain TovmirTray not logged")},
                        64 * 1024, "TovmirTrayHelper", 4 + 5}));

// With neither program listed nothing is killed, and the run goes on.
TEST_F(UpdateRunTest, NoClientOrTrayRunningRunsABareKillAndGoesOn)
{
    serviceNotRunning();
    run.standIn("ps", "    PID TTY          TIME CMD\n      1 ?        00:00:02 systemd\n"
                      "    300 ?        00:00:00 TovmirService\n   4242 pts/0    00:00:00 TovmirUpdate\n");
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Result: 2 of 4 lines kept, those that contain Tovmir or TovmirTray"),
                                                 logInfo("Close UI, kill process"),
                                                 logInfo("Command:  " + quoted("kill -9")),
                                                 logState("StopService"), logInfo("Application closed")}));
    EXPECT_EQ(run.calls(), (QStringList{"service [TovmirService] [status]", "ps [-e]", "kill [-9]",
                                        "pkexec [apt] [install] [" + package + "]"}));
    EXPECT_TRUE(clientStarted());
}
