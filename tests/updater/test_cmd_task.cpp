// System-command runner: real small programs on the global thread pool.
#include "CmdTask.h"
#include "log_capture.h"
#include "process_state.h"
#include "temp_dir.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <signal.h>

using ryx_test::LogCapture;
using ryx_test::TempDir;

namespace {

// Runs one task and records its signals, as received on this thread, in order.
struct TaskRun : QObject {
    QStringList events;
    QSignalSpy *done = nullptr;

    void start(const QString &command, const QStringList &arguments, int timeout, bool detached = false)
    {
        auto *task = new CmdTask(command, arguments, timeout, detached);
        connect(task, &CmdTask::threadFinished, this, [this](const QString &r) { events << "finished:" + r; });
        connect(task, &CmdTask::threadError, this, [this](const QString &e) { events << "error:" + e; });
        connect(task, &CmdTask::threadExitCode, this,
                [this](int code, bool crashed) { events << QStringLiteral("exit:%1:%2").arg(code).arg(crashed); });
        connect(task, &CmdTask::threadResult, this,
                [this](const QString &r, const QString &e) { events << "result:" + r + "|" + e; });
        QThreadPool::globalInstance()->start(task);
    }
    bool waitForResult(int ms = 10000)
    {
        return QTest::qWaitFor([this] { return !events.isEmpty() && events.last().startsWith("result:"); }, ms);
    }
};

} // namespace

TEST(CmdTask, MissingProgramFailsToStart)
{
    LogCapture log;
    TaskRun run;
    run.start(QStringLiteral("/nonexistent/program"), {QStringLiteral("x")}, 5000);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events, (QStringList{"error:FailedToStart", "result:|FailedToStart"}));
    EXPECT_EQ(log.lines(), (QStringList{R"([INF] [] Command:  "/nonexistent/program x")",
                                        R"([INF] [] Error:  "FailedToStart")"}));
}

TEST(CmdTask, NonZeroExitCountsAsFinished)
{
    LogCapture log;
    TaskRun run;
    run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")}, 5000);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events, (QStringList{"exit:3:0", "finished:out\n", "result:out\n|"}));
    EXPECT_TRUE(log.contains(R"([INF] [] Result:   "out\n")"));
}

TEST(CmdTask, TimeoutKillsTheProgram)
{
    TempDir dir;
    const QString pidFile = dir.filePath("pid");
    TaskRun run;
    QElapsedTimer clock;
    clock.start();
    run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$ > %1; exec sleep 30").arg(pidFile)},
              500);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(run.events, (QStringList{"error:Timedout", "result:|Timedout"}));
    const pid_t pid = pid_t(dir.read("pid").trimmed().toInt());
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0); // killed and reaped before the run ended
}

// A forking program's children share its process group and are ended with it.
TEST(CmdTask, TimeoutEndsTheWholeProcessGroup)
{
    TempDir dir;
    const QString pidFile = dir.filePath("child");
    TaskRun run;
    run.start(QStringLiteral("sh"),
              {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $! > %1; exec sleep 30").arg(pidFile)}, 500);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events, (QStringList{"error:Timedout", "result:|Timedout"}));
    const pid_t child = pid_t(dir.read("child").trimmed().toInt());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(QTest::qWaitFor([child] { return ryx_test::processGone(child); }, 5000));
}

TEST(CmdTask, ErrorOutputIsLoggedLineByLineAlsoAtTheTimeout)
{
    LogCapture log;
    TaskRun run;
    run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo 'E: one' >&2; echo two >&2; exec sleep 30")},
              500);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_TRUE(log.contains(R"([INF] [] Error output:  "E: one")")) << qPrintable(log.lines().join('\n'));
    EXPECT_TRUE(log.contains(R"([INF] [] Error output:  "two")"));
}

// Only the last 100 lines of a long error output are logged, after one line that
// counts the others.
TEST(CmdTask, ErrorOutputIsBounded)
{
    LogCapture log;
    TaskRun run;
    run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("seq 1 250 >&2")}, 5000);
    ASSERT_TRUE(run.waitForResult());
    const QStringList lines = log.lines().filter("Error output:");
    ASSERT_EQ(lines.size(), 101) << qPrintable(log.lines().join('\n'));
    EXPECT_EQ(lines.first(), "[INF] [] Error output: 150 earlier lines left out");
    EXPECT_EQ(lines.at(1), R"([INF] [] Error output:  "151")");
    EXPECT_EQ(lines.last(), R"([INF] [] Error output:  "250")");
}

TEST(CmdTask, OutputIsCutAtAZeroByte)
{
    TaskRun run;
    run.start(QStringLiteral("printf"), {QStringLiteral("ab\\000cd")}, 5000);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events.value(1), "finished:ab");
}

TEST(CmdTask, ProgramInputIsClosed)
{
    TaskRun run;
    // `cat` would wait for input forever if its input stayed open.
    run.start(QStringLiteral("cat"), {}, 5000);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events, (QStringList{"exit:0:0", "finished:", "result:|"}));
}

TEST(CmdTask, DetachedStartReturnsAtOnce)
{
    LogCapture log;
    TempDir dir;
    const QString marker = dir.filePath("started");
    TaskRun run;
    run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.2; echo yes > %1").arg(marker)},
              10000, true);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events, (QStringList{"finished:application started", "result:application started|"}));
    EXPECT_TRUE(log.contains(R"([INF] [] Start process:  "application started")"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 5000));
}

TEST(CmdTask, DetachedStartOfAMissingProgramFails)
{
    TaskRun run;
    run.start(QStringLiteral("/nonexistent/program"), {}, 10000, true);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events, (QStringList{"error:application not started", "result:|application not started"}));
}
