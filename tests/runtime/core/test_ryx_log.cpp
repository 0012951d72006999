// Runtime logger: line layout, levels, console and file copies, cuts, file switching.
#include "log_capture.h"
#include "ryx_common.h"
#include "temp_dir.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using ryx_test::StdoutCapture;
using ryx_test::TempDir;

namespace {

// A fresh log file in a temporary folder for one test.
struct LogFile {
    // Declared before path because members are built in declaration order and path's initializer
    // calls dir.filePath(). On destruction the body of ~LogFile() runs first, so the logger is
    // shut down before the folder object goes away.
    TempDir dir;
    QString path = dir.filePath(QStringLiteral("run.log"));

    LogFile()
    {
        // The logger's state is global to the process, so whatever an earlier test left open is
        // shut down before this test's file is set.
        ryx_common_deinit();
        // EXPECT and not ASSERT: a fatal gtest assertion returns from its function, which a
        // constructor cannot compile.
        EXPECT_EQ(ryx_common_init("test", QFile::encodeName(path).constData()), 0);
    }
    ~LogFile() { ryx_common_deinit(); }
    // Opens the file anew on each call, so it returns what has reached the file by then. A file
    // that cannot be opened gives the same empty array as an empty file.
    QByteArray text() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// "[12/15/26-19:20:30]" in the C locale.
const QRegularExpression kDate(QStringLiteral("^\\[\\d\\d/\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d\\]"));

} // namespace

// Levels 0 to 8 have a tag and a colour of their own; 9 and 15 stand for the range above them,
// which shares one tag and has no colour.
TEST(RyxLog, LevelTagsAndColoursForEveryLevel)
{
    struct Row {
        unsigned level;
        const char *tag;
        const char *colour;
    } rows[] = {
        {0, " [DBG] ", "\x1b[0;37;40m"}, {1, " [INF] ", "\x1b[1;32;40m"}, {2, " [ * ] ", "\x1b[0;32;40m"},
        {3, " [MSG] ", "\x1b[1;33;40m"}, {4, " [RYX] ", "\x1b[0;36;40m"}, {5, " [WRN] ", "\x1b[1;35;40m"},
        {6, " [ATT] ", "\x1b[1;36;40m"}, {7, " [ERR] ", "\x1b[1;31;40m"}, {8, " [ ! ] ", "\x1b[1;37;41m"},
        {9, " [---] ", ""},              {15, " [---] ", ""},
    };
    LogFile log;
    for (const Row &row : rows) {
        // A new capture for each row, so that the text compared below is the single line logged in
        // this round.
        StdoutCapture out;
        ryx_log_set_external_output(RYX_LOG_TO_STDOUT, nullptr);
        // Empties the file without restarting the logger. The comparison with the console needs a
        // file that holds this row's line alone.
        QFile::resize(log.path, 0);
        _log_it(nullptr, 0, "mod", row.level, "msg %d", 42);
        const QByteArray console = out.text();
        const QByteArray file = log.text();
        SCOPED_TRACE(row.level);
        EXPECT_TRUE(console.startsWith(row.colour));
        // For levels 9 and 15 the colour is empty, so nothing is cut off and the equality below
        // also shows that the console line has no colour sequence.
        const QByteArray plain = console.mid(int(strlen(row.colour)));
        EXPECT_EQ(plain, file);
        EXPECT_TRUE(kDate.match(QString::fromLatin1(file)).hasMatch()) << file.constData();
        EXPECT_TRUE(file.endsWith(QByteArray(row.tag) + "[mod] msg 42\n")) << file.constData();
    }
    // The output hook outlives the test, so it is taken off again here.
    ryx_log_set_external_output(RYX_LOG_TO_NONE, nullptr);
}

// Three separate reasons to drop a line: level 16 is out of range, a null tag drops even an error,
// and with the minimum at 5 the loop's levels 0 to 4 go while 5 itself stays.
TEST(RyxLog, DropsLevelsAboveFifteenBelowMinimumAndWithoutTag)
{
    LogFile log;
    _log_it(nullptr, 0, "mod", 16, "sixteen");
    _log_it(nullptr, 0, nullptr, RYX_LOG_ERROR, "no tag");
    ryx_log_level_set(RYX_LOG_WARNING);
    EXPECT_EQ(ryx_log_level_get(), RYX_LOG_WARNING);
    for (unsigned level = 0; level <= 5; level++)
        _log_it(nullptr, 0, "mod", level, "level %u", level);
    // The minimum level is global too; without this reset, later tests that log at INFO would find
    // nothing in their files.
    ryx_log_level_set(RYX_LOG_DEBUG);
    const QList<QByteArray> lines = log.text().split('\n');
    ASSERT_EQ(lines.size(), 2); // one line and the empty rest
    EXPECT_TRUE(lines[0].endsWith(" [WRN] [mod] level 5"));
}

// Tag and function name must be copied as text and not become part of the format. If "a%db" were
// read as a format, its %d would take the argument meant for the message's %s.
TEST(RyxLog, FunctionAndLineAndLiteralPercentInTags)
{
    LogFile log;
    _log_it("do_it", 17, "a%db", RYX_LOG_INFO, "%s", "x");
    _log_it("f%s", 3, "t", RYX_LOG_INFO, "y %d", 5);
    const QList<QByteArray> lines = log.text().split('\n');
    EXPECT_TRUE(lines[0].endsWith(" [INF] [a%db][do_it:17] x")) << lines[0].constData();
    EXPECT_TRUE(lines[1].endsWith(" [INF] [t][f%s:3] y 5")) << lines[1].constData();
}

// The cut applies to the format with its prefix, not to what the arguments expand to: the format
// here is just "%s", so all 10000 characters get through.
TEST(RyxLog, LongMessageThroughPercentSIsWhole)
{
    LogFile log;
    const std::string message(10000, 'm');
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "%s", message.c_str());
    EXPECT_TRUE(log.text().endsWith(QByteArray(" [INF] [mod] ") + message.c_str() + "\n"));
}

// 2043 characters of the line, 3 of "..." and the newline make 2047. The colour sequence counts
// towards the 2043, so the file copy, without those 10 characters, is 2037 long.
TEST(RyxLog, LongTagCutsFixedPartTo2043PlusEllipsis)
{
    LogFile log;
    StdoutCapture out;
    ryx_log_set_external_output(RYX_LOG_TO_STDOUT, nullptr);
    const std::string tag(3000, 't');
    // The tag alone passes the limit, so the message is cut away with its %d and the argument goes
    // unused.
    _log_it(nullptr, 0, tag.c_str(), RYX_LOG_INFO, "never printed %d", 1);
    const QByteArray console = out.text();
    ryx_log_set_external_output(RYX_LOG_TO_NONE, nullptr);
    EXPECT_EQ(console.size(), 2047);
    EXPECT_TRUE(console.endsWith("tttt...\n"));
    // The file copy is the same line without its colour sequence.
    EXPECT_EQ(log.text(), console.mid(int(strlen("\x1b[1;32;40m"))));
}

// With a 40-character prefix, "%lld" and shift 2, the filler is 2001 long and the conversion
// covers 2041 to 2045, across the cut, so it must vanish. With shift 4 it covers 2039 to 2043,
// ends right at the cut and prints "7".
TEST(RyxLog, CutNeverLeavesHalfAConversion)
{
    // A conversion (or "%%") placed across the cut at 2043 is dropped whole;
    // one that ends before the cut is printed.
    struct Row {
        const char *conv;
        const char *printed;
    } rows[] = {{"%08lld", "00000007"}, {"%%", "%"}, {"%lld", "7"}, {"%-5s", "str  "}};
    for (const Row &row : rows) {
        const int convLen = int(strlen(row.conv));
        // Shift is how many characters of the conversion lie before the cut: 0 puts its '%' right
        // behind the cut, convLen puts its last character right before it.
        for (int shift = 0; shift <= convLen; shift++) { // all of these need the cut
            LogFile log;
            // Measure the line's prefix (with its colour sequence) with an empty message first.
            _log_it(nullptr, 0, "m", RYX_LOG_INFO, "%s", "");
            // The newline is taken off and the colour added, because the file has no colour
            // sequence but the limit counts it.
            const int prefix = log.text().size() - 1 + int(strlen("\x1b[1;32;40m"));
            const std::string as(size_t(2043 - prefix - shift), 'a');
            const std::string fmt = as + row.conv + "tail";
            // The argument must fit the conversion: a string for %-5s, a long long for the %lld
            // forms. "%%" takes no argument, and C ignores a surplus one.
            if (row.conv[convLen - 1] == 's')
                _log_it(nullptr, 0, "m", RYX_LOG_INFO, fmt.c_str(), "str");
            else
                _log_it(nullptr, 0, "m", RYX_LOG_INFO, fmt.c_str(), 7LL);
            const QByteArray second = log.text().split('\n').at(1);
            std::string expected = as;
            // True in the last round alone, where the whole conversion lies before the cut.
            if (shift >= convLen)
                expected += row.printed;
            SCOPED_TRACE(std::string(row.conv) + " shift " + std::to_string(shift));
            EXPECT_TRUE(second.endsWith(QByteArray::fromStdString(expected + "..."))) << second.right(20).constData();
        }
    }
}

// Output kind 7 is not known and must leave the stdout hook in place, while RYX_LOG_TO_NONE must
// remove it. One capture spans both lines, so the ending shows that the first was printed and the
// second was not.
TEST(RyxLog, UnknownExternalOutputKeepsHook)
{
    LogFile log;
    StdoutCapture out;
    ryx_log_set_external_output(RYX_LOG_TO_STDOUT, nullptr);
    ryx_log_set_external_output(7, nullptr);
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "still here");
    ryx_log_set_external_output(RYX_LOG_TO_NONE, nullptr);
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "not on console");
    EXPECT_TRUE(out.text().endsWith("[mod] still here\n"));
}

TEST(RyxLog, AppNameKeeps31CharactersAndDefaultsToRyx)
{
    // Checked before the first set call, because a name set here would hide the default.
    EXPECT_STREQ(ryx_get_appname(), "ryx");
    ryx_set_appname("0123456789012345678901234567890123456789");
    EXPECT_STREQ(ryx_get_appname(), "0123456789012345678901234567890");
}

// The first path is 1105 characters long, the second lies in a folder that does not exist. A null
// or empty path is not an error and returns 0.
TEST(RyxLog, InitRefusesOverlongPathAndUnopenableFile)
{
    const std::string longPath = "/tmp/" + std::string(1100, 'p');
    EXPECT_EQ(ryx_common_init("t", longPath.c_str()), -1);
    EXPECT_EQ(ryx_common_init("t", "/nonexistent-dir/x.log"), -1);
    EXPECT_EQ(ryx_common_init("t", nullptr), 0);
    EXPECT_EQ(ryx_common_init("t", ""), 0);
}

// Deinit closes the log but does not forget its path: "two" arrives in the same file. The file
// must be reopened without emptying it, or "one" would be gone at the end.
TEST(RyxLog, LineAfterDeinitReopensRememberedPath)
{
    LogFile log;
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "one");
    ryx_common_deinit();
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "two");
    // A failed switch keeps writing to the remembered (previous) file.
    EXPECT_EQ(ryx_common_init("t", "/nonexistent-dir/x.log"), -1);
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "three");
    const QByteArray text = log.text();
    EXPECT_TRUE(text.contains("[mod] one\n"));
    EXPECT_TRUE(text.contains("[mod] two\n"));
    EXPECT_TRUE(text.contains("[mod] three\n"));
}

TEST(RyxLog, GetItemReturnsStretchFromTime)
{
    LogFile log;
    // Five seconds back, so that a clock tick between this call and the first line cannot push
    // that line out of the stretch.
    const time_t start = time(nullptr) - 5;
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "first");
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "second");
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "third");

    // A count of 0 means no limit. The result lacks the final newline, which is why the file text
    // is compared after chopped(1). The caller frees each returned string.
    char *all = ryx_log_get_item(start, 0);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(QByteArray(all), log.text().chopped(1));
    free(all);

    char *one = ryx_log_get_item(start, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(QByteArray(one).endsWith("[mod] first"));
    free(one);

    // The count takes lines from the start of the stretch: 2 gives "first" and "second" with a
    // single newline between them.
    char *two = ryx_log_get_item(start, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(QByteArray(two).endsWith("[mod] second"));
    EXPECT_EQ(QByteArray(two).count('\n'), 1);
    free(two);

    // A start time an hour ahead matches no line, and that gives null, not an empty string.
    EXPECT_EQ(ryx_log_get_item(time(nullptr) + 3600, 0), nullptr);
}

TEST(RyxLog, CleanerEmptiesFileAboveLimit)
{
    LogFile log;
    // 1200 lines of a little over 1000 characters make more than 1,200,000 bytes: above one MiB
    // (1,048,576) and below two.
    const std::string chunk(1000, 'c');
    for (int i = 0; i < 1200; i++)
        _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "%s", chunk.c_str());
    s_ryx_common_log_cleanner_interval(1); // 1.1 MiB is "1" whole MiB: kept
    EXPECT_GT(log.text().size(), 1048576);
    // One whole MiB is above the limit of 0, so the file is emptied. The bound of 200 bytes below
    // leaves room for the new short line but not for a single old one.
    s_ryx_common_log_cleanner_interval(0);
    _log_it(nullptr, 0, "mod", RYX_LOG_INFO, "after");
    const QByteArray text = log.text();
    EXPECT_LT(text.size(), 200);
    EXPECT_TRUE(text.endsWith("[mod] after\n"));
}

// Nothing has been logged yet, so the cleaner finds an empty file. It reports that through the
// logger itself, and the message lands in that same file.
TEST(RyxLog, CleanerReportsEmptyFile)
{
    LogFile log;
    s_ryx_common_log_cleanner_interval(0);
    EXPECT_TRUE(log.text().endsWith(" [ERR] [ryx_common] Log file is empty\n")) << log.text().constData();
}

// Writers on 8 threads while another thread switches files and the cleaner
// empties them: no crash (ASan), and every line that lands is whole.
TEST(RyxLog, ConcurrentWritersSwitchAndCleanKeepLinesWhole)
{
    TempDir dir;
    const QByteArray a = QFile::encodeName(dir.filePath(QStringLiteral("a.log")));
    const QByteArray b = QFile::encodeName(dir.filePath(QStringLiteral("b.log")));
    ASSERT_EQ(ryx_common_init("t", a.constData()), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; t++) {
        // The thread number is captured by value because the loop changes it; stop is captured by
        // reference and outlives the threads, which are joined below.
        writers.emplace_back([t, &stop] {
            for (int i = 0; !stop; i++)
                _log_it(nullptr, 0, "mt", RYX_LOG_INFO, "thread %d line %d %s", t, i, "payload-payload-payload");
        });
    }
    for (int i = 0; i < 200; i++) {
        // Between this call and the next the writers keep logging, so they also meet a logger that
        // has just been shut down.
        ryx_common_deinit();
        // a is open at the start, so round 0 switches to b, round 1 back to a, and so on. The
        // cleaner runs in rounds 0, 10, 20 and so on, which are even, right after a switch to b.
        ryx_common_init("t", (i % 2 ? a : b).constData());
        if (i % 10 == 0)
            s_ryx_common_log_cleanner_interval(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (auto &w : writers)
        w.join();
    // After the joins nobody writes any more, so both files are complete when they are read below.
    ryx_common_deinit();

    const QRegularExpression whole(
        QStringLiteral("^\\[[^\\]]+\\] \\[INF\\] \\[mt\\] thread \\d line \\d+ payload-payload-payload$"));
    for (const QByteArray &path : {a, b}) {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        // The piece after the last newline is skipped. An empty file splits into one empty piece,
        // so it passes without a check.
        for (int i = 0; i + 1 < lines.size(); i++)
            ASSERT_TRUE(whole.match(QString::fromLatin1(lines[i])).hasMatch()) << lines[i].constData();
    }
}

// The arguments are pairs of source and size, ended by &doof. With a buffer the call fills and
// returns it; with null it allocates one, which the caller must release. In the memcmp text "\10"
// is octal for 8.
TEST(RyxSerializeMulty, PacksPairsEndToEnd)
{
    const uint8_t x[4] = {1, 2, 3, 4}, y[4] = {5, 6, 7, 8};
    uint8_t buf[8] = {};
    EXPECT_EQ(ryx_serialize_multy(buf, 8, x, (uint64_t)4, y, (uint64_t)4, &doof), buf);
    EXPECT_EQ(memcmp(buf, "\1\2\3\4\5\6\7\10", 8), 0);

    uint8_t *owned = ryx_serialize_multy(nullptr, 8, x, (uint64_t)4, nullptr, (uint64_t)4, y, (uint64_t)4, &doof);
    ASSERT_NE(owned, nullptr); // the pair with no source is skipped
    EXPECT_EQ(memcmp(owned, "\1\2\3\4\5\6\7\10", 8), 0);
    ryx_delete_multy(1, owned);
}

// Refused in turn: 4 + 2 is not 8; a skipped null source leaves 4 of 8; no pairs give 0 of 8; the
// total is zero; the total cannot be allocated. Each refusal returns null and logs one line, in
// call order.
TEST(RyxSerializeMulty, RefusesMismatchAndZeroTotal)
{
    ryx_test::LogCapture log;
    const uint8_t x[4] = {1, 2, 3, 4}, y[4] = {5, 6, 7, 8};
    uint8_t buf[8];
    const void *none = nullptr;
    EXPECT_EQ(ryx_serialize_multy(buf, 8, x, (uint64_t)4, y, (uint64_t)2, &doof), nullptr);
    EXPECT_EQ(ryx_serialize_multy(buf, 8, x, (uint64_t)4, none, (uint64_t)4, &doof), nullptr);
    EXPECT_EQ(ryx_serialize_multy(nullptr, 8, &doof), nullptr);
    EXPECT_EQ(ryx_serialize_multy(buf, 0, x, (uint64_t)4, &doof), nullptr);
    EXPECT_EQ(ryx_serialize_multy(nullptr, (uint64_t)INT64_MAX + 1, x, (uint64_t)4, &doof), nullptr);
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("[ERR] [ryx_common] Serialized data size mismatch"));
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[2], lines[0]);
    // The text stops after "ryx_serialize_multy:" because a source line number follows, which
    // changes with edits to the logger's caller.
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("[WRN] [ryx_common][ryx_serialize_multy:")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("] Sanity check error")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("[ ! ] [ryx_common][ryx_serialize_multy:")));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("] Memory allocation error")));
}

// Targets are filled one after another, so a is already written when b would bring the total to 12
// of 8 and the call returns -2. Asking for 6 of 8 bytes succeeds, with a warning about the 2 left
// over.
TEST(RyxDeserializeMulty, FillsTargetsAndReportsSizes)
{
    ryx_test::LogCapture log;
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t a[4] = {}, b[8] = {}, c[2] = {};
    EXPECT_EQ(ryx_deserialize_multy(src, 8, a, (uint64_t)4, b, (uint64_t)8, &doof), -2);
    EXPECT_EQ(memcmp(a, src, 4), 0);
    EXPECT_EQ(ryx_deserialize_multy(src, 8, a, (uint64_t)4, c, (uint64_t)2, &doof), 0);
    EXPECT_EQ(memcmp(c, src + 4, 2), 0);
    EXPECT_EQ(ryx_deserialize_multy(nullptr, 8, a, (uint64_t)4, &doof), -1);
    EXPECT_EQ(ryx_deserialize_multy(src, 0, a, (uint64_t)4, &doof), -1);
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("[ERR] [ryx_common] Objects sizes exeed total buffer size: 12 > 8"));
    EXPECT_EQ(lines[1], QStringLiteral("[WRN] [ryx_common] Unprocessed 2 bytes after deserialization"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("] Sanity check error")));
}

// 99 is the widest value accepted. The captured text holds the complaint about 100 alone, so the
// first call must have printed nothing.
TEST(RyxLog, TagWidthOfHundredIsRefusedOnStderr)
{
    testing::internal::CaptureStderr();
    ryx_set_log_tag_width(99);
    ryx_set_log_tag_width(100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't set width 100");
}

// A name held from ryx_get_appname() does not change when another thread sets a new one.
TEST(RyxLog, HeldAppNameStaysWhileAnotherThreadSetsOne)
{
    ryx_set_appname("first");
    const char *held = ryx_get_appname();
    std::thread other([] { ryx_set_appname("second"); });
    // Joined before the checks, so the second name has certainly been set when the held pointer is
    // read again.
    other.join();
    EXPECT_STREQ(held, "first");
    EXPECT_STREQ(ryx_get_appname(), "second");
    ryx_set_appname("");
}
