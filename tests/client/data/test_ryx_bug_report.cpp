// The bug-report package checked by outside readers (Python's zipfile, unzip -t), and the
// form data kept on the settings store.
#include "RyxBugReport.h"
#include "RyxDataLocal.h"
#include "RyxLogger.h"
#include "log_capture.h"
#include "qt_print.h"
#include "temp_dir.h"
#include "user_stage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>

#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using ryx_test::LogCapture;
using ryx_test::TempDir;

namespace {

// Runs a program; its standard output, or a null array when it fails.
QByteArray run(const QString &program, const QStringList &args)
{
    // The call blocks until the program has ended. Nothing is streamed, so the output is read in
    // one go afterwards.
    QProcess process;
    process.start(program, args);
    // A program that cannot be started, runs past 30 seconds, crashes or exits with a non-zero
    // code ends up here. A missing tool is therefore reported like a failed check.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    // A program that succeeds without printing gives an empty but non-null array, so that callers
    // can tell success from failure with isNull() alone.
    const QByteArray out = process.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// testzip() reads each member and returns the name of the first bad one, or None. A failed assert
// makes python3 exit non-zero, and run() then returns null. namelist() keeps duplicates, so two
// entries of one name show up in "names". Python sorts by code point, which puts digits and
// capitals before small letters: "TovmirService..." comes before "data.json". Bytes that are not
// UTF-8 are replaced, so a binary member cannot stop the script.
const char *const zipReader = R"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
out = {"names": sorted(z.namelist())}
out["data"] = json.loads(z.read("data.json").decode("utf-8"))
for n in z.namelist():
    out[n + ":size"] = len(z.read(n))
    out[n + ":text"] = z.read(n).decode("utf-8", "replace")
print(json.dumps(out))
)";

// Keeps the folder where packages are built apart from the one that holds inputs and results, so a
// test can demand that the first is empty after a report. SetUp points TMPDIR at the build folder,
// and TearDown undoes the process-wide changes, because the environment and the logger's path are
// shared by all tests in the program.
struct BugReportTest : testing::Test {
    TempDir tmp;   // the temporary folder the package is built in
    TempDir files; // logs and attachment
    // Read while the fixture is being constructed, which GoogleTest does before SetUp, so this is
    // the value from before the change.
    QByteArray savedTmp = qgetenv("TMPDIR");

    void SetUp() override
    {
        LogCapture::capturePath(); // fixed before TMPDIR moves
        // On Unix Qt looks up TMPDIR when asked for the temporary path, so setting it here steers
        // reports made later in the test.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("TMPDIR", savedTmp);
        // The path is static. If it were left set, a later test that sets no log of its own would
        // start with this test's file.
        RyxLogger::m_pathToFile.clear();
    }

    // The entry names as Python lists them (duplicates kept), the description, and for each
    // entry its size and text.
    QJsonObject openWithPython(const QByteArray &package)
    {
        // Written below "files" and not below "tmp", since some tests check after this call that
        // the temporary folder is empty.
        const QString path = files.write(QStringLiteral("out/report.zip"), package);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_FALSE(run(QStringLiteral("unzip"), {QStringLiteral("-t"), path}).isNull()) << "unzip -t failed";
        // If the script fails, the null output parses to a null document and gives an empty
        // object. The callers' comparisons of names then fail with a readable message.
        return QJsonDocument::fromJson(run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(zipReader), path}))
            .object();
    }
};

} // namespace

// Only the service log's path is handed over. The client log is written beside it under the same
// name with "GUI" in place of "Service", and the report is expected to find it from that.
TEST_F(BugReportTest, PackageHoldsDescriptionBothLogsAndAttachment)
{
    RyxLogger::m_pathToFile = files.write(QStringLiteral("TovmirService_2026_12_16.log"), "service line\n");
    files.write(QStringLiteral("TovmirGUI_2026_12_16.log"), "client line\n");
    // 1000 identical bytes compress well, so the size compared below has to be that of the
    // extracted member, not of its packed form.
    const QString attachment = files.write(QStringLiteral("screen.png"), QByteArray(1000, '\x7f'));
    RyxBugReport report;
    // Fatal on failure, since the remaining checks all read the package.
    ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("It stops"), QStringLiteral("user@example.test"), attachment,
                                              QStringLiteral("hash-1")));
    const QJsonObject zip = openWithPython(report.package());
    // The order is that of Python's sort, capitals first, and says nothing about the order of
    // entries in the archive.
    EXPECT_EQ(zip.value(QLatin1String("names")).toVariant().toStringList(),
              (QStringList{QStringLiteral("TovmirGUI_2026_12_16.log"), QStringLiteral("TovmirService_2026_12_16.log"),
                           QStringLiteral("data.json"), QStringLiteral("screen.png")}));
    EXPECT_EQ(zip.value(QLatin1String("screen.png:size")).toInt(), 1000);
    const QJsonObject data = zip.value(QLatin1String("data")).toObject();
    EXPECT_EQ(data.value(QLatin1String("version_app")).toString(), QStringLiteral("Tovmir 8.0-16"));
    EXPECT_EQ(data.value(QLatin1String("message")).toString(), QStringLiteral("It stops"));
    EXPECT_EQ(data.value(QLatin1String("contact_address")).toString(), QStringLiteral("user@example.test"));
    EXPECT_EQ(data.value(QLatin1String("pKeyHash")).toString(), QStringLiteral("hash-1"));
    EXPECT_EQ(data.value(QLatin1String("file_attached")).toString(), QStringLiteral("YES"));
    const QString os = data.value(QLatin1String("os")).toString();
    // Three checks pin the start, a middle part and the end of the string. The product text
    // between them is not compared. The leading space belongs to the expected value.
    EXPECT_TRUE(os.startsWith(QStringLiteral(" Kernel: ") + QSysInfo::kernelType() + QLatin1Char(' ') +
                              QSysInfo::kernelVersion() + QStringLiteral(" Product: ")))
        << os.toStdString();
    EXPECT_TRUE(os.contains(QStringLiteral(" Cpu architecture build: ") + QSysInfo::buildCpuArchitecture() +
                            QStringLiteral(" Current: ") + QSysInfo::currentCpuArchitecture()))
        << os.toStdString();
    EXPECT_TRUE(os.endsWith(QStringLiteral(" Machine host name: ") + QSysInfo::machineHostName())) << os.toStdString();
    // Nothing is left behind in the temporary folder.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(BugReportTest, MissingAttachmentAndLogsAreNotPacked)
{
    // The path is set but the file is never written, and there is no client log beside it either.
    // Missing logs must not make the report fail, so the call below still has to return true.
    RyxLogger::m_pathToFile = files.filePath(QStringLiteral("TovmirService_absent.log"));
    RyxBugReport report;
    ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("m"), QString(), files.filePath(QStringLiteral("none.png")),
                                              QString()));
    const QJsonObject zip = openWithPython(report.package());
    EXPECT_EQ(zip.value(QLatin1String("names")).toVariant().toStringList(), QStringList{QStringLiteral("data.json")});
    // data.json is packed even when it is the only member, and it records that the named
    // attachment did not get in.
    EXPECT_EQ(zip.value(QLatin1String("data")).toObject().value(QLatin1String("file_attached")).toString(),
              QStringLiteral("NO"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A member that cannot be read (here, to an ordinary user, a log of root's with mode 0600) is
// left out with a warning that names it; the rest is packed. The test runs again as nobody
// on files it lays out as root.
TEST_F(BugReportTest, UnreadableMemberIsLeftOutWithAWarningAndTheRestPacked)
{
    // The variable tells the two runs of this test apart. Without it the test is the outer run,
    // which lays out the files as root and starts a copy of the program. With it the test is the
    // inner run, and the value is the folder that was laid out.
    const QString stage = qEnvironmentVariable("RYX_BUG_REPORT_STAGE");
    if (!stage.isEmpty()) {
        // Root can read a file of mode 0600 whoever owns it, so the inner run would prove nothing
        // if the change of user had not taken effect.
        ASSERT_NE(::geteuid(), 0u);
        const QDir logs(stage + QStringLiteral("/logs"));
        RyxLogger::m_pathToFile = logs.filePath(QStringLiteral("TovmirService_2026_12_16.log"));
        LogCapture log;
        RyxBugReport report;
        ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("m"), QString(), logs.filePath(QStringLiteral("screen.png")),
                                                  QString()));
        const QJsonObject zip = openWithPython(report.package());
        // The service log is the one member absent here. The client log is still found, although
        // its name comes from that of a log that cannot be read.
        EXPECT_EQ(zip.value(QLatin1String("names")).toVariant().toStringList(),
                  (QStringList{QStringLiteral("TovmirGUI_2026_12_16.log"), QStringLiteral("data.json"),
                               QStringLiteral("screen.png")}));
        EXPECT_EQ(zip.value(QLatin1String("TovmirGUI_2026_12_16.log:text")).toString(), QStringLiteral("client line\n"));
        EXPECT_EQ(zip.value(QLatin1String("data")).toObject().value(QLatin1String("file_attached")).toString(),
                  QStringLiteral("YES"));
        const QStringList warnings = log.lines(QStringLiteral("WRN"));
        // Both filters must match the same line: it has to name the file and say that it cannot be
        // read. Exactly one such line is accepted, so a repeated warning fails too.
        EXPECT_EQ(warnings.filter(RyxLogger::m_pathToFile).filter(QStringLiteral("cannot be read")).size(), 1)
            << warnings.join(QLatin1Char('\n')).toStdString();
        // Ends the inner run here, as the rest would lay out files and start another copy.
        return;
    }
    // findExecutable() returns an empty string when the tool is not on the PATH, which skips the
    // test instead of failing it.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to become nobody";
    // A folder the user nobody may enter, holding the logs, the attachment, its temporary
    // folder and a copy of this program (nobody may not enter the checkout).
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
    // Separate from the fixture's folders, so the inner run sees only what is laid out for it. It
    // is removed when the outer run leaves this function, which is after the child has been waited
    // for.
    const TempDir root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString logs = root.filePath(QStringLiteral("logs"));
    // Written by root and then cut to 0600, this is the one file the inner run must fail to read.
    const QString service = root.write(QStringLiteral("logs/TovmirService_2026_12_16.log"), "service line\n");
    ::chmod(QFile::encodeName(service).constData(), 0600);
    // Both files get the same text, as only the client log's contents are compared later. Mode
    // 0644 lets another user read them.
    for (const QString &name : {QStringLiteral("TovmirGUI_2026_12_16.log"), QStringLiteral("screen.png")})
        ::chmod(QFile::encodeName(root.write(QStringLiteral("logs/") + name, "client line\n")).constData(), 0644);
    ::chmod(QFile::encodeName(logs).constData(), 0755);
    const QString userTmp = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(userTmp));
    // The inner run builds its package here, so the folder has to belong to the same numeric user
    // and group that setpriv switches to below.
    ASSERT_EQ(::chown(QFile::encodeName(userTmp).constData(), 65534, 65534), 0);
    // An empty result means that no copy could be made, and there would be nothing to start.
    const QString copy = ryx_test::stageProgramForUser(QStringLiteral(RYX_TEST_PROGRAM), root.filePath(QStringLiteral("bin")));
    ASSERT_FALSE(copy.isEmpty());

    // The copied environment already carries the TMPDIR that SetUp put there, a folder made by the
    // outer user. It is replaced by the one handed over to the inner user.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), userTmp);
    env.insert(QStringLiteral("RYX_BUG_REPORT_STAGE"), root.path());
    for (const char *name : {"LSAN_OPTIONS", "LOCPATH", "RYX_TEST_LOCALE", "XDG_CONFIG_HOME"})
        env.remove(QString::fromLatin1(name));
    QProcess user;
    user.setProcessEnvironment(env);
    user.setWorkingDirectory(userTmp);
    // Failures of the inner run may be printed on either stream. With both merged, the messages
    // below show them in order.
    user.setProcessChannelMode(QProcess::MergedChannels);
    // The filter is built from the running test's own names, so the inner run still selects this
    // test after a rename.
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    // The bare "--" ends setpriv's own options, so that the --gtest_filter argument reaches the
    // copied program.
    user.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                         QStringLiteral("--"), copy,
                         QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()),
                                                                    QLatin1String(test->name()))});
    // The inner run starts unzip and python3 once each, with up to 30 seconds apiece. The 120
    // seconds here leave room for both to time out and still report that themselves.
    ASSERT_TRUE(user.waitForFinished(120000));
    const QByteArray output = user.readAll();
    EXPECT_EQ(user.exitCode(), 0) << output.constData();
    // The exit code is also 0 when the filter matches nothing or the test is skipped. GoogleTest
    // then counts 0 passed tests, so this line shows that the inner checks really ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

// No two entries of one name: an attachment named like a generated member is stored as
// "1_" and its name, and Python reads each member's own contents under its name.
TEST_F(BugReportTest, AttachmentNamedLikeAGeneratedMemberGetsAnotherName)
{
    // The shortest names that still follow the pattern: "Service.log" leads to "GUI.log", and both
    // are generated members that an attachment can collide with.
    RyxLogger::m_pathToFile = files.write(QStringLiteral("Service.log"), "service line\n");
    files.write(QStringLiteral("GUI.log"), "client line\n");
    for (const QString &name : {QStringLiteral("data.json"), QStringLiteral("Service.log"), QStringLiteral("GUI.log")}) {
        // The attachment goes into a subfolder. Written next to the logs, it would replace the
        // real log of the same name.
        const QString attachment = files.write(QStringLiteral("attached/") + name, "{\"message\":\"forged\"}");
        RyxBugReport report;
        ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("real"), QString(), attachment, QString()));
        const QJsonObject zip = openWithPython(report.package());
        // The same order holds in all three rounds, because the digit in "1_data.json",
        // "1_Service.log" or "1_GUI.log" sorts before any letter.
        EXPECT_EQ(zip.value(QLatin1String("names")).toVariant().toStringList(),
                  (QStringList{QStringLiteral("1_") + name, QStringLiteral("GUI.log"), QStringLiteral("Service.log"),
                               QStringLiteral("data.json")}))
            << name.toStdString();
        // "real" comes from the report's own description and "forged" from the attachment, so the
        // value shows which of the two is stored as data.json.
        EXPECT_EQ(zip.value(QLatin1String("data")).toObject().value(QLatin1String("message")).toString(),
                  QStringLiteral("real"));
        EXPECT_EQ(zip.value(QStringLiteral("1_%1:text").arg(name)).toString(), QStringLiteral("{\"message\":\"forged\"}"));
        EXPECT_EQ(zip.value(QLatin1String("Service.log:text")).toString(), QStringLiteral("service line\n"));
        EXPECT_EQ(zip.value(QLatin1String("GUI.log:text")).toString(), QStringLiteral("client line\n"));
    }
}

// Every file below the folder, by its path from there.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    // Hidden is needed for the names tested below: ".._.._evil.txt" starts with a dot and would
    // otherwise be missing from the list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted to be comparable with a sorted
    // expectation.
    found.sort();
    return found;
}

// An attachment's base name is one entry name whatever it holds: a "\" (a plain character in
// a Linux file name, a separator to zip readers) becomes "_". Extracted by unzip -o and by
// Python's extractall, nothing lands beside or over another member, nor outside the folder.
TEST_F(BugReportTest, AttachmentNameWithBackslashesStaysOneNameInItsFolder)
{
    RyxLogger::m_pathToFile = files.write(QStringLiteral("TovmirService_2026_12_16.log"), "service line\n");
    // The names are C++ literals, so "\\data.json" is the file \data.json. Each backslash turns
    // into one underscore and the dots stay: ..\..\evil.txt is stored as .._.._evil.txt.
    const struct {
        const char *name;
        const char *stored;
    } cases[] = {
        {"\\data.json", "_data.json"},
        {"..\\..\\evil.txt", ".._.._evil.txt"},
        {"a\\b.txt", "a_b.txt"},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        const QString stored = QString::fromLatin1(c.stored);
        // A new folder for each name, so files extracted in one round cannot be counted in the
        // next.
        const TempDir where;
        const QString attachment = where.write(QStringLiteral("attached/") + name, "{\"message\":\"forged\"}");
        // Makes sure that the file exists under the name with its backslashes before the report is
        // judged on it.
        ASSERT_TRUE(QFileInfo(attachment).isFile()) << c.name;
        RyxBugReport report;
        ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("real"), QString(), attachment, QString())) << c.name;
        const QJsonObject zip = openWithPython(report.package());
        // The stored name takes a different place in each round: ".._.._evil.txt" comes first,
        // "_data.json" falls between the capital and the small letters, and "a_b.txt" comes before
        // "data.json". Sorting here matches Python's order, as the names are plain ASCII.
        QStringList names{QStringLiteral("TovmirService_2026_12_16.log"), QStringLiteral("data.json"), stored};
        names.sort();
        EXPECT_EQ(zip.value(QLatin1String("names")).toVariant().toStringList(), names) << c.name;
        EXPECT_EQ(zip.value(stored + QStringLiteral(":text")).toString(), QStringLiteral("{\"message\":\"forged\"}"))
            << c.name;

        const QString package = where.write(QStringLiteral("report.zip"), report.package());
        const QString python = QStringLiteral("import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n");
        // Each target folder is "x/", the program's name and "/out". The loop below builds the
        // same path from the program field, so the two must be changed together. The -o option
        // makes unzip overwrite without asking, as nobody could answer a prompt.
        const struct {
            const char *tool;
            QString program;
            QStringList args;
        } extractors[] = {
            {"unzip -o", QStringLiteral("unzip"), {QStringLiteral("-o"), package, QStringLiteral("-d"), where.filePath(QStringLiteral("x/unzip/out"))}},
            {"python extractall", QStringLiteral("python3"), {QStringLiteral("-c"), python, package, where.filePath(QStringLiteral("x/python3/out"))}},
        };
        for (const auto &e : extractors) {
            const QString out = where.filePath(QStringLiteral("x/") + e.program + QStringLiteral("/out"));
            // The folder is made first, so that both tools extract into an existing one.
            ASSERT_TRUE(QDir().mkpath(out));
            EXPECT_FALSE(run(e.program, e.args).isNull()) << c.name << " " << e.tool;
            QStringList expected{QStringLiteral("out/TovmirService_2026_12_16.log"), QStringLiteral("out/data.json"),
                                 QStringLiteral("out/") + stored};
            expected.sort();
            // The listing starts one level above the target folder, which is why the expected
            // paths begin with "out/". A file put beside that folder would appear as an extra
            // entry.
            EXPECT_EQ(filesBelow(where.filePath(QStringLiteral("x/") + e.program)), expected) << c.name << " " << e.tool;
            // A right list of names does not show whose contents were written last, so the
            // extracted file is opened and its message compared.
            QFile data(out + QStringLiteral("/data.json"));
            ASSERT_TRUE(data.open(QIODevice::ReadOnly)) << c.name << " " << e.tool;
            EXPECT_EQ(QJsonDocument::fromJson(data.readAll()).object().value(QLatin1String("message")).toString(),
                      QStringLiteral("real"))
                << c.name << " " << e.tool;
        }
    }
}

// A member that opens but fails while being read (/proc/self/mem fails its first read) is
// left out with the warning of an unreadable one, and the rest is packed.
TEST_F(BugReportTest, MemberFailingWhileReadIsLeftOutAndTheRestPacked)
{
    RyxLogger::m_pathToFile = files.write(QStringLiteral("TovmirService_2026_12_16.log"), "service line\n");
    files.write(QStringLiteral("TovmirGUI_2026_12_16.log"), "client line\n");
    // On Linux a process may open its own memory file, but reading from offset 0 hits an unmapped
    // address and fails. That holds for root as well, so no change of user is needed here.
    const QString failing = QStringLiteral("/proc/self/mem");
    LogCapture log;
    RyxBugReport report;
    ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("m"), QString(), failing, QString()));
    const QJsonObject zip = openWithPython(report.package());
    EXPECT_EQ(zip.value(QLatin1String("names")).toVariant().toStringList(),
              (QStringList{QStringLiteral("TovmirGUI_2026_12_16.log"), QStringLiteral("TovmirService_2026_12_16.log"),
                           QStringLiteral("data.json")}));
    // The failed member must not spoil its neighbours: a log that was packed in the same call
    // still has its full text.
    EXPECT_EQ(zip.value(QLatin1String("TovmirService_2026_12_16.log:text")).toString(), QStringLiteral("service line\n"));
    // The attachment exists and can be opened, yet the answer is "NO". The flag has to follow the
    // outcome of reading, not the file's presence.
    EXPECT_EQ(zip.value(QLatin1String("data")).toObject().value(QLatin1String("file_attached")).toString(),
              QStringLiteral("NO"));
    const QStringList warnings = log.lines(QStringLiteral("WRN")).filter(QStringLiteral("Bug-report file cannot be read, left out:"));
    EXPECT_EQ(warnings.filter(failing).size(), 1) << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
}

// An attachment that is no file to pack (missing, a folder, a FIFO, a dangling link) is left
// out with the warning of an unreadable one, and "file_attached" says so.
TEST_F(BugReportTest, AttachmentThatIsNoRegularFileWarns)
{
    const struct {
        const char *name;
        // Puts the object at the given path and returns whether that worked. The missing case
        // creates nothing and only returns true. Opening a FIFO for reading normally blocks until
        // a writer appears, so a report that opened it before looking at its type could hang the
        // test. The link points to a name ending in ".gone" that is never created.
        std::function<bool(const QString &)> make;
    } cases[] = {
        {"missing", [](const QString &) { return true; }},
        {"a folder", [](const QString &p) { return QDir().mkpath(p); }},
        {"a FIFO", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"a dangling link", [](const QString &p) { return QFile::link(p + QStringLiteral(".gone"), p); }},
    };
    for (const auto &c : cases) {
        // Each round uses the same file name, so it needs a folder in which nothing of that name
        // exists yet.
        const TempDir where;
        const QString attachment = where.filePath(QStringLiteral("attachment.png"));
        ASSERT_TRUE(c.make(attachment)) << c.name;
        LogCapture log;
        RyxBugReport report;
        ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("m"), QString(), attachment, QString())) << c.name;
        const QJsonObject zip = openWithPython(report.package());
        EXPECT_EQ(zip.value(QLatin1String("names")).toVariant().toStringList(), QStringList{QStringLiteral("data.json")})
            << c.name;
        EXPECT_EQ(zip.value(QLatin1String("data")).toObject().value(QLatin1String("file_attached")).toString(),
                  QStringLiteral("NO"))
            << c.name;
        // The path is part of the filter, so a warning about some other file is not counted.
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("Bug-report file cannot be read, left out:")).filter(attachment).size(), 1)
            << c.name;
    }
}

// The names of what was made in the watched folders, each after its folder's name and "/".
QStringList createdIn(int watch, const QHash<int, QString> &folders)
{
    QStringList made;
    // The buffer is read as inotify_event structures, so it needs their alignment and not just
    // that of char.
    alignas(struct inotify_event) char events[4096];
    // One read can return several events. The loop ends when read() finds nothing more, so the
    // descriptor has to be non-blocking, or the last call would wait for ever.
    for (ssize_t n; (n = ::read(watch, events, sizeof(events))) > 0;) {
        for (char *p = events; p < events + n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(p);
            // The length is 0 for an event that carries no name, and then there is nothing to
            // list.
            if (event->len)
                made << folders.value(event->wd) + QLatin1Char('/') + QString::fromLocal8Bit(event->name);
            // Events vary in size. The length covers the name with its padding zeros: a 16-byte
            // header with a length of 16 moves the pointer by 32 bytes.
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    return made;
}

// TMPDIR naming a missing folder leaves Qt's temporary path empty: the work folder is made in
// /tmp, never at the root nor in the working folder (both watched while the report is made).
TEST_F(BugReportTest, MissingTemporaryFolderFallsBackToTmp)
{
    qputenv("TMPDIR", tmp.filePath(QStringLiteral("missing")).toLocal8Bit());
    // IN_NONBLOCK is what lets createdIn() stop once the queue is empty.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    QHash<int, QString> folders;
    // inotify does not look into subfolders, so only entries made directly in these three folders
    // are reported.
    for (const QString &folder : {QStringLiteral("/"), QStringLiteral("/tmp"), QDir::currentPath()}) {
        const int wd = ::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_CREATE | IN_ONLYDIR);
        ASSERT_GE(wd, 0) << folder.toStdString();
        // The root is stored as an empty string because createdIn() adds the slash itself. An
        // entry there becomes "/name" and not "//name".
        folders.insert(wd, folder == QStringLiteral("/") ? QString() : folder);
    }
    RyxBugReport report;
    // The result is kept and not asserted at once, so that the watch is read and closed on failure
    // too. The events are collected right after the call, before the package is opened.
    const bool made = report.createZipDataBugReport(QStringLiteral("m"), QString(), QString(), QString());
    const QStringList created = createdIn(watch, folders);
    ::close(watch);
    EXPECT_TRUE(made);
    // Our folder's name, or the one Qt makes up (the application's name, "-" and six letters).
    const QRegularExpression ours(QStringLiteral("/(bug-report|%1)-[^/]{6}$").arg(QRegularExpression::escape(QCoreApplication::applicationName())));
    // Other programs may create files in /tmp at the same time, so the list is cut down to names
    // such as /tmp/bug-report-Ab12Cd before it is judged.
    const QStringList work = created.filter(ours);
    // The first condition matters: if no work folder had been seen, both lists would be empty and
    // equal, and the comparison alone would pass.
    EXPECT_TRUE(!work.isEmpty() && work.filter(QRegularExpression(QStringLiteral("^/tmp/"))) == work)
        << created.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(openWithPython(report.package()).value(QLatin1String("names")).toVariant().toStringList(),
              QStringList{QStringLiteral("data.json")});
}

// A call that fails leaves no package behind, not the one of the call before: when no work
// folder can be made, and when the archive is larger than the package may be.
TEST_F(BugReportTest, FailedReportLeavesNoPackage)
{
    RyxLogger::m_pathToFile = files.write(QStringLiteral("TovmirService_2026_12_16.log"), "service line\n");
    // Random bytes hardly compress, so the archive stays near 256 KiB and exceeds the 64 KiB limit
    // set below. The fixed seed gives the same data in each run, and 262144 bytes are filled as
    // 65536 values of 4 bytes.
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    const QString large = files.write(QStringLiteral("large.bin"), noise);
    const struct {
        const char *name;
        // Makes the second call on a report that already holds a package, and returns that call's
        // result.
        std::function<bool(RyxBugReport &)> fail;
        const char *warning;
    } cases[] = {
        {"no work folder",
         [&](RyxBugReport &report) {
             // /proc exists, unlike the missing folder of the test before, so Qt's temporary path
             // is not empty and the fallback to /tmp does not apply.
             qputenv("TMPDIR", "/proc"); // where not even root can make a folder
             return report.createZipDataBugReport(QStringLiteral("second"), QString(), QString(), QString());
         },
         "Can not create the data.json file for bug-report"},
        {"too large",
         [&](RyxBugReport &report) {
             // The limit is lowered only after the first report, which therefore succeeds under
             // the default one.
             report.setMaxPackageSize(64 * 1024);
             return report.createZipDataBugReport(QStringLiteral("second"), QString(), large, QString());
         },
         "Bug-report package too large"},
    };
    for (const auto &c : cases) {
        // The first case leaves TMPDIR at /proc. Without this line the next round could not build
        // its first report.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        RyxBugReport report;
        ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("first"), QString(), QString(), QString())) << c.name;
        // There has to be a package from the first call, or finding none after the second would
        // prove nothing.
        ASSERT_FALSE(report.package().isEmpty()) << c.name;
        LogCapture log;
        EXPECT_FALSE(c.fail(report)) << c.name;
        EXPECT_TRUE(report.package().isEmpty()) << c.name;
        EXPECT_GE(log.indexOf(QLatin1String(c.warning)), 0) << c.name;
    }
}

TEST(BugReportDataTest, FormIsLoadedOnlyTheLastSentNumberSavedAndSignalsOnlyChanges)
{
    // Static because the store and the form are reached through instance() and can outlive this
    // test, so the folder stays until the program ends.
    static TempDir config;
    // Has to come before the first instance() call below, so that a store created there already
    // sees this folder.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    RyxDataLocal *store = RyxDataLocal::instance();
    // The three values are saved before the form is first asked for, since the checks that follow
    // expect it to start with them. The number is text, and its leading zeros must survive.
    store->saveEncryptedSetting(QStringLiteral("lastSentNumber"), QVariant(QStringLiteral("00042")));
    store->saveEncryptedSetting(QStringLiteral("message"), QVariant(QStringLiteral("draft")));
    store->saveEncryptedSetting(QStringLiteral("email"), QVariant(QStringLiteral("kept@example.test")));
    RyxBugReportData *form = RyxBugReportData::instance();
    EXPECT_EQ(form->email(), QStringLiteral("kept@example.test"));
    EXPECT_EQ(form->lastSentNumber(), QStringLiteral("00042"));
    EXPECT_EQ(form->message(), QStringLiteral("draft"));

    QSignalSpy email(form, &RyxBugReportData::emailChanged);
    QSignalSpy last(form, &RyxBugReportData::lastSentNumberChanged);
    form->setEmail(QStringLiteral("a@example.test"));
    // Setting the same address again is no change, hence one signal for two calls.
    form->setEmail(QStringLiteral("a@example.test"));
    EXPECT_EQ(email.count(), 1);
    form->setMessage(QStringLiteral("typed"));
    // Called with an address and a message that differ from the stored ones, so the two checks
    // below would notice if either were written.
    form->saveDatas();
    // E-mail and message are not written to the store; the last sent number is.
    EXPECT_EQ(store->getEncryptedSetting(QStringLiteral("email")).toString(), QStringLiteral("kept@example.test"));
    EXPECT_EQ(store->getEncryptedSetting(QStringLiteral("message")).toString(), QStringLiteral("draft"));
    // The form still holds "00042" from loading, so this call must stay silent.
    form->setLastSentNumber(QStringLiteral("00042"));
    EXPECT_EQ(last.count(), 0);
    form->setLastSentNumber(QStringLiteral("00043"));
    // The store is checked without another saveDatas(), so the setter itself has to write the
    // number.
    EXPECT_EQ(store->getEncryptedSetting(QStringLiteral("lastSentNumber")).toString(), QStringLiteral("00043"));
    form->setLastSentNumber();
    form->setLastSentNumber();
    // One signal comes from "00043" and one from each of the two calls without an argument. Such a
    // call signals even when it directly follows another.
    EXPECT_EQ(last.count(), 3);

    // The service's copy arrives later and replaces the form with the store's values.
    store->saveEncryptedSetting(QStringLiteral("message"), QVariant(QStringLiteral("from service")));
    emit store->allDataReceived();
    EXPECT_EQ(form->message(), QStringLiteral("from service"));
    EXPECT_EQ(form->email(), QStringLiteral("kept@example.test"));

    // A copy without e-mail and message leaves what was typed since.
    form->setEmail(QStringLiteral("typed@example.test"));
    form->setMessage(QStringLiteral("typed again"));
    // An empty stored value counts as absent: reloading must not blank a field that the user has
    // filled in.
    store->saveEncryptedSetting(QStringLiteral("message"), QVariant(QString()));
    store->saveEncryptedSetting(QStringLiteral("email"), QVariant(QString()));
    emit store->allDataReceived();
    EXPECT_EQ(form->message(), QStringLiteral("typed again"));
    EXPECT_EQ(form->email(), QStringLiteral("typed@example.test"));
}
