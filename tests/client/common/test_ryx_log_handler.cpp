// Log follower on a real file appended by the test: new lines only, once each, rotation.
#include "RyxLogHandler.h"
#include "log_capture.h"
#include "qt_print.h"
#include "temp_dir.h"

#include <QFile>
#include <QSignalSpy>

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

TEST_F(LogFollower, RotatedFileIsStillWatched)
{
    append("0123456789\n");
    RyxLogHandler handler(path);
    QSignalSpy changed(&handler, &RyxLogHandler::logChanged);
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".1")));
    ASSERT_TRUE(changed.wait(5000)); // the old file moved away
    changed.clear();
    append("new\n"); // created anew, shorter than the position
    ASSERT_TRUE(changed.wait(5000)); // the new file, seen in the folder
    EXPECT_EQ(handler.request(), QStringList());
    changed.clear();
    append("grown past the old end\nthen more\n");
    ASSERT_TRUE(changed.wait(5000));
    // Reading resumes at the old position, byte 11 of the new file.
    EXPECT_EQ(handler.request(), (QStringList{QStringLiteral("ast the old end"), QStringLiteral("then more")}));
}

TEST_F(LogFollower, ShrunkFileYieldsNothingUntilItGrowsBack)
{
    append("a long first line\n");
    RyxLogHandler handler(path);
    ASSERT_TRUE(QFile::resize(path, 5));
    EXPECT_EQ(handler.request(), QStringList());
    append("678901234567\nx\n"); // the old position 18 is where "x" starts
    EXPECT_EQ(handler.request(), QStringList{QStringLiteral("x")});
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
