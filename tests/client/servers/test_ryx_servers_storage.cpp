// User server storage: file format, result codes, loading, and rewrites that keep the old file.
#include "RyxServersLocalStorage.h"
#include "log_capture.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::TempDir;

namespace {

// Tests the JSON store of user servers against real files, checking result codes, the changed
// signal and what is left on disk. The fixture points XDG_DATA_HOME at a temporary folder before a
// storage object is created, because the storage loads its file on construction. Files are
// prepared with writeFile() and inspected with readFile() or with a separate Python parser, so the
// format is not judged by the code that wrote it. The last test runs the rewrite in a child
// process, where it can fail or crash without taking the test program along.
const QString kFile = QStringLiteral("servers.json");

// A data folder of its own for each test.
class StorageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
    }
    // A variable that was unset comes back as an empty one, which the XDG rules treat as unset.
    void TearDown() override { qputenv("XDG_DATA_HOME", m_saved); }

    QString dataFile() const
    {
        // The path is worked out anew on each call, so it follows tests that change XDG_DATA_HOME
        // halfway.
        return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(kFile);
    }
    void writeFile(const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(dataFile()).absolutePath());
        QFile file(dataFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readFile() const
    {
        QFile file(dataFile());
        // A file that cannot be opened reads as empty, the same as a file without contents.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Python's reading of the file: one "address port name" line per element; with allKeys,
    // each element must have exactly the seven keys of a written record.
    QStringList pythonView(bool allKeys = false) const
    {
        QProcess python;
        // The assert in the script makes Python exit with a nonzero code when a record has missing
        // or extra keys, and the exit code check below turns that into a test failure with
        // Python's message.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import json,sys\nfor s in json.load(open(sys.argv[1])):\n"
                                     "    assert sys.argv[2] == '0' or sorted(s) == ['Address','Address6',"
                                     "'Location','Name','OrderHash','Port','State'], s\n"
                                     "    print(s['Address'], s['Port'], s['Name'])"),
                      dataFile(), allKeys ? QStringLiteral("1") : QStringLiteral("0")});
        python.waitForFinished(30000);
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
        return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TempDir m_home;
    QByteArray m_saved;
};

RyxServerInfo server(const QString &address, const QString &name = QStringLiteral("Europe.Test"))
{
    return RyxServerInfo(QStringLiteral("DE"), name, address, 1194);
}

} // namespace

TEST_F(StorageTest, AdditionsAreWrittenAsAnIndentedArrayAndLoadAgain)
{
    {
        // The inner scope destroys this storage before the file is checked, so the second storage
        // can only know what reached the disk.
        RyxServersLocalStorage storage(nullptr, kFile);
        QSignalSpy changed(&storage, &RyxServersLocalStorage::changed);
        EXPECT_EQ(storage.filePath(), dataFile());
        EXPECT_EQ(storage.addServer(server("192.0.2.1", "Europe.One")), 0);
        EXPECT_EQ(storage.addServer(server("192.0.2.2", "Asia.Two")), 0);
        EXPECT_EQ(changed.count(), 2);
    }
    EXPECT_EQ(pythonView(true), (QStringList{"192.0.2.1 1194 Europe.One", "192.0.2.2 1194 Asia.Two"}));
    EXPECT_TRUE(readFile().startsWith("[\n    {\n"));

    LogCapture log;
    RyxServersLocalStorage again(nullptr, kFile);
    EXPECT_TRUE(log.contains("[DBG] [] Loaded 2 servers"));
    ASSERT_EQ(again.servers().size(), 2);
    // The name differs from the stored one on purpose: it plays no part in deciding whether two
    // servers are equal.
    EXPECT_TRUE(again.isServerExists(server("192.0.2.2", "any name")));
}

TEST_F(StorageTest, AnEqualServerIsNotAddedTwice)
{
    RyxServersLocalStorage storage(nullptr, kFile);
    ASSERT_EQ(storage.addServer(server("192.0.2.1")), 0);
    const QByteArray before = readFile();
    QSignalSpy changed(&storage, &RyxServersLocalStorage::changed);
    LogCapture log;
    // Code 21 reports the duplicate. The file must stay byte for byte the same and no signal may
    // be sent, even though the new name differs.
    EXPECT_EQ(storage.addServer(server("192.0.2.1", "Other.Name")), 21);
    EXPECT_EQ(readFile(), before);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_GE(log.indexOf("already exists"), 0);
}

TEST_F(StorageTest, LoadingReportsWhatIsWrongWithTheFile)
{
    // The two flags in the parse warning separate the failures: valid JSON that is not an array
    // gives "false false", text that is not JSON gives "true false". The spelling of the messages
    // has to match the logged text exactly.
    const struct {
        const char *contents;
        const char *line;
        int servers;
    } cases[] = {
        {"[]", "[DBG] [] Loaded 0 servers", 0},
        {R"({"Address":"192.0.2.1"})", "[WRN] [] Erorr parse Serves list file to JSON false false", 0},
        {"not json", "[WRN] [] Erorr parse Serves list file to JSON true false", 0},
        {"", "[WRN] [] Serves list file is empty", 0},
        {R"([{"Address":"192.0.2.1","Name":"Europe.One","Port":1194}])", "[DBG] [] Loaded 1 server", 1},
        {R"([{"Address":"192.0.2.1","Name":"NoDot","Port":1194}])", "[ERR] [] Error parse servers list to storage", 0},
    };
    for (const auto &c : cases) {
        // The file must be in place before the storage is built, since the constructor does the
        // loading and logs the outcome.
        writeFile(c.contents);
        LogCapture log;
        RyxServersLocalStorage storage(nullptr, kFile);
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.line))) << c.contents << "\n"
                                                               << log.lines().join('\n').toStdString();
        EXPECT_EQ(storage.servers().size(), c.servers) << c.contents;
    }
}

TEST_F(StorageTest, AServerWithoutADotStaysInTheFileButIsNotStored)
{
    // Loading rejects the name without a dot but keeps the other entry. The rejected one is
    // unknown to lookups and cannot be removed (code 11), yet a later addition must carry it
    // along, in its old position, instead of dropping user data.
    writeFile(R"([{"Address":"192.0.2.9","Name":"NoDot","Port":1194},
                  {"Address":"192.0.2.1","Name":"Europe.One","Port":1194}])");
    RyxServersLocalStorage storage(nullptr, kFile);
    EXPECT_FALSE(storage.isServerExists(server("192.0.2.9")));
    EXPECT_EQ(storage.removeServer(server("192.0.2.9")), 11);
    EXPECT_EQ(storage.addServer(server("192.0.2.3")), 0);
    EXPECT_EQ(pythonView(), (QStringList{"192.0.2.9 1194 NoDot", "192.0.2.1 1194 Europe.One",
                                         "192.0.2.3 1194 Europe.Test"}));
}

TEST_F(StorageTest, EditReplacesTheOldEntry)
{
    RyxServersLocalStorage storage(nullptr, kFile);
    ASSERT_EQ(storage.addServer(server("192.0.2.1")), 0);
    QSignalSpy changed(&storage, &RyxServersLocalStorage::changed);
    EXPECT_EQ(storage.editServer(server("192.0.2.1"), server("198.51.100.5", "Asia.New")), 0);
    EXPECT_EQ(pythonView(), (QStringList{"198.51.100.5 1194 Asia.New"}));
    EXPECT_EQ(changed.count(), 3); // removal, addition, and the edit itself

    LogCapture log;
    // The old server is gone after the first edit, so this one returns 31 and must not add the
    // replacement either.
    EXPECT_EQ(storage.editServer(server("192.0.2.1"), server("198.51.100.6")), 31);
    EXPECT_TRUE(log.contains("[ERR] [] Server for edit not found"));
    EXPECT_EQ(pythonView(), (QStringList{"198.51.100.5 1194 Asia.New"}));
}

TEST_F(StorageTest, RemoveByAddressMatchesOnlyServersWithoutIpv6)
{
    RyxServersLocalStorage storage(nullptr, kFile);
    RyxServerInfo dual = server("192.0.2.1");
    dual.setAddress6(QStringLiteral("2001:db8::1"));
    ASSERT_EQ(storage.addServer(dual), 0);
    ASSERT_EQ(storage.addServer(server("192.0.2.2")), 0);

    // The call passes only an IPv4 address and a port, which do not equal a record that also has
    // an IPv6 address. Such a server has to be removed with its full record, as done below.
    EXPECT_EQ(storage.removeServer(QStringLiteral("192.0.2.1"), 1194), 11);
    QSignalSpy changed(&storage, &RyxServersLocalStorage::changed);
    EXPECT_EQ(storage.removeServer(QStringLiteral("192.0.2.2"), 1194), 0);
    // One removal by address and port signals twice, so listeners must cope with repeated
    // notifications.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(storage.removeServer(dual), 0);
    EXPECT_EQ(pythonView(), QStringList());
    // Removing the last server leaves an empty array in the file, which still loads as a valid
    // list.
    EXPECT_EQ(readFile().trimmed(), "[\n]");
}

TEST_F(StorageTest, MissingFoldersAreCreated)
{
    // None of these three levels exists yet, so the storage has to create the whole chain before
    // it can write.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("a/b/c"))));
    RyxServersLocalStorage storage(nullptr, kFile);
    EXPECT_EQ(storage.addServer(server("192.0.2.1")), 0);
    EXPECT_TRUE(QFile::exists(dataFile()));
}

TEST_F(StorageTest, WithoutADataFolderEveryWriteFailsToOpen)
{
    // A regular file stands where a parent folder is needed, so creating the data folder must
    // fail, whatever rights the user running the test has.
    const QString plain = m_home.write(QStringLiteral("plain-file"), "x");
    qputenv("XDG_DATA_HOME", QFile::encodeName(plain + QStringLiteral("/below")));
    LogCapture log;
    RyxServersLocalStorage storage(nullptr, kFile);
    EXPECT_TRUE(log.contains("[ERR] [] Can't create DataLocation dir"));
    EXPECT_EQ(storage.filePath(), QString());
    EXPECT_EQ(storage.addServer(server("192.0.2.1")), 1);
    // A second server gets the same code again: the failure is reported for each attempt. Removal
    // has its own code for it, 12.
    EXPECT_EQ(storage.addServer(server("192.0.2.2")), 1);
    EXPECT_EQ(storage.removeServer(server("192.0.2.1")), 12);
}

// The rewrite runs in a child whose file size limit is below the new file's size.
TEST_F(StorageTest, AWriteFailingMidwayKeepsTheOldFileWhole)
{
    const QString childFile = m_home.filePath(QStringLiteral("storage-child/") + kFile);
    // Each of the 20 generated lines has at least 67 bytes, so the old file exceeds 1340 bytes,
    // well above the 1000 handed to the child. A rewrite that keeps these entries cannot fit.
    QByteArray old = "[\n";
    for (int i = 1; i <= 20; i++)
        old += QStringLiteral("    {\"Address\": \"192.0.2.%1\", \"Name\": \"Europe.Old%1\", \"Port\": 1194},\n")
                   .arg(i)
                   .toUtf8();
    old += "    {\"Address\": \"192.0.2.99\", \"Name\": \"Europe.Last\", \"Port\": 1194}\n]\n";

    for (const char *mode : {"ignore", "die"}) {
        // The old file is written again for each mode, so the second run does not depend on what
        // the first one left.
        m_home.write(QStringLiteral("storage-child/") + kFile, old);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(RYX_STORAGE_CHILD), {kFile, QStringLiteral("1000"), QLatin1String(mode)});
        ASSERT_TRUE(child.waitForFinished(60000)) << mode;
        // In one mode the child outlives the failed write and prints the result code; in the other
        // it is killed during the rewrite and has no chance to clean up. The old file must survive
        // both.
        if (qstrcmp(mode, "ignore") == 0) {
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.readAllStandardOutput().trimmed(), "2"); // write failed
        } else {
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        }
        EXPECT_EQ(m_home.read(QStringLiteral("storage-child/") + kFile), old) << mode;
        EXPECT_TRUE(QFile::exists(childFile));
    }
}
