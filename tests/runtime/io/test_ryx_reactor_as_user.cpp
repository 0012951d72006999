// Runs the reactor's test program as nobody: without root its workers get no real-time
// priority and share processors with the processing threads as on a user's machine.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <unistd.h>

#include "temp_dir.h"
#include "user_stage.h"

using namespace ryx_test;

TEST(ReactorAsUser, ReactorTestsPassAsNobody)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to become nobody";
    // nobody may not enter the checkout: it runs a copy.
    TempDir stage;
    const QString copy = stageProgramForUser(QStringLiteral(RYX_REACTOR_TESTS), stage.path());
    ASSERT_FALSE(copy.isEmpty());
    // Files named by the environment of the locale runs lie in the checkout as well.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LSAN_OPTIONS", "LOCPATH", "RYX_TEST_LOCALE"})
        env.remove(QString::fromLatin1(name));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(stage.path());
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), QStringLiteral("--"), copy});
    ASSERT_TRUE(run.waitForStarted(10000));
    const bool ended = run.waitForFinished(200000);
    const QByteArray output = run.readAll();
    ASSERT_TRUE(ended) << output.constData();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(run.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.constData();
}
