// The real bounds of one run: the 60 s limit of the installation and the 30 s wait
// for the VPN service. Slow by nature; labelled "slow".
#include "update_run.h"

#include <QElapsedTimer>

using namespace ryx_test;

TEST_F(UpdateRunTest, InstallationPastSixtySecondsIsEndedAndTheClientStartsAgain)
{
    serviceNotRunning();
    run.standIn("pkexec", "", 0, 0, true);
    const QString package = run.package();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}, 120000));
    EXPECT_GE(clock.elapsed(), 60000);
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(),
                    (QStringList{logInfo("Error:  " + quoted("Timedout")),
                                 logInfo("Application closed with error: " +
                                         quoted("package installation did not finish within its limit of 60 s; "
                                                "the package database may be locked by another installation"))}));
    EXPECT_TRUE(clientStarted());
}


TEST_F(UpdateRunTest, ServiceThatNeverAnswersIsGivenUpAfterThirtySeconds)
{
    // The service says it runs, but nothing listens on the control port.
    const QString package = run.package();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run.run({"-p", package, "-a", run.clientCommand()}, 90000));
    EXPECT_GE(clock.elapsed(), 30000);
    expectExitedZero();
    EXPECT_IN_ORDER(run.logLines(),
                    (QStringList{logInfo("Request service status"),
                                 logWarning("No connection to the VPN service within 30 s, going on without it"),
                                 logState("CloseUi"), logInfo("Application closed")}));
    EXPECT_TRUE(clientStarted());
}
