// The real TovmirUpdate program end to end, with stand-ins for the system commands
// and, where the service runs, the VPN service peer on 127.0.0.1:22143.
#include "update_run.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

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
    for (const auto &c : cases) {
        UpdateRun unsafe;
        unsafe.standardStandIns();
        ASSERT_TRUE(unsafe.run({"-p", c.first, "-a", unsafe.clientCommand()}));
        EXPECT_EQ(unsafe.exitCode(), 0);
        EXPECT_IN_ORDER(unsafe.logLines(), (QStringList{logInfo("Application closed with error: " + quoted(c.second))}));
        EXPECT_TRUE(unsafe.calls().isEmpty()) << qPrintable(c.first);
    }
}

struct InstallCase {
    int exitCode;
    QStringList logLines;
    QString closing;
};

void PrintTo(const InstallCase &c, std::ostream *out)
{
    *out << "pkexec exits " << c.exitCode;
}

class InstallResult : public UpdateRunTest, public testing::WithParamInterface<InstallCase> {};

TEST_P(InstallResult, ExitStatusIsLoggedAndAFailureClosesWithIt)
{
    const InstallCase &c = GetParam();
    serviceNotRunning();
    run.standIn("pkexec", "", c.exitCode);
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
                    logInfo("Application closed with error: " + quoted("package installation failed with exit code 1"))}));

TEST_F(UpdateRunTest, SlowInstallationWithinTheLimitGoesOn)
{
    serviceNotRunning();
    run.standIn("pkexec", "done\n", 0, 2.5);
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(), (QStringList{logInfo("Result:   " + quoted("done\\n")), logInfo("Application closed")}));
}

TEST_F(UpdateRunTest, InstallationPastItsLimitIsKilledAndClosesTheRun)
{
    serviceNotRunning();
    run.standIn("pkexec", "", 0, 0, true);
    run.setEnv("TOVMIR_UPDATE_INSTALL_TIMEOUT_MS", "1000");
    const QString package = run.package();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}));
    expectExitedZero();
    const QStringList log = run.logLines();
    EXPECT_IN_ORDER(log, (QStringList{logInfo("Update package from " + quoted(package)), logInfo("Error:  " + quoted("Timedout")),
                                      logInfo("Application closed with error: " + quoted("Timedout"))}));
    EXPECT_FALSE(log.contains(logInfo("Start ui " + quoted(run.clientCommand()))));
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
};

void PrintTo(const SilentServiceCase &c, std::ostream *out)
{
    *out << c.label;
}

class SilentService : public UpdateRunTest, public testing::WithParamInterface<SilentServiceCase> {};

TEST_P(SilentService, WaitEndsAfterItsBoundAndTheRunGoesOn)
{
    const SilentServiceCase &c = GetParam();
    if (c.scenario) {
        ASSERT_TRUE(run.startPeer(c.scenario));
    }
    run.setEnv("TOVMIR_UPDATE_SERVICE_WAIT_MS", "1500");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run.run({"-p", run.package(), "-a", run.clientCommand()}));
    EXPECT_GE(clock.elapsed(), 1500);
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
        SilentServiceCase{"disconnection never reported",
                          R"({"rules": [{"command": "get states",
                              "reply": [{"result": {"states": {"session": "true", "stream": "true", "tunnel": "true"}}}]}]})",
                          "The VPN did not report its disconnection within 1.5 s, going on without it",
                          {"get states", "connection Disconnect"}}));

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
