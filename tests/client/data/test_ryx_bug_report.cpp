// The bug-report package checked by outside readers (Python's zipfile, unzip -t), and the
// form data kept on the settings store.
#include "RyxBugReport.h"
#include "RyxDataLocal.h"
#include "RyxLogger.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>

#include <gtest/gtest.h>

using ryx_test::TempDir;

namespace {

// Runs a program; its standard output, or a null array when it fails.
QByteArray run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QByteArray out = process.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

const char *const zipReader = R"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
out = {"names": sorted(z.namelist())}
out["data"] = json.loads(z.read("data.json").decode("utf-8"))
for n in z.namelist():
    out[n + ":size"] = len(z.read(n))
print(json.dumps(out))
)";

struct BugReportTest : testing::Test {
    TempDir tmp;   // the temporary folder the package is built in
    TempDir files; // logs and attachment
    QByteArray savedTmp = qgetenv("TMPDIR");

    void SetUp() override { qputenv("TMPDIR", tmp.path().toLocal8Bit()); }
    void TearDown() override
    {
        qputenv("TMPDIR", savedTmp);
        RyxLogger::m_pathToFile.clear();
    }

    QJsonObject openWithPython(const QByteArray &package)
    {
        const QString path = files.write(QStringLiteral("out/report.zip"), package);
        EXPECT_FALSE(run(QStringLiteral("unzip"), {QStringLiteral("-t"), path}).isNull()) << "unzip -t failed";
        return QJsonDocument::fromJson(run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(zipReader), path}))
            .object();
    }
};

} // namespace

TEST_F(BugReportTest, PackageHoldsDescriptionBothLogsAndAttachment)
{
    RyxLogger::m_pathToFile = files.write(QStringLiteral("TovmirService_2026_12_16.log"), "service line\n");
    files.write(QStringLiteral("TovmirGUI_2026_12_16.log"), "client line\n");
    const QString attachment = files.write(QStringLiteral("screen.png"), QByteArray(1000, '\x7f'));
    RyxBugReport report;
    ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("It stops"), QStringLiteral("user@example.test"), attachment,
                                              QStringLiteral("hash-1")));
    const QJsonObject zip = openWithPython(report.package());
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
    RyxLogger::m_pathToFile = files.filePath(QStringLiteral("TovmirService_absent.log"));
    RyxBugReport report;
    ASSERT_TRUE(report.createZipDataBugReport(QStringLiteral("m"), QString(), files.filePath(QStringLiteral("none.png")),
                                              QString()));
    const QJsonObject zip = openWithPython(report.package());
    EXPECT_EQ(zip.value(QLatin1String("names")).toVariant().toStringList(), QStringList{QStringLiteral("data.json")});
    EXPECT_EQ(zip.value(QLatin1String("data")).toObject().value(QLatin1String("file_attached")).toString(),
              QStringLiteral("NO"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST(BugReportDataTest, FormIsLoadedSavedOnChangeAndSignalsOnlyChanges)
{
    static TempDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    RyxDataLocal *store = RyxDataLocal::instance();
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
    form->setEmail(QStringLiteral("a@example.test"));
    EXPECT_EQ(email.count(), 1);
    EXPECT_EQ(store->getEncryptedSetting(QStringLiteral("email")).toString(), QStringLiteral("a@example.test"));
    form->setLastSentNumber(QStringLiteral("00042"));
    EXPECT_EQ(last.count(), 0);
    form->setLastSentNumber();
    form->setLastSentNumber();
    EXPECT_EQ(last.count(), 2);

    // The service's copy arrives later and replaces the form.
    store->saveEncryptedSetting(QStringLiteral("message"), QVariant(QStringLiteral("from service")));
    emit store->allDataReceived();
    EXPECT_EQ(form->message(), QStringLiteral("from service"));
    EXPECT_EQ(form->email(), QStringLiteral("a@example.test"));
}
