// Stream helpers read Python-built data-stream bytes, refuse hostile counts; shell, versions, texts.
#include "RyxUtils.h"
#include "Utils.h"
#include "log_capture.h"
#include "temp_dir.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <gtest/gtest.h>

using ryx_test::LogCapture;

namespace {

// name -> bytes, from stream_fixtures.py.
const QJsonObject &fixtures()
{
    // A local static, so Python is started once, on the first lookup, and the table is shared by
    // all tests. If the script fails or prints no JSON, the table is empty and the lookups in
    // fixture() report it.
    static const QJsonObject table = [] {
        QProcess python;
        python.start(QStringLiteral(RYX_PYTHON3), {QStringLiteral(RYX_STREAM_FIXTURES)});
        python.waitForFinished(30000);
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }();
    return table;
}

QByteArray fixture(const char *name)
{
    const QJsonValue hex = fixtures().value(QLatin1String(name));
    // Tells a name that is not in the table from a fixture that is present but holds no bytes;
    // both would come out as an empty array.
    EXPECT_TRUE(hex.isString()) << name;
    return QByteArray::fromHex(hex.toString().toLatin1());
}

// Compared as a whole line, so level, empty category and text all have to match.
const char kReadFailure[] = "[WRN] [] [RyxUtils] EXCEPTION OCCURRED: Failed to read data from QByteArray.";

} // namespace

TEST(RyxUtilsStream, ReadsWellFormedFixtures)
{
    LogCapture log;
    EXPECT_EQ(RyxUtils::fromByteArray<QString>(fixture("string_abc")), "abc");
    EXPECT_EQ(RyxUtils::fromByteArray<QString>(fixture("string_accented")), QString::fromUtf8("Åland Côte"));
    // isNull and not isEmpty: the stream format keeps a null string apart from an empty one, and
    // so must the reader.
    EXPECT_TRUE(RyxUtils::fromByteArray<QString>(fixture("string_null")).isNull());
    // The length is given because the zero byte would otherwise end the literal after "a".
    EXPECT_EQ(RyxUtils::fromByteArray<QByteArray>(fixture("bytes_abc")), QByteArray("a\0c", 3));
    EXPECT_EQ(RyxUtils::fromByteArray<QStringList>(fixture("list_two")), (QStringList{"a", "bc"}));
    EXPECT_TRUE(RyxUtils::fromByteArray<QStringList>(fixture("list_empty")).isEmpty());
    EXPECT_EQ(RyxUtils::fromByteArray<QJsonArray>(fixture("json_array")), (QJsonArray{1, "a"}));
    EXPECT_TRUE(RyxUtils::fromByteArray<bool>(fixture("bool_true")));
    // One capture spans all the reads above, so a value that came out right but with a warning
    // fails as well.
    EXPECT_TRUE(log.lines("WRN").isEmpty()) << log.lines().join('\n').toStdString();
}

TEST(RyxUtilsStream, WritesTheLayoutPythonBuilds)
{
    // Comparing with bytes built outside this code catches a mistake made alike in writing and
    // reading, which a round trip would miss.
    EXPECT_EQ(RyxUtils::toByteArray(QStringList{"a", "bc"}), fixture("list_two"));
    EXPECT_EQ(RyxUtils::toByteArray(QByteArray("a\0c", 3)), fixture("bytes_abc"));
    const QStringList list{"", QString::fromUtf8("Русский"), "x y"};
    EXPECT_EQ(RyxUtils::fromByteArray<QStringList>(RyxUtils::toByteArray(list)), list);
}

namespace {

// Reads the named fixtures as T and expects the default value T{} with exactly one warning. The
// capture is new for each name, so warnings do not add up.
template <typename T>
void expectEachReadFails(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        LogCapture log;
        EXPECT_EQ(RyxUtils::fromByteArray<T>(fixture(name)), T{}) << name;
        EXPECT_EQ(log.lines("WRN"), QStringList{kReadFailure}) << name;
    }
}

} // namespace

// Counts of 0x7fffffff and lengths beyond the input fail as reads, without allocating from them
// (AddressSanitizer aborts on a multi-gigabyte request).
TEST(RyxUtilsStream, HostileOrTruncatedInputGivesTheDefaultAndOneWarning)
{
    expectEachReadFails<QString>({"string_huge_count", "string_max_count", "string_odd_length", "string_truncated",
                                  "string_short_prefix", "empty"});
    expectEachReadFails<QByteArray>({"bytes_max_count", "bytes_truncated", "empty"});
    expectEachReadFails<QStringList>({"list_max_count", "list_huge_element", "list_truncated", "empty"});
    expectEachReadFails<QJsonArray>({"json_max_count", "json_not_json", "empty"});
    // For bool the default false is also a valid value, so here the warning is what proves the
    // failure.
    expectEachReadFails<bool>({"empty"});
}

TEST(RyxUtilsShell, ReturnsOutputWithoutOnlyItsFinalLineFeed)
{
    // Just one line feed is cut: "a\n\n" comes back as "a\n". A zero byte ends the text, so "x\0y"
    // gives "x", and what goes to standard error is left out.
    const std::pair<const char *, const char *> cases[] = {
        {"echo abc", "abc"},
        {"printf abc", "abc"},
        {"printf 'a\\n\\n'", "a\n"},
        {"printf 'x\\0y'", "x"},
        {"echo out; echo err >&2", "out"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RyxUtils::shellCmd(QString::fromLatin1(c.first), 10000), QString::fromLatin1(c.second)) << c.first;
}

TEST(RyxUtilsShell, EmptyOutputIsLogged)
{
    LogCapture log;
    // The command true succeeds and prints nothing, so the warning is about the missing output and
    // not about a failure.
    EXPECT_EQ(RyxUtils::shellCmd(QStringLiteral("true"), 10000), QString());
    EXPECT_TRUE(log.contains("[WRN] [] Result shell cmd  \"true\" is empty")) << log.lines().join('\n').toStdString();
}

namespace {

// Whether the process runs (a zombie waiting for its parent counts as ended).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The line reads like "12 (sh) S 1", with the state two places after the bracket. The name may
    // itself contain brackets or spaces, so the last closing bracket is the one that counts.
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) != "Z";
}

} // namespace

TEST(RyxUtilsShell, CommandOutlivingItsLimitIsKilledWithItsChildren)
{
    ryx_test::TempDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pids"));
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    // Records the shell's own process id and then that of the sleep in the background; wait keeps
    // the shell alive well past the limit. The word "early" is printed in time but must not be
    // returned.
    const QString command = QStringLiteral("echo $$ > %1; sleep 30 & echo $! >> %1; echo early; wait").arg(pidFile);
    EXPECT_EQ(RyxUtils::shellCmd(command, 500), QString());
    // The bound lies between the limit of 500 ms and the 30 s of the sleep, so waiting for the
    // child to end would fail here.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(log.lines("WRN").size(), 1);
    EXPECT_TRUE(log.lines("WRN").value(0).contains("did not finish within 500 ms"));

    const QList<QByteArray> pids = dir.read(QStringLiteral("pids")).trimmed().split('\n');
    // Without both ids the loop below would prove too little.
    ASSERT_EQ(pids.size(), 2);
    for (const QByteArray &pid : pids) {
        QElapsedTimer waited;
        waited.start();
        // A killed process does not vanish at once, so it gets up to 5 s to end.
        while (running(pid.toLongLong()) && waited.elapsed() < 5000)
            QThread::msleep(20);
        EXPECT_FALSE(running(pid.toLongLong())) << pid.constData();
    }
}

TEST(UtilsVersion, LevelsAndComparison)
{
    // Missing or unreadable parts count as 0. The patch is what follows the dash: "2.-5" has minor
    // 0 and patch 5, "10.2-3.4" stops at patch 3, and "1..2" has no dash and so patch 0.
    const struct {
        const char *version;
        int major, minor, patch;
    } levels[] = {
        {"8.0-16", 8, 0, 16}, {"8", 8, 0, 0},     {"8.1", 8, 1, 0},  {"", 0, 0, 0},
        {"x.y-z", 0, 0, 0},   {"10.2-3.4", 10, 2, 3}, {"1..2", 1, 0, 0}, {"2.-5", 2, 0, 5},
    };
    for (const auto &c : levels) {
        EXPECT_EQ(Utils::getNumberVersion(c.version, Utils::Major), c.major) << c.version;
        EXPECT_EQ(Utils::getNumberVersion(c.version, Utils::Minor), c.minor) << c.version;
        EXPECT_EQ(Utils::getNumberVersion(c.version, Utils::Patch), c.patch) << c.version;
        // A level other than the three named ones gives 0.
        EXPECT_EQ(Utils::getNumberVersion(c.version, 7), 0) << c.version;
    }

    // Parts compare as numbers, so 16 beats 9 although it sorts lower as text. An earlier part
    // outweighs a later one: 8.1 is newer than 8.0-99. Equal versions are not newer, and an empty
    // one equals 0.0-0.
    const struct {
        const char *a, *b;
        bool newer;
    } comparisons[] = {
        {"8.0-16", "8.0-9", true}, {"8.0-9", "8.0-16", false}, {"8.1", "8.0-99", true}, {"8.0-99", "8.1", false},
        {"8.0-16", "8.0-16", false}, {"9", "8.9-9", true},      {"8.10", "8.9", true},   {"", "0.0-0", false},
    };
    for (const auto &c : comparisons)
        EXPECT_EQ(Utils::isNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UtilsText, ByteSizes)
{
    // Units change at powers of 1024, so 1536 gives 1.500 Kb. Tb is the last unit: the largest
    // value, one below 2^64, is divided by 2^40 and rounds to 16777216.000.
    const std::pair<quint64, const char *> cases[] = {
        {0, "0 bytes"},
        {100, "100 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.000 Kb"},
        {1536, "1.500 Kb"},
        {1048576, "1.000 Mb"},
        {Q_UINT64_C(3) << 30, "3.000 Gb"},
        {(Q_UINT64_C(1) << 40) + (Q_UINT64_C(1) << 39), "1.500 Tb"},
        {~Q_UINT64_C(0), "16777216.000 Tb"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utils::convertByte(c.first), c.second) << c.first;
}

TEST(UtilsText, NativeLanguageNames)
{
    EXPECT_EQ(Utils::toNativeLanguageName(QLocale::English), "English");
    EXPECT_EQ(Utils::toNativeLanguageName(QLocale::Russian), QString::fromUtf8("Русский"));
    EXPECT_EQ(Utils::toNativeLanguageName(QLocale::Khmer), QString::fromUtf8("ខ្មែរ"));
    EXPECT_EQ(Utils::toNativeLanguageName(QLocale::French), QString::fromUtf8("Française"));
    // A language without an entry gives an empty string and not its English name.
    EXPECT_EQ(Utils::toNativeLanguageName(QLocale::German), QString());
}

TEST(UtilsText, EmailPatternNumbersAndFiles)
{
    const QRegularExpression email = Utils::regularEmail();
    EXPECT_TRUE(email.match("write to user.name+tag@mail.example.com today").hasMatch());
    EXPECT_TRUE(email.match("USER@EXAMPLE.TEST").hasMatch());
    EXPECT_FALSE(email.match("user@example").hasMatch());
    EXPECT_FALSE(email.match("user@example.toolong").hasMatch());
    EXPECT_FALSE(email.match("@example.com").hasMatch());

    // The first number in the text wins, and text without digits gives 0.
    EXPECT_EQ(Utils::toIntValue("build 42 of 7"), 42);
    EXPECT_EQ(Utils::toIntValue("none"), 0);
    EXPECT_EQ(Utils::getOSName(), "linux");

    ryx_test::TempDir dir;
    // The 18 bytes count the accented letter as two and include the zero byte with the six letters
    // after it. Reading stops at that zero byte.
    const QString path = dir.write(QStringLiteral("t.txt"), QByteArray("Åland\nline\0hidden", 18));
    EXPECT_EQ(Utils::getTextFromFile(path), QString::fromUtf8("Åland\nline"));
    EXPECT_EQ(Utils::getTextFromFile(dir.filePath(QStringLiteral("missing"))), QString());
}
