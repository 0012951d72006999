#include "RyxBugReport.h"

#include "RyxAppInfo.h"
#include "RyxDataLocal.h"
#include "RyxLogger.h"
#include "RyxPackZip.h"
#include "RyxUtils.h"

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
// happens to the path afterwards. Members are kept in the package's order: the logs, the
// description, the attachment.
struct Member {
    enum Kind { Log, Description, Attachment };
    Kind kind;
    QString path;
    QString name;
    std::unique_ptr<QFile> file;
};

// Opens a regular file for the package. One that cannot be read is left out with a warning;
// so is an attachment that is missing or no regular file (a folder, a FIFO, a dangling link),
// while a log of the day that does not exist is simply not packed.
bool addMember(std::vector<Member> &members, Member::Kind kind, const QString &path)
{
    if (path.isEmpty())
        return false;
    for (const Member &member : members)
        if (member.path == path)
            return true;
    auto file = std::make_unique<QFile>();
    QString reason;
    const RyxUtils::FileOpen opened = RyxUtils::openRegularFile(*file, path, &reason);
    if (opened == RyxUtils::FileOpen::Opened) {
        const auto at = std::find_if(members.begin(), members.end(), [kind](const Member &m) { return m.kind > kind; });
        members.insert(at, Member{kind, path, QString(), std::move(file)});
        return true;
    }
    if (opened == RyxUtils::FileOpen::Unreadable || kind == Member::Attachment)
        qWarning() << "Bug-report file cannot be read, left out:" << path << reason;
    return false;
}

// Names each member after its file, as one name component: a "\" (a plain character in a
// file name here, a separator to the zip writer and to readers) becomes "_". "data.json" is
// the description's, and a name taken before gets the first free prefix "1_", "2_", ...
void nameMembers(std::vector<Member> &members)
{
    QStringList taken{QStringLiteral("data.json")};
    for (Member &member : members) {
        if (member.kind == Member::Description) {
            member.name = taken.first();
            continue;
        }
        const QString base = QFileInfo(member.path).fileName().replace(QLatin1Char('\\'), QLatin1Char('_'));
        QString name = base;
        for (int n = 1; taken.contains(name); ++n)
            name = QStringLiteral("%1_%2").arg(n).arg(base);
        taken << name;
        member.name = name;
    }
}

// Packs the members in order. A member that fails while being read stops the packing, with
// its index in failed (members.size() for any other failure).
RyxZip::Status packMembers(const QString &zipPath, const std::vector<Member> &members, std::size_t *failed)
{
    *failed = members.size();
    RyxZip::PackZip zip(zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
    for (std::size_t i = 0; i < members.size() && zip.status() == RyxZip::NoError; ++i) {
        QFile *file = members[i].file.get();
        // A second packing reads every member again from its start.
        if (!file->seek(0)) {
            *failed = i;
            return RyxZip::FileReadError;
        }
        zip.addFile(members[i].name, file);
        if (zip.status() == RyxZip::FileReadError)
            *failed = i;
    }
    zip.close();
    return zip.status();
}

bool writeDescription(const QString &path, const QJsonObject &description)
{
    QFile data(path);
    if (!data.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        qWarning() << "Can not create the data.json file for bug-report";
        return false;
    }
    data.write(QJsonDocument(description).toJson(QJsonDocument::Indented));
    data.close();
    return true;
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
    QTemporaryDir work(QDir(RyxUtils::tempFolder()).filePath(QStringLiteral("bug-report-XXXXXX")));
    if (!work.isValid()) {
        qWarning() << "Can not create the data.json file for bug-report";
        return false;
    }
    std::vector<Member> members;
    const QString serviceLog = RyxLogger::m_pathToFile;
    QString clientLog = serviceLog;
    clientLog.replace(QLatin1String("Service"), QLatin1String("GUI"));
    addMember(members, Member::Log, serviceLog);
    addMember(members, Member::Log, clientLog);
    addMember(members, Member::Attachment, attachFile);

    const QString dataPath = work.filePath(QStringLiteral("data.json"));
    const QString zipPath = work.filePath(QStringLiteral("temp_bugReportZip.zip"));
    bool describe = true;
    // A member that fails while being read is left out and the package made again without it.
    for (;;) {
        const auto isDescription = [](const Member &m) { return m.kind == Member::Description; };
        members.erase(std::remove_if(members.begin(), members.end(), isDescription), members.end());
        // "file_attached" tells whether the attachment is in the package.
        const bool attached = std::any_of(members.cbegin(), members.cend(), [&](const Member &m) {
            return m.kind == Member::Attachment || m.path == attachFile;
        });
        const QJsonObject description{
            {QStringLiteral("version_app"), RyxAppInfo::productName() + QLatin1Char(' ') + RyxAppInfo::version()},
            {QStringLiteral("os"), getSystemInfo()},
            {QStringLiteral("message"), message},
            {QStringLiteral("contact_address"), contactAddress},
            {QStringLiteral("pKeyHash"), pKeyHash},
            {QStringLiteral("file_attached"), attached ? QStringLiteral("YES") : QStringLiteral("NO")}};
        if (describe && writeDescription(dataPath, description))
            addMember(members, Member::Description, dataPath);
        nameMembers(members);
        std::size_t failed = 0;
        if (packMembers(zipPath, members, &failed) == RyxZip::NoError)
            break;
        if (failed == members.size()) {
            qWarning() << "Bug-report file not compress";
            return false;
        }
        const Member &member = members[failed];
        qWarning() << "Bug-report file cannot be read, left out:" << member.path << member.file->errorString();
        describe = describe && member.kind != Member::Description;
        members.erase(members.begin() + std::ptrdiff_t(failed));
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
