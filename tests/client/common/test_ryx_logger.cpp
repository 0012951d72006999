// Application logger: Qt messages as runtime lines, file names, index, cleaning, day change.
#include "RyxLogger.h"
#include "log_capture.h"
#include "ryx_common.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using ryx_test::LogCapture;
using ryx_test::StdoutCapture;
using ryx_test::TempDir;

namespace {

// This fixed day is where the names spelled out in the tests come from: 14 December 2026 turns
// into "14-12-2026", as in TovmirUpdate_14-12-2026.log.
const QDateTime kFixedNow(QDate(2026, 12, 14), QTime(15, 7, 9));

// A logger whose folder is a temporary one and whose clock can be moved.
struct LoggerFixture : testing::Test {
    TempDir dir;
    // The lambda given to setClock() reads this member at each call, so assigning to it moves the
    // logger's day without installing a new clock.
    QDateTime clock = kFixedNow;

    // Folder and clock are static state of RyxLogger. They have to be in place before a test
    // constructs a logger, because the constructor already picks its file from them.
    void SetUp() override
    {
        RyxLogger::setFolderOverride(dir.path());
        RyxLogger::setClock([this] { return clock; });
    }
    // The clock lambda holds a pointer to this fixture, so it is taken out while the fixture still
    // exists; a logger call in a later test would otherwise run into a destroyed object.
    void TearDown() override
    {
        RyxLogger::setClock(nullptr);
        RyxLogger::setFolderOverride(QString());
        ryx_common_deinit();
    }
    QByteArray readLog(const QString &name) const { return dir.read(name); }
    // Creates an empty file and extends it by resizing, so a "100 MiB" log takes hardly any disk
    // space. The date goes to touch -d as text, such as "49 hours ago", and is set last because
    // resizing renews the modification time. A failed ASSERT leaves only this helper, not the test
    // that called it.
    void makeFile(const QString &name, qint64 size, const QString &touchDate = QString()) const
    {
        const QString path = dir.write(name, QByteArray());
        ASSERT_TRUE(QFile::resize(path, size)); // sparse
        if (!touchDate.isEmpty()) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), touchDate, path}), 0);
        }
    }
};

// Sends one message through writeMessage() and returns the last captured line, or an empty string
// if nothing was captured. QMessageLogContext keeps the file pointer without copying the text, so
// the name must outlive the call.
QString write(QtMsgType type, const char *file, int line, const QString &text)
{
    LogCapture log;
    QMessageLogContext context(file, line, nullptr, nullptr);
    RyxLogger::writeMessage(type, context, text);
    const QStringList lines = log.lines();
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

TEST(RyxLoggerMessage, LevelMapAndModuleTags)
{
    struct Row {
        QtMsgType type;
        const char *file;
        int line;
        const char *expected;
    } rows[] = {
        {QtDebugMsg, nullptr, 0, "[DBG] [] m"},
        {QtInfoMsg, nullptr, 0, "[INF] [] m"},
        {QtWarningMsg, nullptr, 0, "[WRN] [] m"},
        {QtCriticalMsg, nullptr, 0, "[ERR] [] m"},
        {QtInfoMsg, "src/ui/main.cpp", 53, "[INF] [main:53] m"},
        {QtInfoMsg, "makefile", 7, "[INF] [makefile:7] m"},
        {QtInfoMsg, "/a/b.c/archive.tar.gz", 2, "[INF] [archive.tar:2] m"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(write(row.type, row.file, row.line, QStringLiteral("m")), QLatin1String(row.expected));
}

TEST(RyxLoggerMessage, OverlongFileNameKeepsLineNumberWithin127)
{
    const std::string name = std::string(300, 'n') + ".cpp";
    const QString line = write(QtInfoMsg, name.c_str(), 12345, QStringLiteral("m"));
    // The tag holds at most 127 characters, and the name gives way to the number: ":12345" takes
    // 6, which leaves 121 of the 300 letters.
    const QString expected = QStringLiteral("[INF] [") + QString(127 - 6, QLatin1Char('n')) + QStringLiteral(":12345] m");
    EXPECT_EQ(line, expected);
}

TEST(RyxLoggerMessage, FormatCharactersAreWrittenLiterally)
{
    // Message text must pass through as data. Used as a printf format, "%s" and "%n" would fetch
    // arguments that nobody passed, and "%%" would shrink to one sign.
    EXPECT_EQ(write(QtInfoMsg, nullptr, 0, QStringLiteral("%s%s %n %%")), QStringLiteral("[INF] [] %s%s %n %%"));
    EXPECT_EQ(write(QtWarningMsg, nullptr, 0, QString::fromUtf8("héllo")), QString::fromUtf8("[WRN] [] héllo"));
}

TEST_F(LoggerFixture, HelloLineInFileAndColouredOnStdout)
{
    StdoutCapture out;
    // Console output is switched on before the logger is constructed, because the "App: ..." line
    // checked below is written before the log file is open.
    ryx_log_set_external_output(RYX_LOG_TO_STDOUT, nullptr);
    RyxLogger logger(QCoreApplication::instance(), QStringLiteral("Update"), 10, TypeLogCleaning::AgeOnly);
    qInfo() << "hello";
    ryx_log_set_external_output(RYX_LOG_TO_NONE, nullptr);

    const QString name = QStringLiteral("TovmirUpdate_14-12-2026.log");
    EXPECT_EQ(RyxLogger::m_pathToFile, dir.filePath(name));
    // The file ends with a newline, so split() leaves an empty last element and the last real line
    // is the one before it. The size check keeps that index from going below zero.
    const QList<QByteArray> lines = readLog(name).split('\n');
    ASSERT_GE(lines.size(), 2);
    const QByteArray last = lines[lines.size() - 2];
    // Real local time of the line, in the C locale.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d/\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d\\] \\[INF\\] \\[\\] hello$"))
                    .match(QString::fromLatin1(last))
                    .hasMatch())
        << last.constData();
    // The console gets the same line as the file, with a terminal colour sequence in front of it.
    EXPECT_TRUE(out.text().contains("\x1b[1;32;40m" + last + "\n"));
    // The lines before the file opened reached the console only.
    EXPECT_TRUE(out.text().contains("[DBG] [] \"App: Tovmir 8.0-16 Update\"\n"));
    EXPECT_FALSE(readLog(name).contains("App: Tovmir"));
    EXPECT_FALSE(readLog(name).contains("setLogFile: "));
}

TEST_F(LoggerFixture, FileNamesOfBothModes)
{
    RyxLogger::setFolderOverride(QString());
    EXPECT_EQ(RyxLogger::defaultLogPath(QStringLiteral("Tovmir")), QStringLiteral("/var/log/tovmir"));
    EXPECT_EQ(RyxLogger::currentLogFileName(QStringLiteral("Tovmir"), QStringLiteral("Update")),
              QStringLiteral("TovmirUpdate_14-12-2026.log"));
    EXPECT_EQ(RyxLogger::currentLogFilePath(QStringLiteral("Tovmir"), QStringLiteral("Update")),
              QStringLiteral("/var/log/tovmir/TovmirUpdate_14-12-2026.log"));

    // The override returns before the logger is constructed, which would otherwise work in
    // /var/log/tovmir. The existing file number 2 holds just 10 bytes, so the service goes on with
    // it instead of starting number 3.
    RyxLogger::setFolderOverride(dir.path());
    makeFile(QStringLiteral("TovmirService_14-12-2026(2).log"), 10);
    RyxLogger logger(nullptr, QStringLiteral("Service"), 10, TypeLogCleaning::AgeAndSize);
    EXPECT_EQ(RyxLogger::currentLogFileName(QStringLiteral("Tovmir"), QStringLiteral("Service")),
              QStringLiteral("TovmirService_14-12-2026(2).log"));
    EXPECT_EQ(RyxLogger::m_pathToFile, dir.filePath(QStringLiteral("TovmirService_14-12-2026(2).log")));
}

// The limit is 52428800 bytes, 50 * 1048576. One byte less keeps number 3 in use, while reaching
// the limit exactly moves on to 4. The lower number 0 has room but is not gone back to, and number
// 9 belongs to the other application and does not count.
TEST_F(LoggerFixture, IndexFollowsHighestNumberAndFullFile)
{
    struct Row {
        qint64 sizeOfThird;
        int expected;
    } rows[] = {{10, 3}, {52428799, 3}, {52428800, 4}};
    for (const Row &row : rows) {
        ryx_test::LogCapture elsewhere; // the previous row's file takes no more lines
        makeFile(QStringLiteral("TovmirService_14-12-2026(0).log"), 100);
        makeFile(QStringLiteral("TovmirService_14-12-2026(3).log"), row.sizeOfThird);
        makeFile(QStringLiteral("TovmirUpdate_14-12-2026(9).log"), 100); // another application's
        RyxLogger logger(nullptr, QStringLiteral("Service"), 10, TypeLogCleaning::AgeAndSize);
        EXPECT_EQ(logger.currentIndex(), row.expected) << row.sizeOfThird;
    }
}

TEST_F(LoggerFixture, ClearOldLogsRemovesOnlyOldRegularFiles)
{
    // touch reckons "49 hours ago" from the system clock, so the logger's clock has to show the
    // real time as well. The files at 47 and 49 hours lie on either side of a two-day limit, which
    // goes by modification time.
    clock = QDateTime::currentDateTime();
    makeFile(QStringLiteral("TovmirUpdate_13-12-2026.log"), 1, QStringLiteral("47 hours ago"));
    makeFile(QStringLiteral("TovmirUpdate_12-12-2026.log"), 1, QStringLiteral("49 hours ago"));
    makeFile(QStringLiteral("TovmirService_12-12-2026(3).log"), 1, QStringLiteral("49 hours ago"));
    // The folder may be anyone's (TOVMIR_LOG_DIR): files not named as our logs stay.
    const QStringList foreign{QStringLiteral("old.log"), QStringLiteral("report.odt"),
                              QStringLiteral("TovmirUpdate_12-12-2026.log.bak"), QStringLiteral("xTovmirUpdate_12-12-2026.log")};
    for (const QString &name : foreign)
        makeFile(name, 1, QStringLiteral("49 hours ago"));
    TempDir outside;
    const QString target = outside.write(QStringLiteral("target.log"), "keep");
    ASSERT_EQ(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("49 hours ago"), target}), 0);
    // The link leads to a 49-hour-old file outside the folder. Cleaning must remove neither the
    // link nor, through it, the target.
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral("link.log"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("oldfolder")));
    ASSERT_EQ(QProcess::execute(QStringLiteral("touch"),
                                {QStringLiteral("-d"), QStringLiteral("49 hours ago"), dir.filePath(QStringLiteral("oldfolder"))}),
              0);

    // No logger is constructed here, so the static folder that clearOldLogs() works on is set by
    // hand.
    RyxLogger::m_pathToLog = dir.path();
    RyxLogger::clearOldLogs();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("TovmirUpdate_13-12-2026.log"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("TovmirUpdate_12-12-2026.log"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("TovmirService_12-12-2026(3).log"))));
    for (const QString &name : foreign)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("link.log"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("oldfolder"))).isDir());
}

TEST_F(LoggerFixture, ClearOldLogsWarnsOnMissingFolder)
{
    LogCapture log;
    RyxLogger::m_pathToLog = dir.filePath(QStringLiteral("missing"));
    RyxLogger::clearOldLogs();
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[WRN] [] The directory does not exist")});
}

TEST_F(LoggerFixture, ServiceLogsAreCappedAt500MiB)
{
    clock = QDateTime::currentDateTime();
    // The ages run from 30 hours for old0 down to 25 for old5, all too young for the age rule, so
    // a removal here comes from the size cap. Six files make 600 MiB; without old0 the other five
    // make 500.
    const qint64 mib = 1048576;
    // Six 100 MiB service files (sparse), oldest first.
    for (int i = 0; i < 6; i++)
        makeFile(QStringLiteral("TovmirService_old%1.log").arg(i), 100 * mib, QStringLiteral("%1 hours ago").arg(30 - i));
    // At 40 hours this is the oldest file of all. It stays because the service's cap neither
    // counts nor removes another application's logs.
    makeFile(QStringLiteral("TovmirUpdate_other.log"), 100 * mib, QStringLiteral("40 hours ago"));
    RyxLogger logger(nullptr, QStringLiteral("Service"), 10, TypeLogCleaning::AgeAndSize);
    logger.updateLogFilesInfo();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("TovmirService_old0.log"))));
    for (int i = 1; i < 6; i++)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("TovmirService_old%1.log").arg(i)))) << i;
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("TovmirUpdate_other.log"))));
}

TEST_F(LoggerFixture, SizeCheckStartsNextNumberedFile)
{
    RyxLogger logger(nullptr, QStringLiteral("Service"), 10, TypeLogCleaning::AgeAndSize);
    ASSERT_EQ(logger.currentLogName(), QStringLiteral("TovmirService_14-12-2026(0).log"));
    // The file is grown from outside to one byte above 50 MiB, and the check is then called
    // directly. It has to move both the logger's current name and the static path from number 0 to
    // 1.
    ASSERT_TRUE(QFile::resize(dir.filePath(logger.currentLogName()), 52428801));
    logger.updateLogFilesInfo();
    EXPECT_EQ(logger.currentLogName(), QStringLiteral("TovmirService_14-12-2026(1).log"));
    EXPECT_EQ(RyxLogger::m_pathToFile, dir.filePath(QStringLiteral("TovmirService_14-12-2026(1).log")));
}

TEST_F(LoggerFixture, DayChangeSwitchesOnceADay)
{
    RyxLogger logger(nullptr, QStringLiteral("Update"), 10, TypeLogCleaning::AgeOnly);
    {
        // The scope ends the capture before the clock moves, so that the line logged after the
        // switch lands in the new day's file and not in the capture's.
        LogCapture log; // capture moves the runtime logger to its own file
        logger.updateLogFiles();
        logger.updateLogFiles();
        EXPECT_EQ(log.lines(QStringLiteral("DBG")),
                  QStringList({QStringLiteral("[DBG] [] [RyxLogger::updateLogFiles] Same name of log file"),
                               QStringLiteral("[DBG] [] [RyxLogger::updateLogFiles] Same name of log file")}));
    }
    // One day later the name changes from 14-12-2026 to 15-12-2026, which is what makes
    // updateLogFiles() switch; with an equal name it just wrote the debug line above.
    clock = kFixedNow.addDays(1);
    logger.updateLogFiles();
    EXPECT_EQ(RyxLogger::m_pathToFile, dir.filePath(QStringLiteral("TovmirUpdate_15-12-2026.log")));
    qInfo() << "next day";
    EXPECT_TRUE(readLog(QStringLiteral("TovmirUpdate_15-12-2026.log")).contains("[INF] [] next day\n"));
    EXPECT_FALSE(readLog(QStringLiteral("TovmirUpdate_14-12-2026.log")).contains("next day"));
}

TEST_F(LoggerFixture, CreatesMissingFolderWithMode0755AndFile0644)
{
    const QString nested = dir.filePath(QStringLiteral("a/b/tovmir"));
    RyxLogger::setFolderOverride(nested);
    // With the umask cleared, the modes found below are those the logger asked for. A usual umask
    // of 022 would turn a requested 0777 into 0755 and hide the difference. The umask belongs to
    // the whole process, so it is put back right after the construction.
    const mode_t old = ::umask(0);
    RyxLogger logger(nullptr, QStringLiteral("Update"), 10, TypeLogCleaning::AgeOnly);
    ::umask(old);
    struct stat folder, file;
    ASSERT_EQ(::stat(QFile::encodeName(nested).constData(), &folder), 0);
    ASSERT_EQ(::stat(QFile::encodeName(RyxLogger::m_pathToFile).constData(), &file), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    EXPECT_EQ(file.st_mode & 07777, 0644u);
}

// While another thread logs without pause, switching files never reopens the file being
// left: the open file is unlinked before each switch and must not come back.
TEST_F(LoggerFixture, FileSwitchNeverReopensTheOldFile)
{
    RyxLogger logger(nullptr, QStringLiteral("Update"), 10, TypeLogCleaning::AgeOnly);
    const QString names[2] = {QStringLiteral("TovmirUpdate_a.log"), QStringLiteral("TovmirUpdate_b.log")};
    logger.setLogFile(names[0]);
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        while (!stop)
            _log_it(nullptr, 0, "busy", RYX_LOG_INFO, "a line from another thread");
    });
    // Failures are counted instead of asserted inside the loop: an ASSERT would return while the
    // thread is still joinable, and destroying such a std::thread ends the program.
    int reopened = 0;
    for (int i = 0; i < 300; i++) {
        // Round 0 leaves file a for b, round 1 leaves b for a, and so on, starting from the
        // setLogFile() call above that opened a.
        const QString left = dir.filePath(names[i % 2]);
        // Removing an open file takes away its name while the open descriptor stays usable. If the
        // name exists again after the switch, something has opened the old path anew.
        QFile::remove(left);
        logger.setLogFile(names[(i + 1) % 2]);
        if (QFileInfo::exists(left))
            reopened++;
    }
    // The thread uses the local flag and the runtime logger, so it is joined before the flag goes
    // out of scope and before TearDown() shuts the runtime down.
    stop = true;
    writer.join();
    EXPECT_EQ(reopened, 0);
}
