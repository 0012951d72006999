#include "RyxBugReport.h"

#include "RyxAppInfo.h"
#include "RyxDataLocal.h"
#include "RyxLogger.h"
#include "RyxPackZip.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>

bool CheckFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QString RyxBugReport::getSystemInfo()
{
    return QStringLiteral(" Kernel: ") + QSysInfo::kernelType() + QStringLiteral(" ") + QSysInfo::kernelVersion()
        + QStringLiteral(" Product: ") + QSysInfo::productType() + QStringLiteral(" Version: ")
        + QSysInfo::productVersion() + QStringLiteral(" (") + QSysInfo::prettyProductName() + QStringLiteral(") ")
        + QStringLiteral(" Cpu architecture build: ") + QSysInfo::buildCpuArchitecture()
        + QStringLiteral(" Current: ") + QSysInfo::currentCpuArchitecture()
        + QStringLiteral(" Machine host name: ") + QSysInfo::machineHostName();
}

bool RyxBugReport::createZipDataBugReport(const QString &message, const QString &contactAddress,
                                          const QString &attachFile, const QString &pKeyHash)
{
    const bool attached = CheckFile(attachFile);
    qDebug() << "RyxBugReport::createZip";
    qDebug() << "RyxBugReport attachFile" << attachFile << (attached ? "true" : "false");

    // A private folder (0700) that removes itself: no fixed names in the shared temporary folder.
    QTemporaryDir work;
    if (!work.isValid()) {
        qWarning() << "Can not create the data.json file for bug-report";
        return false;
    }
    const QString dataPath = work.filePath(QStringLiteral("data.json"));
    QFile data(dataPath);
    if (data.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        const QJsonObject description{
            {QStringLiteral("version_app"), RyxAppInfo::productName() + QLatin1Char(' ') + RyxAppInfo::version()},
            {QStringLiteral("os"), getSystemInfo()},
            {QStringLiteral("message"), message},
            {QStringLiteral("contact_address"), contactAddress},
            {QStringLiteral("pKeyHash"), pKeyHash},
            {QStringLiteral("file_attached"), attached ? QStringLiteral("YES") : QStringLiteral("NO")}};
        data.write(QJsonDocument(description).toJson(QJsonDocument::Indented));
        data.close();
    } else {
        qWarning() << "Can not create the data.json file for bug-report";
    }

    QStringList members;
    const QString serviceLog = RyxLogger::m_pathToFile;
    QString clientLog = serviceLog;
    clientLog.replace(QLatin1String("Service"), QLatin1String("GUI"));
    for (const QString &path : {serviceLog, clientLog, dataPath, attachFile})
        if (CheckFile(path) && !members.contains(path))
            members << path;

    const QString zipPath = work.filePath(QStringLiteral("temp_bugReportZip.zip"));
    const bool ok = RyxZip::compressFiles(zipPath, members);
    if (!ok) {
        qWarning() << "Bug-report file not compress";
        return false;
    }
    QFile zip(zipPath);
    if (zip.open(QIODevice::ReadOnly)) {
        m_package = zip.readAll();
        qDebug() << "Bug-report byte array size: " << m_package.size();
    }
    return ok;
}

RyxBugReportData *RyxBugReportData::instance()
{
    static RyxBugReportData data;
    return &data;
}

RyxBugReportData::RyxBugReportData()
{
    // The form is kept as it is typed, and refreshed when the service's copy of the store arrives.
    connect(this, &RyxBugReportData::messageChanged, this, &RyxBugReportData::saveDatas);
    connect(this, &RyxBugReportData::emailChanged, this, &RyxBugReportData::saveDatas);
    connect(this, &RyxBugReportData::lastSentNumberChanged, this, &RyxBugReportData::saveDatas);
    connect(RyxDataLocal::instance(), &RyxDataLocal::allDataReceived, this, &RyxBugReportData::loadDatas);
    loadDatas();
}

RyxBugReportData::~RyxBugReportData()
{
    saveDatas();
}

QString RyxBugReportData::defaultEmail() const
{
    return RyxDataLocal::instance()->getEncryptedSetting(QStringLiteral("login")).toString();
}

void RyxBugReportData::loadDatas()
{
    RyxDataLocal *store = RyxDataLocal::instance();
    const QString email = store->getEncryptedSetting(QStringLiteral("email")).toString();
    const QString message = store->getEncryptedSetting(QStringLiteral("message")).toString();
    const QString lastSent = store->getEncryptedSetting(QStringLiteral("lastSentNumber")).toString();
    // Nothing is written back while the three values are taken over.
    m_loading = true;
    setEmail(email);
    setMessage(message);
    setLastSentNumber(lastSent);
    m_loading = false;
}

void RyxBugReportData::setMessage(QString message)
{
    if (m_message == message)
        return;
    m_message = message;
    emit messageChanged(m_message);
}

void RyxBugReportData::setEmail(QString email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged(m_email);
}

void RyxBugReportData::setLastSentNumber(QString lastSent)
{
    if (lastSent == m_lastSentNumber && !lastSent.isEmpty())
        return;
    m_lastSentNumber = lastSent;
    emit lastSentNumberChanged(m_lastSentNumber);
}

void RyxBugReportData::saveDatas() const
{
    if (m_loading)
        return;
    RyxDataLocal *store = RyxDataLocal::instance();
    store->saveEncryptedSetting(QStringLiteral("email"), QVariant(m_email));
    store->saveEncryptedSetting(QStringLiteral("message"), QVariant(m_message));
    store->saveEncryptedSetting(QStringLiteral("lastSentNumber"), QVariant(m_lastSentNumber));
}
