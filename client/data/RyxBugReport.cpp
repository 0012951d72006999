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

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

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

namespace {

// Qt 5 byte arrays hold at most this much.
constexpr qint64 kByteArrayLimit = std::numeric_limits<int>::max() - 4096;

// One file of the package, opened once: what was opened is what gets packed, whatever
// happens to the path afterwards.
struct Member {
    QString path;
    QString name;
    std::unique_ptr<QFile> file;
};

// Opens an existing file for the package; one that cannot be read is left out with a warning.
bool addMember(std::vector<Member> &members, const QString &path)
{
    if (!CheckFile(path))
        return false;
    for (const Member &member : members)
        if (member.path == path)
            return true;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        qWarning() << "Bug-report file cannot be read, left out:" << path << file->errorString();
        return false;
    }
    members.push_back({path, QString(), std::move(file)});
    return true;
}

// Names each member after its file; "data.json" is the description's, and a name taken
// before gets the first free prefix "1_", "2_", ...
void nameMembers(std::vector<Member> &members, const QString &description)
{
    QStringList taken{QStringLiteral("data.json")};
    for (Member &member : members) {
        if (member.path == description) {
            member.name = taken.first();
            continue;
        }
        const QString base = QFileInfo(member.path).fileName();
        QString name = base;
        for (int n = 1; taken.contains(name); ++n)
            name = QStringLiteral("%1_%2").arg(n).arg(base);
        taken << name;
        member.name = name;
    }
}

bool packMembers(const QString &zipPath, const std::vector<Member> &members)
{
    RyxZip::PackZip zip(zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
    for (const Member &member : members) {
        if (zip.status() != RyxZip::NoError)
            break;
        zip.addFile(member.name, member.file.get());
    }
    zip.close();
    return zip.status() == RyxZip::NoError;
}

} // namespace

void RyxBugReport::setMaxPackageSize(qint64 bytes)
{
    m_maxPackageSize = qBound(qint64(0), bytes, kByteArrayLimit);
}

bool RyxBugReport::createZipDataBugReport(const QString &message, const QString &contactAddress,
                                          const QString &attachFile, const QString &pKeyHash)
{
    m_package.clear();
    qDebug() << "RyxBugReport::createZip";
    qDebug() << "RyxBugReport attachFile" << attachFile << (CheckFile(attachFile) ? "true" : "false");

    // A private folder (0700) that removes itself: no fixed names in the shared temporary folder.
    QTemporaryDir work;
    if (!work.isValid()) {
        qWarning() << "Can not create the data.json file for bug-report";
        return false;
    }
    std::vector<Member> members;
    const QString serviceLog = RyxLogger::m_pathToFile;
    QString clientLog = serviceLog;
    clientLog.replace(QLatin1String("Service"), QLatin1String("GUI"));
    addMember(members, serviceLog);
    addMember(members, clientLog);
    const auto logs = std::ptrdiff_t(members.size());
    // "file_attached" tells whether the attachment is in the package.
    const bool attached = addMember(members, attachFile);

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
    // The description goes between the logs and the attachment.
    if (addMember(members, dataPath))
        std::rotate(members.begin() + logs, members.end() - 1, members.end());
    nameMembers(members, dataPath);

    const QString zipPath = work.filePath(QStringLiteral("temp_bugReportZip.zip"));
    if (!packMembers(zipPath, members)) {
        qWarning() << "Bug-report file not compress";
        return false;
    }
    return readPackage(zipPath);
}

// The package is the whole archive or nothing: one too large to hold is refused, and so is
// one that is not read to its full size.
bool RyxBugReport::readPackage(const QString &zipPath)
{
    QFile zip(zipPath);
    if (!zip.open(QIODevice::ReadOnly)) {
        qWarning() << "Bug-report archive cannot be read:" << zip.errorString();
        return false;
    }
    const qint64 size = zip.size();
    if (size > m_maxPackageSize) {
        qWarning() << "Bug-report package too large:" << size << "bytes, at most" << m_maxPackageSize;
        return false;
    }
    QByteArray bytes = zip.read(size);
    if (bytes.size() != size) {
        qWarning() << "Bug-report archive read short:" << bytes.size() << "of" << size << "bytes" << zip.errorString();
        return false;
    }
    m_package = std::move(bytes);
    qDebug() << "Bug-report byte array size: " << m_package.size();
    return true;
}

RyxBugReportData *RyxBugReportData::instance()
{
    static RyxBugReportData data;
    return &data;
}

RyxBugReportData::RyxBugReportData()
{
    // The last sent number is kept as it changes; the form is refreshed when the service's
    // copy of the store arrives.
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
    // Nothing is written back while the values are taken over. The store holds no e-mail or
    // message of ours (they are never saved): an empty one leaves what the form has typed.
    m_loading = true;
    if (!email.isEmpty())
        setEmail(email);
    if (!message.isEmpty())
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
    // E-mail and message are not written to the store.
    RyxDataLocal::instance()->saveEncryptedSetting(QStringLiteral("lastSentNumber"), QVariant(m_lastSentNumber));
}
