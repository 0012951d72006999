// System-command runner: real small programs on the global thread pool.
#include "CmdTask.h"
#include "log_capture.h"
#include "process_state.h"
#include "temp_dir.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <signal.h>

using ryx_test::LogCapture;
using ryx_test::TempDir;

namespace {

// Runs one task and records its signals, as received on this thread, in order.
struct TaskRun : QObject {
    // Each entry is "kind:payload" in order of arrival; waitForResult relies on the "result:"
    // entry coming last.
    QStringList events;
    QSignalSpy *done = nullptr;

    void start(const QString &command, const QStringList &arguments, int timeout, bool detached = false,
               std::function<bool(const QByteArray &)> keepLine = nullptr)
    {
        auto *task = new CmdTask(command, arguments, timeout, detached);
        // The filter has to be set before the task is handed to the pool; "match" reappears in the
        // log as "those that match".
        if (keepLine)
            task->setLineFilter(keepLine, QStringLiteral("match"));
        // With this as context object, signals emitted on a pool thread are queued to the thread
        // of TaskRun, so events needs no lock.
        connect(task, &CmdTask::threadFinished, this, [this](const QString &r) { events << "finished:" + r; });
        connect(task, &CmdTask::threadError, this, [this](const QString &e) { events << "error:" + e; });
        // The bool goes through arg() as 0 or 1, so exit code 3 without a crash gives "exit:3:0".
        connect(task, &CmdTask::threadExitCode, this,
                [this](int code, bool crashed) { events << QStringLiteral("exit:%1:%2").arg(code).arg(crashed); });
        connect(task, &CmdTask::threadResult, this,
                [this](const QString &r, const QString &e) { events << "result:" + r + "|" + e; });
        // Started only after all connections are made, since a short program could finish before a
        // later connect. By default the pool deletes a runnable after it has run, so the task is
        // not touched from here on.
        QThreadPool::globalInstance()->start(task);
    }
    bool waitForResult(int ms = 10000)
    {
        // qWaitFor runs the event loop, without which the queued signals would never reach events;
        // it returns false once ms have passed.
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
    // No "exit:" entry comes first, because no program ran that could have an exit code.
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
    // Exit code 3 is reported but does not make an error: the standard output still arrives as
    // "finished:". The "err" written to standard error does not appear after the "|", which stays
    // empty.
    EXPECT_EQ(run.events, (QStringList{"exit:3:0", "finished:out\n", "result:out\n|"}));
    // In the raw string \n is a backslash and an n, the way qDebug prints a line feed inside a
    // quoted string.
    EXPECT_TRUE(log.contains(R"([INF] [] Result:   "out\n")"));
}

TEST(CmdTask, TimeoutKillsTheProgram)
{
    TempDir dir;
    const QString pidFile = dir.filePath("pid");
    TaskRun run;
    QElapsedTimer clock;
    clock.start();
    // exec replaces the shell without changing its pid, so the number written by $$ is that of the
    // sleep that the timeout has to end.
    run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$ > %1; exec sleep 30").arg(pidFile)},
              500);
    ASSERT_TRUE(run.waitForResult());
    // Far below the 30 seconds of the sleep, so the run cannot have ended by waiting for the
    // program.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(run.events, (QStringList{"error:Timedout", "result:|Timedout"}));
    const pid_t pid = pid_t(dir.read("pid").trimmed().toInt());
    // An empty or unreadable number becomes 0, and kill(0, 0) would probe the test's own process
    // group instead of the program.
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0); // killed and reaped before the run ended
}

// A forking program's children share its process group and are ended with it.
TEST(CmdTask, TimeoutEndsTheWholeProcessGroup)
{
    TempDir dir;
    const QString pidFile = dir.filePath("child");
    TaskRun run;
    // $! is the pid of the background sleep, a child of the started program; the exec then keeps
    // the parent alive until the timeout.
    run.start(QStringLiteral("sh"),
              {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $! > %1; exec sleep 30").arg(pidFile)}, 500);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events, (QStringList{"error:Timedout", "result:|Timedout"}));
    const pid_t child = pid_t(dir.read("child").trimmed().toInt());
    ASSERT_GT(child, 0);
    // The child is not a direct child of the test, so another process reaps it after its parent's
    // death; its end is therefore polled for and not expected at once.
    EXPECT_TRUE(QTest::qWaitFor([child] { return ryx_test::processGone(child); }, 5000));
}

TEST(CmdTask, ErrorOutputIsLoggedLineByLineAlsoAtTheTimeout)
{
    LogCapture log;
    TaskRun run;
    // Both lines are written before the sleep, so they must be logged although the program is
    // ended by the timeout and never exits by itself.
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
    // 250 lines give 1 count line and 100 logged lines; 250 - 100 = 150 are left out, so the first
    // one shown is 151.
    ASSERT_EQ(lines.size(), 101) << qPrintable(log.lines().join('\n'));
    EXPECT_EQ(lines.first(), "[INF] [] Error output: 150 earlier lines left out");
    EXPECT_EQ(lines.at(1), R"([INF] [] Error output:  "151")");
    EXPECT_EQ(lines.last(), R"([INF] [] Error output:  "250")");
}

TEST(CmdTask, OutputIsCutAtAZeroByte)
{
    TaskRun run;
    // The doubled backslash passes \000 on to printf, which writes it as one zero byte between
    // "ab" and "cd".
    run.start(QStringLiteral("printf"), {QStringLiteral("ab\\000cd")}, 5000);
    ASSERT_TRUE(run.waitForResult());
    // Entry 0 is the exit code. value() gives an empty string for a missing entry, so a short list
    // fails the check and does not abort the test.
    EXPECT_EQ(run.events.value(1), "finished:ab");
}

// Nothing after the zero byte is kept, however much follows.
TEST(CmdTask, OutputAfterAZeroByteIsNotKept)
{
    LogCapture log;
    TaskRun run;
    run.start(QStringLiteral("sh"),
              {QStringLiteral("-c"), QStringLiteral("printf 'ab\\000'; head -c 200000 /dev/zero | tr '\\0' y")}, 10000);
    ASSERT_TRUE(run.waitForResult());
    EXPECT_EQ(run.events.value(1), "finished:ab");
    EXPECT_TRUE(log.contains(R"([INF] [] Result:   "ab")")) << qPrintable(log.lines().join('\n').left(5000));
    // The 200000 bytes after the zero byte are dropped without being counted as left out.
    EXPECT_TRUE(log.lines().filter("left out").isEmpty());
}

// Of a long standard output the last 1 MiB is kept, from the start of a line;
// the log shows its last 4 KiB after a line that counts the bytes before them.
TEST(CmdTask, LongOutputKeepsItsEndFromAWholeLine)
{
    // Rebuilds what seq prints, 1988895 bytes, so that the kept and the logged parts can both be
    // compared with its end.
    QByteArray full;
    for (int i = 1; i <= 300000; i++)
        full += QByteArray::number(i) + '\n';
    LogCapture log;
    TaskRun run;
    run.start(QStringLiteral("seq"), {QStringLiteral("1"), QStringLiteral("300000")}, 10000);
    ASSERT_TRUE(run.waitForResult());
    ASSERT_EQ(run.events.size(), 3);
    const QByteArray result = run.events.at(1).mid(int(strlen("finished:"))).toUtf8();
    EXPECT_LE(result.size(), 1024 * 1024);
    // The lower bound leaves up to 4 KiB for dropping a partial first line, yet fails if much more
    // than that is lost.
    EXPECT_GT(result.size(), 1020 * 1024);
    EXPECT_TRUE(full.endsWith(result));
    // The byte just before the kept part must be a line feed, which proves that the part starts
    // with a whole number and not with its last digits.
    EXPECT_EQ(full.at(full.size() - result.size() - 1), '\n');

    const QRegularExpression leftOut(R"(^\[INF\] \[\] Result: (\d+) earlier bytes left out$)");
    const QStringList counts = log.lines().filter(leftOut);
    const QString resultPrefix = R"([INF] [] Result:   ")";
    const QStringList results = log.lines().filter(resultPrefix);
    ASSERT_EQ(counts.size(), 1) << qPrintable(log.lines().join('\n').left(5000));
    ASSERT_EQ(results.size(), 1);
    // Undoes the log's quoting: the prefix and the closing quote are removed and each written \n
    // becomes a line feed again, so the sizes compare with the raw output.
    const QByteArray logged = results.first().mid(resultPrefix.size()).chopped(1).replace("\\n", "\n").toUtf8();
    EXPECT_LE(logged.size(), 4096);
    EXPECT_GT(logged.size(), 4000);
    EXPECT_TRUE(full.endsWith(logged));
    EXPECT_EQ(full.at(full.size() - logged.size() - 1), '\n');
    // The count covers the whole output and not just the 1 MiB kept: the bytes left out and the
    // bytes logged add up to 1988895.
    EXPECT_EQ(leftOut.match(counts.first()).captured(1).toLongLong() + logged.size(), full.size());
}

namespace {

struct LineFilterCase {
    const char *label;
    const char *script;
    std::function<bool(const QByteArray &)> keep;
    QByteArray result;
    QString counted;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its label instead
// of dumping the bytes of the struct.
void PrintTo(const LineFilterCase &c, std::ostream *out)
{
    *out << c.label;
}

class LineFilter : public testing::TestWithParam<LineFilterCase> {};

// Expected output for a filter that keeps numbers ending in "000": up to 300000 these are 300
// lines.
QByteArray thousands(int to)
{
    QByteArray lines;
    for (int i = 1000; i <= to; i += 1000)
        lines += QByteArray::number(i) + '\n';
    return lines;
}

} // namespace

// A filtered output keeps every line the filter keeps, each judged whole, however
// long the output and however it arrives.
TEST_P(LineFilter, KeepsTheLinesItKeepsAndCountsThem)
{
    const LineFilterCase &c = GetParam();
    LogCapture log;
    TaskRun run;
    run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromUtf8(c.script)}, 10000, false, c.keep);
    ASSERT_TRUE(run.waitForResult());
    ASSERT_EQ(run.events.size(), 3);
    EXPECT_EQ(run.events.at(1), "finished:" + QString::fromUtf8(c.result));
    EXPECT_TRUE(log.contains("[INF] [] Result: " + c.counted)) << qPrintable(log.lines().join('\n').left(5000));
    // The longest filtered result here is 1992 bytes, so it fits the log whole, even though
    // 1988895 bytes were read to get it.
    EXPECT_TRUE(log.lines().filter("earlier bytes left out").isEmpty());
}

// Kept lines pass unchanged: "a3" gains no line feed. At a zero byte the text before it still
// counts as a line, so a1 and a2 make 2 of 2, and a3 and a4 are not counted. The line of 9000 x
// ends in y but is dropped, because the filter sees only its start; "xy" is then the 1 kept of 2.
INSTANTIATE_TEST_SUITE_P(
    Table, LineFilter,
    testing::Values(
        // 2 MB, far past the 1 MiB kept of an unfiltered output.
        LineFilterCase{"300,000 lines", "seq 1 300000", [](const QByteArray &l) { return l.endsWith("000"); },
                       thousands(300000), "300 of 300000 lines kept, those that match"},
        LineFilterCase{"a last line without a line feed", "printf 'a1\\nb2\\na3'",
                       [](const QByteArray &l) { return l.startsWith('a'); }, "a1\na3", "2 of 3 lines kept, those that match"},
        // What follows the zero byte comes in a later read, too.
        LineFilterCase{"nothing from a zero byte on", "printf 'a1\\na2\\000a3\\n'; sleep 0.2; printf 'a4\\n'",
                       [](const QByteArray &l) { return l.startsWith('a'); }, "a1\na2", "2 of 2 lines kept, those that match"},
        LineFilterCase{"a long line is judged by its start", "head -c 9000 /dev/zero | tr '\\0' x; printf 'y\\nxy\\n'",
                       [](const QByteArray &l) { return l.endsWith('y'); }, "xy\n", "1 of 2 lines kept, those that match"}));

namespace {

struct LongErrorCase {
    const char *label;
    const char *script;
    QStringList logged; // the "Error output" lines, in order
};

void PrintTo(const LongErrorCase &c, std::ostream *out)
{
    *out << c.label;
}

class LongErrorOutput : public testing::TestWithParam<LongErrorCase> {};

QStringList lastLinesOfSeq(int from, int to)
{
    QStringList lines;
    for (int i = from; i <= to; i++)
        lines << QStringLiteral(R"([INF] [] Error output:  "%1")").arg(i);
    return lines;
}

} // namespace

TEST_P(LongErrorOutput, IsLoggedWithinItsBounds)
{
    const LongErrorCase &c = GetParam();
    LogCapture log;
    TaskRun run;
    run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromUtf8(c.script)}, 10000);
    ASSERT_TRUE(run.waitForResult());
    // Compares the complete list, so an extra line, a second count or a changed order fails too.
    EXPECT_EQ(log.lines().filter("Error output:"), c.logged);
}

// When bytes were already dropped, the count is given in bytes and not in lines: 168894 - 600 =
// 168294. For a single long line, 10000 - 4096 = 5904 bytes are left out; with three-byte
// characters 1365 * 3 = 4095 bytes are shown and 6000 - 4095 = 1905 left out.
INSTANTIATE_TEST_SUITE_P(
    Table, LongErrorOutput,
    testing::Values(
        // 168894 bytes: the 100 lines logged are the last 600, and one count covers the rest.
        LongErrorCase{"more than 64 KiB of lines", "seq 1 30000 >&2",
                      QStringList{"[INF] [] Error output: 168294 earlier bytes left out"} + lastLinesOfSeq(29901, 30000)},
        LongErrorCase{"a line longer than 4 KiB", "head -c 10000 /dev/zero | tr '\\0' e >&2",
                      {R"([INF] [] Error output:  ")" + QString(4096, 'e') + R"(" (5904 more bytes left out))"}},
        // 2000 three-byte characters: the cut falls before the one that spans byte 4096.
        LongErrorCase{"a long line of multi-byte characters",
                      "yes \"$(printf '\\342\\202\\254')\" | head -n 2000 | tr -d '\\n' >&2",
                      {R"([INF] [] Error output:  ")" + QString(1365, QChar(0x20AC)) + R"(" (1905 more bytes left out))"}}));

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
    // A detached run has no "exit:" entry, since the task reports the start and does not wait for
    // the program's end.
    EXPECT_EQ(run.events, (QStringList{"finished:application started", "result:application started|"}));
    EXPECT_TRUE(log.contains(R"([INF] [] Start process:  "application started")"));
    // The marker is written 0.2 seconds after the start, so it shows that the program lived on by
    // itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 5000));
}

TEST(CmdTask, DetachedStartOfAMissingProgramFails)
{
    TaskRun run;
    run.start(QStringLiteral("/nonexistent/program"), {}, 10000, true);
    ASSERT_TRUE(run.waitForResult());
    // The text differs from the "FailedToStart" that an attached run gives for the same missing
    // program.
    EXPECT_EQ(run.events, (QStringList{"error:application not started", "result:|application not started"}));
}
