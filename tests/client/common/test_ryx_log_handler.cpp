// Log follower on a real file appended by the test: new lines only, once each, rotation.
#include "RyxLogHandler.h"
#include "log_capture.h"
#include "qt_print.h"
#include "temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::TempDir;

namespace {

struct LogFollower : testing::Test {
    TempDir dir;
    QString path = dir.filePath(QStringLiteral("app.log"));

    void append(const QByteArray &bytes) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
};

} // namespace

TEST_F(LogFollower, ReturnsOnlyLinesWrittenAfterCreation)
{
    append("before 1\nbefore 2\n");
    RyxLogHandler handler(path);
    EXPECT_EQ(handler.request(), QStringList());
    append("after 1\nafter 2\n");
    EXPECT_EQ(handler.request(), (QStringList{QStringLiteral("after 1"), QStringLiteral("after 2")}));
    EXPECT_EQ(handler.request(), QStringList());
    append("after 3\r\n");
    EXPECT_EQ(handler.request(), QStringList{QStringLiteral("after 3")});
    // The position counts the "\r" too: the next request starts with the next line.
    append("after 4\n");
    EXPECT_EQ(handler.request(), QStringList{QStringLiteral("after 4")});
    EXPECT_EQ(handler.position(), QFile(path).size());
}

TEST_F(LogFollower, LineWithNulIsReturnedWhole)
{
    append("");
    RyxLogHandler handler(path);
    append(QByteArray("head\0tail\n", 10));
    EXPECT_EQ(handler.request(), QStringList{QString::fromUtf8("head\0tail", 9)});
}

// More than 2 GiB unread (a sparse file): a request reads a bounded part of it, hands that
// over, moves on, and announces that more is waiting.
TEST_F(LogFollower, LargeBacklogIsReadInBoundedParts)
{
    append("start\n");
    RyxLogHandler handler(path);
    const qint64 backlog = (qint64(1) << 31) + (qint64(1) << 28);
    ASSERT_TRUE(QFile::resize(path, 6 + backlog));
    QSignalSpy changed(&handler, &RyxLogHandler::logChanged);
    append("end\n");
    // The watcher's own notices first, so that the one awaited below is the request's.
    ASSERT_TRUE(changed.wait(5000));
    while (changed.wait(300)) {
    }
    changed.clear();
    const QStringList lines = handler.request();
    ASSERT_FALSE(lines.isEmpty());
    qint64 returned = 0;
    for (const QString &line : lines)
        returned += line.size();
    EXPECT_EQ(handler.position(), 6 + returned);
    EXPECT_LE(returned, qint64(64) << 20);
    EXPECT_EQ(lines.at(0), QString(int(lines.at(0).size()), QChar(0)));
    EXPECT_TRUE(changed.wait(5000));
}

// A line longer than one request's part comes in pieces, each cut between two characters.
TEST_F(LogFollower, OverlongLineComesInPiecesOfWholeCharacters)
{
    append("");
    RyxLogHandler handler(path);
    // One byte first, so that the part read ends inside a two-byte character.
    const QString line = QStringLiteral("x") + QString::fromUtf8("\xc3\xa9").repeated(5 << 20) + QStringLiteral("!");
    append(line.toUtf8() + "\nnext\n");
    QStringList pieces;
    for (int i = 0; i < 20 && !pieces.contains(QStringLiteral("next")); ++i)
        pieces << handler.request();
    ASSERT_GE(pieces.size(), 3);
    EXPECT_EQ(pieces.takeLast(), QStringLiteral("next"));
    EXPECT_FALSE(pieces.join(QString()).contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(pieces.join(QString()) == line);
}

TEST_F(LogFollower, NonAsciiLineIsReturnedOnce)
{
    append("start\n");
    RyxLogHandler handler(path);
    append("Gr\xc3\xbc\xc3\x9f" "e, \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x99\x82\n");
    EXPECT_EQ(handler.request(), QStringList{QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e, \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x99\x82")});
    append("next\n");
    EXPECT_EQ(handler.request(), QStringList{QStringLiteral("next")});
}

TEST_F(LogFollower, LineWithoutItsEndWaitsForIt)
{
    append("");
    RyxLogHandler handler(path);
    append("half a li");
    EXPECT_EQ(handler.request(), QStringList());
    append("ne\n");
    EXPECT_EQ(handler.request(), QStringList{QStringLiteral("half a line")});
}

TEST_F(LogFollower, AnnouncesChanges)
{
    append("");
    RyxLogHandler handler(path);
    QSignalSpy changed(&handler, &RyxLogHandler::logChanged);
    append("one\n");
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(handler.request(), QStringList{QStringLiteral("one")});
}

TEST_F(LogFollower, RotatedFileIsStillWatchedAndReadFromItsStart)
{
    append("0123456789\n");
    RyxLogHandler handler(path);
    QSignalSpy changed(&handler, &RyxLogHandler::logChanged);
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".1")));
    ASSERT_TRUE(changed.wait(5000)); // the old file moved away
    changed.clear();
    append("new\n"); // created anew, shorter than the position
    ASSERT_TRUE(changed.wait(5000)); // the new file, seen in the folder
    EXPECT_EQ(handler.request(), QStringList{QStringLiteral("new")});
    changed.clear();
    append("grown past the old end\nthen more\n");
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(handler.request(), (QStringList{QStringLiteral("grown past the old end"), QStringLiteral("then more")}));
}

TEST_F(LogFollower, ShrunkFileIsReadFromItsStart)
{
    append("a long first line\n");
    RyxLogHandler handler(path);
    ASSERT_TRUE(QFile::resize(path, 5));
    EXPECT_EQ(handler.request(), QStringList());
    append("678901234567\nx\n");
    EXPECT_EQ(handler.request(), (QStringList{QStringLiteral("a lon678901234567"), QStringLiteral("x")}));
}

namespace {

// GNU tail -F on the same file from its first line: what it prints, and what it says on its
// error output.
struct TailFollow {
    QProcess tail;
    QByteArray out;
    QByteArray err;

    explicit TailFollow(const QString &path)
    {
        tail.start(QStringLiteral("tail"), {QStringLiteral("-F"), QStringLiteral("-n"), QStringLiteral("+1"), path});
        tail.waitForStarted();
    }
    ~TailFollow()
    {
        tail.kill();
        tail.waitForFinished();
    }
    // Waits until the output (or the error output) holds the text.
    bool waitFor(const QByteArray &text, bool onErr = false)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            out += tail.readAllStandardOutput();
            err += tail.readAllStandardError();
            if ((onErr ? err : out).contains(text))
                return true;
            if (timer.elapsed() > 20000 || tail.state() != QProcess::Running)
                return false;
            tail.waitForReadyRead(100);
        }
    }
};

// Every request until one returns nothing.
QStringList drain(RyxLogHandler &handler)
{
    QStringList lines;
    for (int i = 0; i < 10; ++i) {
        const QStringList got = handler.request();
        if (got.isEmpty())
            break;
        lines << got;
    }
    return lines;
}

} // namespace

// The three ways logs are rotated. Every line written after the rotation is handed over once
// and whole, as tail -F prints it; when the old file lives on (renamed or deleted while
// held), the line it took before the rotation comes first.
TEST_F(LogFollower, RotationsHandOverEveryNewLineOnceAndWhole)
{
    const struct {
        const char *name;
        std::function<void(const QString &)> rotate;
        QByteArray tailSays;
        bool oldFileKept;
    } rotations[] = {
        {"rename and create",
         [](const QString &p) {
             ASSERT_TRUE(QFile::rename(p, p + QStringLiteral(".1")));
             QFile(p).open(QIODevice::WriteOnly);
         },
         "following new file", true},
        {"copytruncate",
         [](const QString &p) {
             ASSERT_TRUE(QFile::copy(p, p + QStringLiteral(".1")));
             ASSERT_TRUE(QFile::resize(p, 0));
         },
         "file truncated", false},
        {"delete and create",
         [](const QString &p) {
             ASSERT_TRUE(QFile::remove(p));
             QFile(p).open(QIODevice::WriteOnly);
         },
         "following new file", true},
    };
    // Longer together than the old position, so that no offset of the old file fits them.
    const QStringList after{QStringLiteral("first line of the new file"), QStringLiteral("second line of the new file"),
                            QStringLiteral("third line, \xc3\xa9t\xc3\xa9")};
    for (const auto &r : rotations) {
        TempDir dir;
        path = dir.filePath(QStringLiteral("app.log"));
        append("written before the follower\n");
        RyxLogHandler handler(path);
        TailFollow tail(path);
        ASSERT_TRUE(tail.waitFor("written before the follower\n")) << r.name << tail.err.constData();
        append("old 1\n");
        ASSERT_TRUE(tail.waitFor("old 1\n")) << r.name << tail.err.constData();
        EXPECT_EQ(handler.request(), QStringList{QStringLiteral("old 1")}) << r.name;
        append("old 2\n"); // not yet requested when the file rotates
        ASSERT_TRUE(tail.waitFor("old 2\n")) << r.name;
        LogCapture log;
        r.rotate(path);
        ASSERT_TRUE(tail.waitFor(r.tailSays, true)) << r.name << tail.err.constData();
        append(after.join(QLatin1Char('\n')).toUtf8() + '\n');
        ASSERT_TRUE(tail.waitFor(after.last().toUtf8() + '\n')) << r.name;

        const QStringList tailLines = QString::fromUtf8(tail.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(tailLines, QStringList({QStringLiteral("written before the follower"), QStringLiteral("old 1"), QStringLiteral("old 2")}) + after) << r.name;
        const QStringList expected = (r.oldFileKept ? QStringList{QStringLiteral("old 2")} : QStringList()) + after;
        EXPECT_EQ(drain(handler), expected) << r.name;
        EXPECT_EQ(log.lines(QStringLiteral("INF")).filter(QStringLiteral("from its start")).size(), 1) << r.name;
        append("later\n");
        EXPECT_EQ(handler.request(), QStringList{QStringLiteral("later")}) << r.name;
    }
}

// A line as long as the request's bound comes in one piece; its line end, alone in the next
// request, ends it and is no empty line, and a "\r" cut off from its "\n" is no content.
TEST_F(LogFollower, LineOfTheRequestBoundGainsNoEmptyLine)
{
    const int bound = 4 * 1024 * 1024;
    const struct {
        const char *name;
        int length;
        QByteArray end;
    } cases[] = {
        {"4 MiB and LF", bound, "\n"},
        {"4 MiB and CRLF", bound, "\r\n"},
        {"CR at the bound, LF after it", bound - 1, "\r\n"},
        {"8 MiB and LF", 2 * bound, "\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        path = dir.filePath(QStringLiteral("app.log"));
        append("");
        RyxLogHandler handler(path);
        const QByteArray line(c.length, 'a');
        append(line + c.end + "next\n");
        QStringList got = drain(handler);
        ASSERT_FALSE(got.isEmpty()) << c.name;
        EXPECT_EQ(got.takeLast(), QStringLiteral("next")) << c.name;
        EXPECT_FALSE(got.contains(QString())) << c.name << " " << got.size() << " texts";
        EXPECT_TRUE(got.join(QString()) == QString::fromLatin1(line)) << c.name;
        EXPECT_EQ(handler.position(), QFile(path).size()) << c.name;
    }
}

TEST_F(LogFollower, MissingFileWarnsOnEveryRequest)
{
    LogCapture log;
    RyxLogHandler handler(path);
    const QString warning = QStringLiteral("[WRN] [] Failed to open file  \"%1\"").arg(path);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).count(warning), 1);
    EXPECT_EQ(handler.request(), QStringList());
    EXPECT_EQ(handler.request(), QStringList());
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).count(warning), 3);
}

// A FIFO in the file's place is not waited on (no writer ever comes): it is no file to follow.
TEST_F(LogFollower, FifoAtThePathIsNotWaitedOn)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    LogCapture log;
    RyxLogHandler handler(path);
    EXPECT_EQ(handler.request(), QStringList());
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("Failed to open file")).size(), 2);
}
