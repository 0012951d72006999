#include "RyxBaseDataLocal.h"
#include "RyxSettingsConstant.h"
#include "RyxSettingsGuard.h"
#include "RyxSettingsLock.h"
#include "RyxUtils.h"
#include "ryx_file_utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QString RyxBaseDataLocal::UPDATE_FILE_PATH = QStringLiteral("updatefilepath");
const QString RyxBaseDataLocal::TEXT_BUGREPORT_HISTORY = QStringLiteral("bugreporthistory");
const QString RyxBaseDataLocal::ROUTING_EXCEPTIONS_LIST = QStringLiteral("routingexceptionslist");
const QString RyxBaseDataLocal::TEXT_LOGIN = QStringLiteral("login");
const QString RyxBaseDataLocal::TEXT_PASSWORD = QStringLiteral("password");
const QString RyxBaseDataLocal::TEXT_TX_OUT = QStringLiteral("tx_out");
const QString RyxBaseDataLocal::COUNTRY_NAME = QStringLiteral("Country_code");
const QString RyxBaseDataLocal::SETTING_AUTHORIZATION = QStringLiteral("authorization");
const QString RyxBaseDataLocal::LAST_SELECTED_SERVER = QStringLiteral("lastSelectedServer");
const QString RyxBaseDataLocal::LAST_SELECTED_SERVER_HASH = QStringLiteral("lastSelectedServerOrderHash");
const QString RyxBaseDataLocal::SETTING_THEME = QStringLiteral("ColorTheme");
const QString RyxBaseDataLocal::SETTING_ROUEXC_MODE = QStringLiteral("rouExcMode");
const QString RyxBaseDataLocal::NODE_ORDER_HISTORY = QStringLiteral("nodeOrderHistory");
const QString RyxBaseDataLocal::NOTIFICATION_HISTORY = QStringLiteral("notificationHistory");
const QString RyxBaseDataLocal::NOCDB_DATA = QStringLiteral("NoCdbData");
const QString RyxBaseDataLocal::COUNTRY_ISO = QStringLiteral("country_iso");
const QString RyxBaseDataLocal::SETTING_LOCALE = QStringLiteral("language");
const QString RyxBaseDataLocal::SETTING_SYS_LOCALE = QStringLiteral("SysLanguage");
const QString RyxBaseDataLocal::AGREEMENT_CHECKED = QStringLiteral("agreementChecked");
const QString RyxBaseDataLocal::LAST_NODE_LIST_UPDATE = QStringLiteral("last_nodelist_update");
const QString RyxBaseDataLocal::LAST_NODE_LIST_UPDATE_TIME = QStringLiteral("last_nodelist_update_time");
const QString RyxBaseDataLocal::MIGRATION_KEY = QStringLiteral("migration");

namespace {

const QString kKeySetting = QStringLiteral("key");
constexpr int kKeyTextLength = 40;

// Creates the file readable by its owner alone when it does not exist yet, so that the
// per-install key is never in a file others can read.
void createPrivateFile(const QString &path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    return ryx_file_write_all(fd, bytes.constData(), size_t(bytes.size())) == 0;
}

// Writes a new file of mode 0600 (`exclusive`: only when the name is free) and syncs it.
bool writePrivateFile(const QString &path, const QByteArray &bytes, bool exclusive)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The owner's rights of a mode, as Qt names them.
QFileDevice::Permissions ownerRights(mode_t mode)
{
    QFileDevice::Permissions rights;
    if (mode & S_IRUSR)
        rights |= QFileDevice::ReadOwner;
    if (mode & S_IWUSR)
        rights |= QFileDevice::WriteOwner;
    if (mode & S_IXUSR)
        rights |= QFileDevice::ExeOwner;
    return rights;
}

// Replaces the file in one step as Qt's own save does: a temporary beside the file a link
// names, then a rename over it. The new file has the owner's rights of the file it replaces
// (read and write for a new one), and no others.
bool saveThroughLink(const QString &path, const QByteArray &bytes)
{
    struct stat st;
    const QFileDevice::Permissions rights = ::stat(QFile::encodeName(path).constData(), &st) == 0
                                                ? ownerRights(st.st_mode)
                                                : QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!file.setPermissions(rights) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// A write in place that sets the modification time back still moves the status change time.
using Stamp = RyxBaseDataLocal::FileStamp;
const Stamp kNoFile = RyxBaseDataLocal::kNoFileStamp;

Stamp stampOf(const struct stat &st)
{
    return {qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Whether Qt's cache, which knows a file by its size and modification time in milliseconds,
// tells the two apart.
bool qtTellsApart(const Stamp &a, const Stamp &b)
{
    const auto ms = [](qint64 ns) { return ns >= 0 ? ns / 1000000 : (ns - 999999) / 1000000; };
    return a[2] != b[2] || ms(a[3]) != ms(b[3]);
}

Stamp stampOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? stampOf(st) : kNoFile;
}

// Takes the group's and others' rights off the regular file at the path (the file a link
// leads to included) when the user owns it; gives no right, and leaves anything else alone.
// The stamp of what stands at the path then.
Stamp takeOthersRightsOff(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return kNoFile;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !(st.st_mode & 077))
        return stampOf(st);
    const int fd = RyxUtils::openRegularFd(path, st);
    if (fd >= 0) {
        if (st.st_uid == ::geteuid() && (st.st_mode & 077))
            ::fchmod(fd, st.st_mode & 07777 & ~mode_t(077));
        ::close(fd);
    }
    return stampOf(path);
}

// How long a start waits for another program's save of the client's file to end.
constexpr int kLockWaitMs = 5000;

enum class FileRead { Nothing, Read, NotRegular, TooLarge, Unreadable };

// Reads a settings file as Qt does: only a regular file whose size is not 0, and no more
// than that size. `reason` says why nothing was read.
FileRead readSettingsFile(const QString &path, QByteArray &raw, QString &reason, Stamp *stamp = nullptr)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (stamp)
        *stamp = kNoFile;
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return FileRead::Nothing;
        reason = QStringLiteral("it cannot be read: ") + QString::fromLocal8Bit(std::strerror(errno));
        return FileRead::Unreadable;
    }
    // A pipe is opened without waiting for a writer; the open file is checked again.
    const int fd = S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= RyxBaseDataLocal::kMaxSettingsFileSize
                       ? ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
                       : -1;
    if (fd >= 0 && ::fstat(fd, &st) != 0)
        st.st_mode = 0;
    if (stamp)
        *stamp = stampOf(st);
    FileRead result = FileRead::Read;
    if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("it is not a regular file");
        result = FileRead::NotRegular;
    } else if (st.st_size == 0) {
        result = FileRead::Nothing;
    } else if (st.st_size > RyxBaseDataLocal::kMaxSettingsFileSize) {
        reason = QStringLiteral("it is larger than %1 bytes").arg(RyxBaseDataLocal::kMaxSettingsFileSize);
        result = FileRead::TooLarge;
    } else if (fd < 0) {
        reason = QStringLiteral("it cannot be read: ") + QString::fromLocal8Bit(std::strerror(errno));
        result = FileRead::Unreadable;
    } else {
        raw.resize(int(st.st_size));
        qint64 got = 0;
        while (got < st.st_size) {
            const ssize_t n = ::read(fd, raw.data() + got, size_t(st.st_size - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        raw.resize(int(got));
    }
    if (fd >= 0)
        ::close(fd);
    return result;
}

// Qt locks the file around each flush with "<file>.lock", which it fills with its process id
// at once. An empty one that nobody holds was left by a process killed in that instant, and
// Qt would wait half a minute before taking it as stale: it is removed.
void removeStaleLock(const QString &path)
{
    const QByteArray lock = QFile::encodeName(path) + ".lock";
    struct stat st;
    if (::lstat(lock.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || st.st_uid != ::geteuid())
        return;
    ::usleep(20000); // a live locker writes its id within microseconds
    const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::fstat(fd, &st) == 0 && st.st_size == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlink(lock.constData());
        qWarning() << "[RyxBaseDataLocal] Removed the empty settings lock of a killed save:" << QFile::decodeName(lock);
    }
    ::close(fd);
}

// The copies that earlier starts kept beside the file, oldest first (their names end in the
// date they were made).
QFileInfoList keptCopies(const QString &path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1String(".unreadable-");
    QFileInfoList copies;
    for (const QFileInfo &entry :
         QDir(info.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name))
        if (entry.fileName().startsWith(prefix))
            copies << entry;
    return copies;
}

// The copy of these bytes that an earlier start kept beside the file, or an empty name.
QString keptCopyOf(const QString &path, const QByteArray &raw)
{
    for (const QFileInfo &entry : keptCopies(path)) {
        if (entry.size() != raw.size())
            continue;
        QFile copy(entry.absoluteFilePath());
        if (copy.open(QIODevice::ReadOnly) && copy.readAll() == raw)
            return entry.absoluteFilePath();
    }
    return QString();
}

// The organisation's file that Qt's default object reads for every name the application's
// file lacks ("<folder>/<organisation>.conf" beside "<folder>/<organisation>/<application>.conf"),
// or an empty name when it reads none.
QString organisationFile(const QSettings &settings)
{
    const QString application = settings.applicationName();
    if (settings.scope() != QSettings::UserScope || application.isEmpty())
        return QString();
    const QString path = settings.fileName();
    const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix();
    const QString tail = QLatin1Char('/') + application + suffix;
    return path.endsWith(tail) ? path.left(path.size() - tail.size()) + suffix : QString();
}

// Values the store reads as text or bytes: Qt's variant decoding never applies to them.
bool isTextSetting(const QString &name)
{
    static const QStringList names = {kKeySetting,
                                      RyxBaseDataLocal::TEXT_LOGIN,
                                      RyxBaseDataLocal::TEXT_PASSWORD,
                                      RyxBaseDataLocal::TEXT_BUGREPORT_HISTORY,
                                      RyxBaseDataLocal::NOTIFICATION_HISTORY,
                                      RyxBaseDataLocal::NODE_ORDER_HISTORY,
                                      RyxBaseDataLocal::UPDATE_FILE_PATH,
                                      RyxBaseDataLocal::SETTING_AUTHORIZATION};
    return names.contains(name);
}

// The stretches of the file that hold refused values, [from, to) each; each is named in a
// warning when `named` (the file's path) is given.
QVector<QPair<int, int>> refusedLines(const QByteArray &raw, QTextCodec *codec, const QString &named = QString())
{
    QVector<QPair<int, int>> lines;
    RyxSettingsGuard::forEachValue(raw, codec, [&](const RyxSettingsGuard::Value &value) {
        if (RyxSettingsGuard::valueIsSafe(value, isTextSetting(value.name)))
            return true;
        lines.append({value.from, value.to});
        if (!named.isEmpty())
            qWarning() << "[RyxBaseDataLocal] Setting refused, its stored value is not of its kind:" << value.name
                       << "in" << named;
        return true;
    });
    return lines;
}

// The per-install key as Qt reads the file's raw text (its last "key" in [General]), or an
// empty text. The store writes it as plain letters and digits; "@@" and "@String(" are read as
// Qt reads them, and any other form is no key.
QString keyIn(const QByteArray &raw, QTextCodec *codec)
{
    QString key;
    RyxSettingsGuard::forEachValue(raw, codec, [&key](const RyxSettingsGuard::Value &value) {
        if (value.name != kKeySetting)
            return true;
        const QString text = value.strings.size() == 1 ? value.strings.first() : QString();
        if (text.startsWith(QLatin1String("@@")))
            key = text.mid(1);
        else if (text.startsWith(QLatin1String("@String(")) && text.endsWith(QLatin1Char(')')))
            key = text.mid(8, text.size() - 9);
        else
            key = text.startsWith(QLatin1Char('@')) ? QString() : text;
        return true;
    });
    return key;
}

// Where the first line after the file's "[General]" line begins, or -1 when it has none.
int afterGeneralLine(const QByteArray &raw)
{
    for (int from = 0; from < raw.size();) {
        int end = raw.indexOf('\n', from);
        if (end < 0)
            return -1;
        if (raw.mid(from, end - from).trimmed().toLower() == "[general]")
            return end + 1;
        from = end + 1;
    }
    return -1;
}

// The raw text with the key as the first value of [General] (a section made for it at
// the head of a file without one, or at its end behind a UTF-8 mark, which Qt makes part of
// the first line), or an empty array when Qt would then read any other value otherwise.
QByteArray withKey(const QByteArray &file, const QString &key, QTextCodec *codec)
{
    // Without the lines of an unusable key (empty, or of a form the store does not read).
    QByteArray raw;
    int copied = 0;
    for (const RyxSettingsGuard::Value &value : RyxSettingsGuard::values(file, codec)) {
        if (value.name != kKeySetting)
            continue;
        raw += file.mid(copied, value.from - copied);
        copied = value.to;
    }
    raw += file.mid(copied);
    const QByteArray line = "key=" + key.toLatin1() + '\n';
    const int general = afterGeneralLine(raw);
    QByteArray text;
    if (general >= 0)
        text = raw.left(general) + line + raw.mid(general);
    else if (!raw.startsWith("\xef\xbb\xbf"))
        text = "[General]\n" + line + raw;
    else
        text = raw + (raw.endsWith('\n') ? "" : "\n") + "[General]\n" + line;
    QVector<RyxSettingsGuard::Value> after = RyxSettingsGuard::values(text, codec);
    const auto added = std::find_if(after.begin(), after.end(), [&key](const RyxSettingsGuard::Value &value) {
        return value.name == kKeySetting && value.strings == QStringList{key};
    });
    if (added == after.end() || keyIn(text, codec) != key)
        return QByteArray();
    after.erase(added);
    const QVector<RyxSettingsGuard::Value> before = RyxSettingsGuard::values(raw, codec);
    if (after.size() != before.size())
        return QByteArray();
    for (int i = 0; i < before.size(); ++i)
        if (after.at(i).name != before.at(i).name || after.at(i).strings != before.at(i).strings)
            return QByteArray();
    return text;
}

// Whether the regular file leads with a UTF-8 mark, which makes Qt read every file of the
// object so. Anything else is not read.
bool leadsWithMark(const QString &path)
{
    struct stat st;
    const int fd = RyxUtils::openRegularFd(path, st);
    if (fd < 0)
        return false;
    char head[3] = {};
    const bool marked = ::read(fd, head, 3) == 3 && QByteArray(head, 3) == "\xef\xbb\xbf";
    ::close(fd);
    return marked;
}

// The system-wide files that Qt's default object reads after the user's, in Qt's order: the
// application's file in each folder, then the organisation's in each.
QStringList systemFilesOf(const QSettings &settings)
{
    const QString organisation = settings.organizationName();
    const QString application = settings.applicationName();
    const QString suffix = QLatin1Char('.') + QFileInfo(settings.fileName()).suffix();
    const QString tail = QLatin1Char('/') + organisation + QLatin1Char('/') + application + suffix;
    const QString first = QSettings(settings.format(), QSettings::SystemScope, organisation, application).fileName();
    if (!first.endsWith(tail))
        return QStringList();
    // Qt reads every folder of XDG_CONFIG_DIRS, unless the tests' path replaced them.
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    if (!folders.isEmpty())
        folders.removeFirst();
    const QString folder = first.left(first.size() - tail.size());
    if (folders.isEmpty() || QDir::cleanPath(folders.first()) != QDir::cleanPath(folder))
        folders = QStringList{folder};
    QStringList files;
    for (const QString &f : qAsConst(folders))
        files << QDir::cleanPath(f) + QLatin1Char('/') + organisation + QLatin1Char('/') + application + suffix;
    for (const QString &f : qAsConst(folders))
        files << QDir::cleanPath(f) + QLatin1Char('/') + organisation + suffix;
    return files;
}

// The client's file holds refused values and cannot be rewritten without them.
void logNotMended(const QString &path)
{
    qCritical() << "[RyxBaseDataLocal] Settings file cannot be rewritten without the refused values, "
                   "this run keeps its settings in a temporary file:"
                << path;
}

// The client's file cannot be checked (`reason`), so Qt must not read it.
void logLeftAsItIs(const QString &path, const QString &reason)
{
    qWarning().noquote() << "[RyxBaseDataLocal] Settings file is left as it is and this run keeps its "
                            "settings in a temporary file,"
                         << reason + QLatin1Char(':') << path;
}

// An object on files Qt must not open again: it is neither flushed nor deleted (deleting one
// flushes what it holds).
void leaveBehind(std::unique_ptr<QSettings> &old)
{
    static auto *const leftBehind = new std::vector<std::unique_ptr<QSettings>>;
    if (!old)
        return;
    QCoreApplication::removePostedEvents(old.get(), QEvent::UpdateRequest);
    leftBehind->push_back(std::move(old));
}

} // namespace

RyxBaseDataLocal::RyxBaseDataLocal()
    : m_bugReportHistory(new RyxBugReportHistory(this))
{
    m_bugReportHistory->setSaveCallback([this] { saveBugReport(); });
    qDebug() << "[DL] RyxBaseDataLocal Constructor";
}

RyxBaseDataLocal::~RyxBaseDataLocal()
{
    // No flush comes after this one to try again: a lock held over it is waited for.
    m_lastFlush = true;
    if (m_settings)
        syncSettings();
}

void RyxBaseDataLocal::initSettings(const QString &name)
{
    const auto open = [&name] {
        return name.isEmpty() ? std::make_unique<QSettings>() : std::make_unique<QSettings>(name, QSettings::IniFormat);
    };
    // Qt reads the file's values only at the first look-up, so the raw text can be checked
    // (and mended) here before any of them is decoded.
    m_ownSettings.reset();
    m_systemSettings.reset();
    m_checked.clear();
    m_settings = open();
    const QString path = m_settings->fileName();
    const QFileInfo info(path);
    m_fileHadContent = info.exists() && info.size() > 0;
    if (info.exists() && info.size() == 0)
        qWarning() << "[RyxBaseDataLocal] Settings file is empty:" << path;
    removeStaleLock(path);
    // The default object also reads the user's organisation's file for every name the
    // client's lacks. Other programs keep their values there: it is checked, never written.
    m_organisationFile = name.isEmpty() ? organisationFile(*m_settings) : QString();
    m_systemFiles = m_organisationFile.isEmpty() ? QStringList() : systemFilesOf(*m_settings);
    // Qt takes its codec from a mark in any file it reads. An object opened after a mending
    // finds the files that did not change in Qt's cache and would not see their mark again,
    // so it is given the codec the check used.
    QTextCodec *const codec = m_settings->iniCodec();
    const Guarded guarded = guardOwnFile(path, codec, GuardMode::Start);
    if (guarded == Guarded::Failed || guarded == Guarded::Untouched) {
        // Qt must not read the refused values: without the mended file the store starts empty.
        if (guarded == Guarded::Failed)
            logNotMended(path);
        m_fallbackDir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_fallbackDir->filePath(QStringLiteral("settings.ini")),
                                                 QSettings::IniFormat);
        m_organisationFile.clear();
        m_systemFiles.clear();
        m_fileHadContent = false;
    } else {
        if (guarded == Guarded::Mended) {
            m_settings = open();
            if (codec)
                m_settings->setIniCodec(codec);
        }
        if (name.isEmpty()) {
            // Shares Qt's cached copy of the file with the default object: what either stores
            // the other reads, and either's flush writes it.
            m_ownSettings = std::make_unique<QSettings>(path, m_settings->format());
            if (codec)
                m_ownSettings->setIniCodec(codec);
        }
        const QString refusal =
            m_organisationFile.isEmpty() ? QString() : fallbackFileRefusal(m_organisationFile, codec);
        // Qt then never decodes the refused value, and the client's own settings are read.
        if (!refusal.isEmpty())
            refuseFallbackFile(m_organisationFile, refusal);
    }
    createPrivateFile(m_settings->fileName());
    // The system-wide files are read as they are at the start; any file that changes from
    // now on is checked before Qt reads it again.
    for (const QString &file : decodedFiles())
        if (!m_checked.contains(file))
            m_checked.insert(file, stampOf(file));
    m_qtSees = m_checked.value(m_settings->fileName(), kNoFile);
    watch(m_settings.get());
    watch(m_ownSettings.get());
    // Whatever was set without a flush (removals, imports) lands before the end.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &RyxBaseDataLocal::syncSettings, Qt::UniqueConnection);
}

void RyxBaseDataLocal::watch(QSettings *settings)
{
    if (settings)
        settings->installEventFilter(this);
}

bool RyxBaseDataLocal::eventFilter(QObject *watched, QEvent *event)
{
    // Qt flushes a changed settings object by itself once the event loop runs: that flush is
    // checked as every other. Objects the run left behind are never flushed again.
    if (event->type() == QEvent::UpdateRequest && qobject_cast<QSettings *>(watched)) {
        if (watched == m_settings.get() || watched == m_ownSettings.get() || watched == m_systemSettings.get())
            syncSettings();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QStringList RyxBaseDataLocal::decodedFiles() const
{
    QStringList files{m_settings->fileName()};
    if (!m_organisationFile.isEmpty() && m_settings->fallbacksEnabled())
        files << m_organisationFile << m_systemFiles;
    else if (m_systemSettings)
        files << m_systemFiles;
    return files;
}

void RyxBaseDataLocal::stopReadingFallbacks(bool systemFilesToo)
{
    QTextCodec *const codec = m_settings->iniCodec();
    if (systemFilesToo) {
        m_systemSettings.reset();
        m_systemFiles.clear();
    } else if (!m_systemSettings) {
        // Qt's fallbacks go off together; the system-wide files are read on their own, after
        // the client's file, as Qt orders them.
        m_systemSettings = std::make_unique<QSettings>(m_settings->format(), QSettings::SystemScope,
                                                       m_settings->organizationName(), m_settings->applicationName());
        if (codec)
            m_systemSettings->setIniCodec(codec);
        watch(m_systemSettings.get());
    }
    if (!m_settings->fallbacksEnabled())
        return;
    // Qt's sync opens every file an object holds, its fallbacks off or not: the client's file is
    // held by a new object of its own, which shares what Qt holds of it (the unsaved changes
    // included), and the one that holds the fallbacks is never flushed again.
    auto own = std::make_unique<QSettings>(m_settings->fileName(), m_settings->format());
    own->setFallbacksEnabled(false);
    if (codec)
        own->setIniCodec(codec);
    leaveBehind(m_settings);
    m_settings = std::move(own);
    watch(m_settings.get());
}

QString RyxBaseDataLocal::fallbackFileRefusal(const QString &path, QTextCodec *codec)
{
    QByteArray raw;
    QString reason;
    Stamp stamp = kNoFile;
    if (readSettingsFile(path, raw, reason, &stamp) == FileRead::Read)
        RyxSettingsGuard::forEachValue(raw, codec, [&reason](const RyxSettingsGuard::Value &value) {
            if (RyxSettingsGuard::valueIsSafe(value, isTextSetting(value.name)))
                return true;
            reason = QStringLiteral("it holds a value Qt must not decode (%1)").arg(value.name);
            return false;
        });
    if (reason.isEmpty())
        m_checked.insert(path, stamp);
    return reason;
}

RyxBaseDataLocal::Guarded RyxBaseDataLocal::guardOwnFile(const QString &path, QTextCodec *codec, GuardMode mode,
                                                         QString *fileKey)
{
    QByteArray raw;
    QString reason;
    Stamp stamp = kNoFile;
    // A change Qt's cache cannot tell from what it holds (another key by rename, in the same
    // clock tick as the last save): Qt would not read the file again before it writes.
    bool unseen = false;
    bool toMend = mode == GuardMode::PutKey;
    if (mode != GuardMode::PutKey) {
        // A file that only needs checking is read as it is, without the lock.
        switch (readSettingsFile(path, raw, reason, &stamp)) {
        case FileRead::Nothing:
            m_checked.insert(path, stamp);
            return Guarded::Clean;
        case FileRead::Unreadable:
            // Qt cannot read it either; said again only once it changes.
            qWarning() << "[RyxBaseDataLocal] Settings file cannot be read:" << path << reason;
            m_checked.insert(path, stamp);
            return Guarded::Clean;
        case FileRead::NotRegular:
            // A folder holds nothing Qt decodes, and Qt's save fails on it as it opens it; a pipe
            // or a device would hold Qt's read.
            if (mode == GuardMode::Flush && QFileInfo(path).isDir())
                return Guarded::Clean;
            Q_FALLTHROUGH();
        case FileRead::TooLarge:
            logLeftAsItIs(path, reason);
            return Guarded::Untouched;
        case FileRead::Read:
            break;
        }
        unseen = mode == GuardMode::Flush && m_qtSees != kNoFile && stamp != m_qtSees && !qtTellsApart(stamp, m_qtSees);
        toMend = !refusedLines(raw, codec, path).isEmpty();
        if (!toMend && !unseen) {
            m_checked.insert(path, stamp);
            if (fileKey)
                *fileKey = keyIn(raw, codec);
            return Guarded::Clean;
        }
    }
    // The mending is a save like Qt's own: under its lock, from the file as it is then. A flush
    // that must mend does not wait for another program's save to end: the next flush tries
    // again, unless it is the last. One that only makes Qt read the file again waits as Qt's
    // own save would.
    RyxSettingsLock lock(path);
    switch (lock.take(mode == GuardMode::Flush && toMend && !m_lastFlush ? 0 : kLockWaitMs)) {
    case RyxSettingsLock::Outcome::Held:
        if (mode == GuardMode::Flush)
            return Guarded::Delayed;
        if (mode == GuardMode::Start)
            qWarning() << "[RyxBaseDataLocal] Another save holds the settings file's lock, "
                          "this run keeps its settings in a temporary file:"
                       << path;
        return Guarded::Untouched;
    case RyxSettingsLock::Outcome::CannotBeMade:
        // No lock can be made beside the file: no save of Qt's can be made there either.
        if (mode == GuardMode::Start)
            return Guarded::Failed;
        break;
    case RyxSettingsLock::Outcome::Taken:
        break;
    }
    raw.clear();
    const FileRead read = readSettingsFile(path, raw, reason, &stamp);
    if (read == FileRead::TooLarge || (read == FileRead::NotRegular && !QFileInfo(path).isDir())) {
        logLeftAsItIs(path, reason);
        return Guarded::Untouched;
    }
    const bool regular = read == FileRead::Read || (read == FileRead::Nothing && QFileInfo(path).isFile());
    if (!regular)
        return mode == GuardMode::Start ? Guarded::Failed : Guarded::Clean;
    // The read before the lock named the refused values already.
    const QVector<QPair<int, int>> refused = refusedLines(raw, codec, mode == GuardMode::PutKey ? path : QString());
    QByteArray kept;
    int copied = 0;
    for (const auto &line : refused) {
        kept += raw.mid(copied, line.first - copied);
        copied = line.second;
    }
    kept += raw.mid(copied);
    QString key = keyIn(kept, codec);
    unseen = unseen && stamp != m_qtSees && !qtTellsApart(stamp, m_qtSees);
    bool write = !refused.isEmpty() || unseen;
    if (mode == GuardMode::PutKey && key.isEmpty() && !m_installKey.isEmpty()) {
        const QByteArray keyed = withKey(kept, m_installKey, codec);
        if (keyed.isEmpty()) {
            qCritical() << "[RyxBaseDataLocal] The per-install key cannot be added to the settings file:" << path;
        } else {
            kept = keyed;
            write = true;
        }
    }
    if (fileKey)
        *fileKey = key;
    if (!write) {
        // What Qt reads next is what was checked, unless it changes again.
        m_checked.insert(path, stamp);
        return Guarded::Clean;
    }
    // Qt reads a file again only when its size or modification time differs from what its
    // cache holds: a file of the size Qt knows is written one line feed longer (an empty line,
    // which Qt reads as nothing).
    if (kept.size() == m_qtSees[2])
        kept += '\n';
    if (!refused.isEmpty())
        keepUnreadableFile(path, raw);
    if (!saveThroughLink(path, kept)) {
        // Qt then keeps what it holds, and the key with it.
        if (fileKey && unseen)
            fileKey->clear();
        return refused.isEmpty() ? Guarded::Clean : Guarded::Failed;
    }
    m_checked.insert(path, stampOf(path));
    if (fileKey)
        *fileKey = keyIn(kept, codec);
    return refused.isEmpty() ? Guarded::Clean : Guarded::Mended;
}

void RyxBaseDataLocal::keepUnreadableFile(const QString &path, const QByteArray &raw)
{
    if (m_keptUnreadable.contains(path) || raw.isEmpty())
        return;
    // A start that ends before the new key is flushed finds the same file the next time.
    const QString kept = keptCopyOf(path, raw);
    if (!kept.isEmpty()) {
        qWarning() << "[RyxBaseDataLocal] The unreadable settings file is kept already as" << kept;
        m_keptUnreadable << path;
        return;
    }
    // Only the newest few are kept.
    QFileInfoList copies = keptCopies(path);
    while (copies.size() >= kMaxKeptCopies && QFile::remove(copies.takeFirst().absoluteFilePath()))
        ;
    const QString base = path + QLatin1String(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString copy = attempt ? base + QLatin1Char('-') + QString::number(attempt) : base;
        if (writePrivateFile(copy, raw, true)) {
            qWarning() << "[RyxBaseDataLocal] The unreadable settings file is kept as" << copy;
            m_keptUnreadable << path;
            return;
        }
        if (errno != EEXIST)
            break;
    }
    qCritical() << "[RyxBaseDataLocal] The unreadable settings file cannot be kept beside" << path;
}

bool RyxBaseDataLocal::guardBeforeFlush()
{
    QStringList changed;
    for (const QString &file : decodedFiles())
        if (stampOf(file) != m_checked.value(file, kNoFile))
            changed << file;
    if (changed.isEmpty())
        return true;
    // A mark that leads a file Qt reads again switches the object to UTF-8 from then on; the
    // store's objects keep one codec, as at the start.
    QTextCodec *codec = m_settings->iniCodec();
    for (const QString &file : qAsConst(changed))
        if (leadsWithMark(file))
            codec = QTextCodec::codecForName("UTF-8");
    for (QSettings *settings : {m_settings.get(), m_ownSettings.get(), m_systemSettings.get()})
        if (settings && codec && settings->iniCodec() != codec)
            settings->setIniCodec(codec);
    const QString path = m_settings->fileName();
    for (const QString &file : qAsConst(changed)) {
        if (file == path) {
            QString fileKey;
            const Guarded guarded = guardOwnFile(path, codec, GuardMode::Flush, &fileKey);
            if (guarded == Guarded::Delayed)
                return false;
            if (guarded == Guarded::Failed || guarded == Guarded::Untouched) {
                if (guarded == Guarded::Failed)
                    logNotMended(path);
                keepRunInTemporaryFile();
                return true;
            }
            if (!m_installKey.isEmpty() && !fileKey.isEmpty() && fileKey != m_installKey)
                takeFileKey(fileKey, path);
            continue;
        }
        // Once a fallback is refused, no fallback file is decoded any more.
        if (!decodedFiles().contains(file))
            continue;
        const QString refusal = fallbackFileRefusal(file, codec);
        if (!refusal.isEmpty())
            refuseFallbackFile(file, refusal);
    }
    return true;
}

void RyxBaseDataLocal::refuseFallbackFile(const QString &file, const QString &refusal)
{
    const bool organisation = file == m_organisationFile;
    qWarning().noquote() << (organisation ? "[RyxBaseDataLocal] The organisation's settings file is not read in this run,"
                                          : "[RyxBaseDataLocal] The system-wide settings files are not read in this run,")
                         << refusal + QLatin1Char(':') << file;
    stopReadingFallbacks(!organisation);
}

void RyxBaseDataLocal::keepRunInTemporaryFile()
{
    // What Qt holds of the file was checked before Qt read it; only the file changed since.
    auto folder = std::make_unique<QTemporaryDir>();
    auto settings = std::make_unique<QSettings>(folder->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    QSettings *const own = ownSettings();
    for (const QString &name : own->allKeys())
        settings->setValue(name, own->value(name));
    // The objects on the file must never read it again.
    for (std::unique_ptr<QSettings> *old : {&m_settings, &m_ownSettings, &m_systemSettings})
        leaveBehind(*old);
    m_settings = std::move(settings);
    m_fallbackDir = std::move(folder);
    m_organisationFile.clear();
    m_systemFiles.clear();
    m_checked.clear();
    m_qtSees = kNoFile;
    watch(m_settings.get());
}

void RyxBaseDataLocal::useKey(const QString &key)
{
    m_installKey = key;
    if (key.size() != kKeyTextLength)
        qWarning() << "[RyxBaseDataLocal] Per-install key is not" << kKeyTextLength << "characters long:" << key.size();
    m_settingsKey = std::make_unique<RyxKey>(RYX_ENC_KEY_TYPE_IAES, key + QLatin1String(RYX_SETTINGS_KEY_CONSTANT));
}

void RyxBaseDataLocal::takeFileKey(const QString &key, const QString &path)
{
    qWarning() << "[RyxBaseDataLocal] Settings file holds another per-install key, what is saved from now on is "
                  "encrypted with it:"
               << path;
    const std::unique_ptr<RyxKey> previous = std::move(m_settingsKey);
    useKey(key);
    // What this run encrypted since the last flush is only in memory yet: it is encrypted
    // again with the file's key before Qt writes it.
    QSettings *const own = ownSettings();
    for (const QString &name : qAsConst(m_unflushedEncrypted)) {
        const QByteArray stored = own->value(name).toByteArray();
        QByteArray plain, again, encoded;
        previous->decode(stored, plain);
        previous->encode(plain, again);
        if (stored.isEmpty() || again != stored)
            continue;
        m_settingsKey->encode(plain, encoded);
        if (!encoded.isEmpty())
            m_settings->setValue(name, encoded);
    }
}

void RyxBaseDataLocal::syncSettings()
{
    if (!m_settings)
        return;
    // A file to mend while another program's save holds its lock waits for the next flush:
    // Qt must not read it before.
    if (!guardBeforeFlush())
        return;
    const QString path = m_settings->fileName();
    m_settings->sync();
    // At once after Qt's write: another program's save that ended before it would pass for the
    // store's own.
    noteOwnSave(path);
    for (QSettings *settings : {m_ownSettings.get(), m_systemSettings.get()})
        if (settings)
            settings->sync();
    if (m_ownSettings) // it shares Qt's cache of the file
        m_qtSees = stampOf(path);
    // A file removed (or replaced) during the run is saved with only the names changed since:
    // Qt drops the rest, the per-install key with them, and what this run encrypted would not
    // decrypt at the next start. The key the run holds is written again, under the file's lock
    // and at once; a key another program wrote meanwhile is taken instead.
    if (!m_installKey.isEmpty() && QFileInfo(path).isFile() && ownSettings()->value(kKeySetting).toString().isEmpty()) {
        QString fileKey;
        guardOwnFile(path, m_settings->iniCodec(), GuardMode::PutKey, &fileKey);
        if (fileKey == m_installKey)
            qWarning() << "[RyxBaseDataLocal] Settings file lost its per-install key during the run, it is written "
                          "again:"
                       << path;
        else if (!fileKey.isEmpty())
            takeFileKey(fileKey, path);
    }
    // Qt keeps an object's first error for good. A fresh object on the file writes what is
    // still unsaved as it opens (nothing, when this flush wrote it): its status is this flush's.
    const QSettings::Status status = QSettings(path, m_settings->format()).status();
    // Every sync of an object on the file reads it again when Qt sees it changed: Qt's cache
    // now holds the file as it stands.
    m_qtSees = stampOf(path);
    // Values a failed save keeps in memory are still to be written with the file's key.
    if (status != QSettings::AccessError)
        m_unflushedEncrypted.clear();
    if ((status == QSettings::AccessError) != m_saveFailing) {
        m_saveFailing = !m_saveFailing;
        if (m_saveFailing)
            qWarning() << "[RyxBaseDataLocal] Settings file cannot be saved, changes stay in memory until a save "
                          "succeeds:"
                       << path << status;
        else
            qWarning() << "[RyxBaseDataLocal] Settings file is saved again:" << path;
    }
}

void RyxBaseDataLocal::noteOwnSave(const QString &path)
{
    // Under the lock the file is between two saves, so what is noted is a save that ended: the
    // store's own, unless another program's ended since. Where no lock can be made, no save of
    // Qt's is made either.
    RyxSettingsLock lock(path);
    const bool between = lock.take(0) != RyxSettingsLock::Outcome::Held;
    m_qtSees = takeOthersRightsOff(path);
    if (between)
        m_checked.insert(path, m_qtSees);
}

void RyxBaseDataLocal::saveMigrate()
{
    RyxBaseDataLocal::saveValueSetting(MIGRATION_KEY, true);
}

bool RyxBaseDataLocal::isOwnSetting(const QString &name)
{
    static const QStringList names = {kKeySetting,
                                      UPDATE_FILE_PATH,
                                      TEXT_BUGREPORT_HISTORY,
                                      ROUTING_EXCEPTIONS_LIST,
                                      TEXT_LOGIN,
                                      TEXT_PASSWORD,
                                      TEXT_TX_OUT,
                                      COUNTRY_NAME,
                                      SETTING_AUTHORIZATION,
                                      LAST_SELECTED_SERVER,
                                      LAST_SELECTED_SERVER_HASH,
                                      SETTING_THEME,
                                      SETTING_ROUEXC_MODE,
                                      NODE_ORDER_HISTORY,
                                      NOTIFICATION_HISTORY,
                                      NOCDB_DATA,
                                      COUNTRY_ISO,
                                      SETTING_LOCALE,
                                      SETTING_SYS_LOCALE,
                                      AGREEMENT_CHECKED,
                                      LAST_NODE_LIST_UPDATE,
                                      LAST_NODE_LIST_UPDATE_TIME,
                                      MIGRATION_KEY};
    return names.contains(name);
}

QVariant RyxBaseDataLocal::getValueSetting(const QString &name)
{
    if (isOwnSetting(name))
        return ownSettings()->value(name);
    // With Qt's fallbacks off, the system-wide files still answer what the client's file lacks.
    if (m_systemSettings && !m_settings->contains(name))
        return m_systemSettings->value(name);
    return m_settings->value(name);
}

void RyxBaseDataLocal::saveValueSetting(const QString &name, const QVariant &value)
{
    m_settings->setValue(name, value);
    if (!m_holdSync)
        syncSettings();
}

void RyxBaseDataLocal::removeValueSetting(const QString &name)
{
    m_settings->remove(name);
}

void RyxBaseDataLocal::saveEncryptedSetting(const QString &name, const QByteArray &value)
{
    QByteArray encoded;
    if (m_settingsKey)
        m_settingsKey->encode(value, encoded);
    else
        qCritical() << "Encoding error, key is null";
    // Every IAES ciphertext is at least one block: an empty result is a failure, and the
    // value stored before stays as it was.
    if (encoded.isEmpty()) {
        qCritical() << "[RyxBaseDataLocal] Encoding failed, setting not changed:" << name;
        return;
    }
    if (!m_unflushedEncrypted.contains(name))
        m_unflushedEncrypted << name;
    saveValueSetting(name, encoded);
}

void RyxBaseDataLocal::saveEncryptedSetting(const QString &name, const QVariant &value)
{
    saveEncryptedSetting(name, value.toByteArray());
}

bool RyxBaseDataLocal::decodeStored(const QString &name, const QVariant &stored, QByteArray &out)
{
    if (!stored.isValid() || !stored.canConvert<QByteArray>())
        return false;
    const QByteArray bytes = stored.toByteArray();
    out.clear();
    if (bytes.isEmpty())
        return true;
    if (!m_settingsKey) {
        qCritical() << "Encoding error, key is null";
        return true;
    }
    m_settingsKey->decode(bytes, out);
    // The cipher is deterministic: what decrypted right encrypts back to the stored bytes. A
    // wrong key or damaged bytes do not (the padding comes out wrong), and read as nothing.
    QByteArray again;
    m_settingsKey->encode(out, again);
    if (again != bytes) {
        qWarning() << "[RyxBaseDataLocal] Stored value cannot be decrypted (wrong key or damaged bytes):" << name;
        out.clear();
    }
    return true;
}

bool RyxBaseDataLocal::loadEncryptedSettingString(const QString &name, QByteArray &out)
{
    return decodeStored(name, getValueSetting(name), out);
}

QVariant RyxBaseDataLocal::getEncryptedSetting(const QString &name)
{
    QByteArray bytes;
    loadEncryptedSettingString(name, bytes);
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

void RyxBaseDataLocal::setLogin(const QString &login)
{
    if (login == m_login)
        return;
    m_login = login;
    emit loginChanged(m_login);
}

void RyxBaseDataLocal::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged(m_password);
}

void RyxBaseDataLocal::saveAuthorizationData()
{
    // One flush for the pair: the file is replaced whole, so a crash leaves the old pair or
    // the new one, never a new login with an old password.
    m_holdSync = true;
    saveEncryptedSetting(TEXT_LOGIN, QVariant(m_login));
    saveEncryptedSetting(TEXT_PASSWORD, QVariant(m_password));
    m_holdSync = false;
    syncSettings();
}

void RyxBaseDataLocal::loadAuthorizationDatas()
{
    setLogin(getEncryptedSetting(TEXT_LOGIN).toString());
    setPassword(getEncryptedSetting(TEXT_PASSWORD).toString());
}

RyxBaseDataLocal::Authorization RyxBaseDataLocal::authorizationType()
{
    return getValueSetting(SETTING_AUTHORIZATION).toString() == QLatin1String("certificate") ? AuthorizationCertificate
                                                                                            : AuthorizationAccount;
}

void RyxBaseDataLocal::setAuthorizationType(Authorization type)
{
    QString text;
    if (type == AuthorizationAccount)
        text = QStringLiteral("account");
    else if (type == AuthorizationCertificate)
        text = QStringLiteral("certificate");
    saveValueSetting(SETTING_AUTHORIZATION, text);
}

void RyxBaseDataLocal::setCountryISO(const QString &iso)
{
    m_countryISO = iso;
}

bool RyxBaseDataLocal::importRefused(const QString &name, const char *site)
{
    if (name != kKeySetting && name != TEXT_BUGREPORT_HISTORY)
        return false;
    QDebug warning = qWarning();
    warning.noquote() << QStringLiteral("[%1][setSettings] Import of setting refused:").arg(QLatin1String(site));
    warning.quote() << name;
    return true;
}

void RyxBaseDataLocal::initData()
{
    if (!parseXML(QStringLiteral(":/data.xml")))
        qWarning() << "[DL] The built-in data file was not read whole";
    initSecretKey();
}

void RyxBaseDataLocal::initSecretKey()
{
    QSettings *const own = ownSettings();
    QString key = own->value(kKeySetting).toString();
    if (key.isEmpty()) {
        const QString path = m_settings->fileName();
        // A file with content but no key was not written by this store whole: its values
        // cannot be read with a new key, so the file is kept beside it first.
        if (m_fileHadContent || m_settings->status() != QSettings::NoError) {
            qWarning() << "[RyxBaseDataLocal] Settings file has no readable per-install key:" << path;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                keepUnreadableFile(path, file.readAll());
        }
        // Made under the file's lock and written at once: a store started at the same moment
        // on the same file takes the key that the first one wrote.
        m_installKey = RyxCrypt::getRandomString(kKeyTextLength);
        QString fileKey;
        guardOwnFile(path, m_settings->iniCodec(), GuardMode::PutKey, &fileKey);
        useKey(fileKey.isEmpty() ? m_installKey : fileKey);
        // Qt reads the file again, as at any flush.
        if (!fileKey.isEmpty())
            syncSettings();
        return;
    }
    useKey(key);
}

void RyxBaseDataLocal::initAuthData()
{
    loadAuthorizationDatas();
    loadBugReport();
}

QJsonObject RyxBaseDataLocal::createJsonObject(const QString &key, const QString &text)
{
    return QJsonObject{{key, text}};
}

QByteArray RyxBaseDataLocal::wrapJson(const QByteArray &compactJson)
{
    return RyxUtils::toByteArray(compactJson);
}

QString RyxBaseDataLocal::compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void RyxBaseDataLocal::saveBugReport()
{
    QJsonArray array;
    for (const RyxBugReportHistoryItem &item : m_bugReportHistory->reports())
        array.append(QJsonObject{{QStringLiteral("number"), item.number}, {QStringLiteral("status"), item.status}});
    saveEncryptedSetting(TEXT_BUGREPORT_HISTORY, wrapJson(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    qDebug() << "[RyxBaseDataLocal] BugReport saved";
}

void RyxBaseDataLocal::loadBugReport()
{
    if (m_bugReportHistory->size() > 0) {
        emit m_bugReportHistory->sigBugReportListLoaded();
        return;
    }
    QMap<int, RyxBugReportHistoryItem> reports;
    QByteArray decoded;
    if (decodeStored(TEXT_BUGREPORT_HISTORY, ownSettings()->value(TEXT_BUGREPORT_HISTORY), decoded) && !decoded.isEmpty()) {
        const QJsonArray array = RyxUtils::fromByteArray<QJsonArray>(decoded);
        for (const QJsonValue &element : array) {
            const RyxBugReportHistoryItem item = RyxBugReportHistory::jsonToItem(element.toObject());
            if (item.number != 0)
                reports.insert(item.number, item);
        }
    }
    m_bugReportHistory->setBugReports(reports);
}
