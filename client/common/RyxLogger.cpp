/*
 * Turns Qt messages into lines of a log file, and switches and cleans those files. The constructor
 * registers the instance, installs the message handler, sets the folder, builds a name, opens the
 * file and removes old logs, in that order, because later steps read what earlier ones stored.
 * Messages then reach _log_it() through static functions that need no instance. A one-shot timer
 * changes the file after midnight; with AgeAndSize a second, repeating timer also starts a new
 * numbered file when the current one grows too large. Dates are taken from now(), so a replaced
 * clock affects naming, cleaning and timing alike.
 */
#include "RyxLogger.h"

#include "RyxAppInfo.h"
#include "ryx_common.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString RyxLogger::m_pathToLog;
QString RyxLogger::m_pathToFile;

namespace {

RyxLogger *s_instance = nullptr;
std::function<QDateTime()> s_clock;

QString &folderOverride()
{
    static QString folder = qEnvironmentVariable("TOVMIR_LOG_DIR");
    return folder;
}

constexpr qint64 kTwoDaysSecs = 2 * 24 * 3600;

// Creates each missing folder of the path with mode 0755.
bool makeFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    // Starts at 1 so the leading slash of an absolute path is not taken as an empty folder name:
    // "/var/log/app" gives "/var", "/var/log" and "/var/log/app" in turn.
    for (int i = 1; i <= native.size(); i++) {
        if (i < native.size() && native.at(i) != '/')
            continue;
        const QByteArray part = native.left(i);
        if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also reported when a plain file has the name, so the result is decided by what is
    // there now.
    return QFileInfo(path).isDir();
}

// Module tag of a message: base name with its extension replaced by ":line",
// kept within 127 characters (the line-number end is kept, the name shortened).
void moduleTag(const QMessageLogContext &context, char (&tag)[128])
{
    tag[0] = '\0';
    if (!context.file)
        return;
    const char *base = strrchr(context.file, '/');
    base = base ? base + 1 : context.file;
    size_t nameLen = strnlen(base, 127);
    const char *dot = static_cast<const char *>(memrchr(base, '.', nameLen));
    if (dot)
        nameLen = size_t(dot - base);
    char line[16];
    int lineLen = snprintf(line, sizeof(line), ":%d", context.line);
    nameLen = std::min(nameLen, sizeof(tag) - 1 - size_t(lineLen));
    memcpy(tag, base, nameLen);
    memcpy(tag + nameLen, line, size_t(lineLen) + 1);
}

} // namespace

RyxLogger::RyxLogger(QObject *parent, const QString &appType, int tagWidth, TypeLogCleaning type)
    : QObject(parent)
    , m_currentDay(now().toString(QStringLiteral("dd")))
    , m_typeLogCleaning(type == TypeLogCleaning::AgeAndSize ? type : TypeLogCleaning::AgeOnly)
    , m_indexRegExp(QStringLiteral("\\((\\d+)\\)"))
{
    // Set before a name is built: currentLogFileName() takes the cleaning type and the index from
    // the instance.
    s_instance = this;
    if (m_typeLogCleaning == TypeLogCleaning::AgeAndSize) {
        m_updateTimer = new QTimer(this);
        connect(m_updateTimer, &QTimer::timeout, this, &RyxLogger::updateLogFilesInfo);
        m_updateTimer->start(m_updateTimeout);
    }
    ryx_set_log_tag_width(size_t(tagWidth));
    qInstallMessageHandler(messageHandler);
    m_appType = appType;

    qDebug() << QString(QStringLiteral("App: %1 %2 ").arg(RyxAppInfo::productName(), RyxAppInfo::version()) + m_appType);
    qDebug() << systemInfo();

    setPathToLog(defaultLogPath(RyxAppInfo::productName()));
    if (!QDir(m_pathToLog).exists()) {
        qDebug() << "dir not exists";
        if (!makeFolder(m_pathToLog))
            qDebug() << "unable to create dir";
    }

    m_currentDate = getCurrentDate();
    updateCurrentLogName();
    setLogFile(m_currentLogName);
    clearOldLogs();

    m_dayTimer = new QTimer(this);
    m_dayTimer->setSingleShot(true);
    // The timer is one-shot, so each run must set up the next one; the time to midnight differs
    // from run to run.
    connect(m_dayTimer, &QTimer::timeout, this, [this] {
        updateLogFiles();
        scheduleDayChange();
    });
    scheduleDayChange();
}

RyxLogger::~RyxLogger()
{
    if (s_instance == this)
        s_instance = nullptr;
}

RyxLogger *RyxLogger::instance()
{
    return s_instance;
}

void RyxLogger::deleteLogger()
{
    delete s_instance;
    s_instance = nullptr;
}

void RyxLogger::setLogLevel(unsigned int level)
{
    ryx_log_level_set(level);
}

void RyxLogger::setPathToLog(const QString &path)
{
    qDebug() << path;
    m_pathToLog = path;
}

void RyxLogger::setLogFile(const QString &name)
{
    qDebug() << QString(QStringLiteral("setLogFile: ") + name);
    // No ryx_common_deinit() first: the runtime logger switches an open stream to the new
    // path in one locked step, so no line in between can reopen the old file.
    m_pathToFile = m_pathToLog + QLatin1Char('/') + name;
    const QByteArray path = m_pathToFile.toLocal8Bit();
    // Create the file with an explicit mode; the runtime logger then appends to it.
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0)
        ::close(fd);
    ryx_common_init(RyxAppInfo::productName().toLocal8Bit().constData(), path.constData());
    m_isFileOpen = true;
}

void RyxLogger::startUpdateTimer()
{
    if (m_updateTimer)
        m_updateTimer->start(m_updateTimeout);
}

QString RyxLogger::defaultLogPath(const QString &product)
{
    // An override is used as it is, with no product folder added and no lower-casing; the default
    // path is lower-cased as a whole.
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QStringLiteral("/var/log/%1").arg(product).toLower();
}

QString RyxLogger::currentLogFileName(const QString &product, const QString &appType)
{
    const QString date = now().toString(QStringLiteral("dd-MM-yyyy"));
    // The index exists only in the live instance, so without one the plain daily name is returned.
    // With AgeAndSize the number is there from the start, as in "Appgui_dd-MM-yyyy(0).log".
    if (s_instance && s_instance->m_typeLogCleaning == TypeLogCleaning::AgeAndSize)
        return QStringLiteral("%1%2_%3(%4).log").arg(product, appType, date).arg(s_instance->m_currentIndex);
    return QStringLiteral("%1%2_%3.log").arg(product, appType, date);
}

QString RyxLogger::currentLogFilePath(const QString &product, const QString &appType)
{
    return QStringLiteral("%1/%2").arg(defaultLogPath(product), currentLogFileName(product, appType));
}

QString RyxLogger::getCurrentDate() const
{
    return now().toString(QStringLiteral("dd-MM-yyyy"));
}

QString RyxLogger::systemInfo() const
{
    return QStringLiteral("Kernel: ") + QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()
        + QStringLiteral(" Product: ") + QSysInfo::productType() + QStringLiteral(" Version: ")
        + QSysInfo::productVersion() + QStringLiteral(" (") + QSysInfo::prettyProductName()
        + QStringLiteral(") ") + QStringLiteral(" Cpu architecture build: ") + QSysInfo::buildCpuArchitecture()
        + QStringLiteral(" Current: ") + QSysInfo::currentCpuArchitecture()
        + QStringLiteral(" Machine host name: ") + QSysInfo::machineHostName();
}

void RyxLogger::clearOldLogs()
{
    QDir dir(m_pathToLog);
    if (!dir.exists()) {
        qWarning() << "The directory does not exist";
        return;
    }
    const QDateTime limit = now().addSecs(-kTwoDaysSecs);
    // Only the suite's own daily log files ("<product><type>_dd-MM-yyyy.log", numbered or
    // not): the folder can be any folder (TOVMIR_LOG_DIR), and nothing else in it is ours.
    const QRegularExpression ownName(QStringLiteral("^%1\\w*_\\d\\d-\\d\\d-\\d{4}(\\(\\d+\\))?\\.log$")
                                         .arg(QRegularExpression::escape(RyxAppInfo::productName())));
    // Only regular files directly inside the folder; a symbolic link is never followed.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!ownName.match(entry.fileName()).hasMatch())
            continue;
        struct stat st;
        const QByteArray path = QFile::encodeName(entry.absoluteFilePath());
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Age is the time of the last write, not the date in the name; a file exactly two days old
        // stays.
        if (QDateTime::fromSecsSinceEpoch(st.st_mtime) < limit)
            ::unlink(path.constData());
    }
}

// Finds the number for today's file: the highest one on disk, or the next one if that file has
// reached m_maxFileSize. With (0), (1) and (2) present and (2) at 60000000 bytes the result is 3;
// at 1000 bytes it is 2. A folder without files of today gives 0.
void RyxLogger::updateActualIndex()
{
    if (m_pathToLog.isEmpty())
        return;
    QDir dir(m_pathToLog);
    const QString base = QStringLiteral("%1%2_%3").arg(RyxAppInfo::productName(), m_appType, getCurrentDate());
    const QStringList names = dir.entryList({QStringLiteral("*%1*").arg(base)}, QDir::Files);
    int candidate = 0;
    for (const QString &name : names) {
        const QRegularExpressionMatch match = m_indexRegExp.match(name);
        if (match.hasMatch())
            candidate = std::max(candidate, match.captured(1).toInt());
    }
    const QFileInfoList current =
        dir.entryInfoList({QStringLiteral("*%1*").arg(base + QStringLiteral("(%1)").arg(candidate))}, QDir::Files);
    const qint64 size = current.isEmpty() ? 0 : current.last().size();
    if (size >= m_maxFileSize)
        candidate++;
    m_currentIndex = candidate;
}

void RyxLogger::updateCurrentLogName()
{
    // Must come before the name is built, which reads m_currentIndex through the instance.
    if (m_typeLogCleaning == TypeLogCleaning::AgeAndSize)
        updateActualIndex();
    m_currentLogName = currentLogFileName(RyxAppInfo::productName(), m_appType);
}

void RyxLogger::updateLogFiles()
{
    const QString day = now().toString(QStringLiteral("dd"));
    // A timer that fires early, before the date has changed, ends here and is set again by the
    // caller.
    if (day == m_currentDay) {
        qDebug() << "[RyxLogger::updateLogFiles] Same name of log file";
        return;
    }
    m_currentDay = day;
    m_currentDate = getCurrentDate();
    updateCurrentLogName();
    setLogFile(m_currentLogName);
    clearOldLogs();
    qDebug() << QString(QStringLiteral("App: %1 %2 ").arg(RyxAppInfo::productName(), RyxAppInfo::version()) + m_appType);
}

void RyxLogger::updateLogFilesInfo()
{
    if (m_pathToLog.isEmpty())
        return;
    QDir dir(m_pathToLog);
    const QFileInfoList current = dir.entryInfoList({m_currentLogName}, QDir::Files);
    for (const QFileInfo &file : current) {
        // Name filters of QDir are wildcards that ignore case by default, so the exact name is
        // checked here.
        if (file.fileName() != m_currentLogName)
            continue;
        // A size that passes here also passes the >= in updateActualIndex(), so the number does
        // move on. m_currentDay is left alone, so the day timer still sees a new day and clears
        // old logs.
        if (file.size() > m_maxFileSize || getCurrentDate() != m_currentDate) {
            qDebug() << "Init new name log file. Current file size: " << QString::number(file.size())
                     << "  Last name: " << m_currentLogName;
            m_currentDate = getCurrentDate();
            updateCurrentLogName();
            setLogFile(m_currentLogName);
        }
    }

    // The total covers files with "service" in their name, whatever product or day they belong to;
    // the limit equals ten files of m_maxFileSize.
    QFileInfoList service = dir.entryInfoList({QStringLiteral("*service*")}, QDir::Files | QDir::NoSymLinks);
    qint64 total = 0;
    for (const QFileInfo &file : service)
        total += file.size();
    if (total <= m_maxTotalSize)
        return;
    std::sort(service.begin(), service.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    // Removes the oldest first: 600000000 bytes in files of 50000000 drop to 550000000, then to
    // 500000000, which is under the limit of 524288000.
    while (total > m_maxTotalSize) {
        if (service.isEmpty()) {
            qWarning() << "Unexpected behavior";
            return;
        }
        const QFileInfo oldest = service.takeFirst();
        QFile::remove(oldest.absoluteFilePath());
        // QFileInfo still holds the size read for the sum, although the file is gone. Subtracting
        // it even when the removal failed lets the loop end.
        total -= oldest.size();
    }
}

void RyxLogger::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    writeMessage(type, context, text);
}

void RyxLogger::writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    ryx_log_level level = RYX_LOG_CRITICAL;
    switch (type) {
    case QtDebugMsg: level = RYX_LOG_DEBUG; break;
    case QtInfoMsg: level = RYX_LOG_INFO; break;
    case QtWarningMsg: level = RYX_LOG_WARNING; break;
    case QtCriticalMsg: level = RYX_LOG_ERROR; break;
    case QtFatalMsg: level = RYX_LOG_CRITICAL; break;
    }
    char tag[128];
    moduleTag(context, tag);
    // The text goes in as an argument, not as the format, so a percent sign in a message is
    // printed as it is.
    _log_it(nullptr, 0, tag, level, "%s", text.toUtf8().constData());
    // Qt aborts the process once the handler returns from a fatal message, and abort() need not
    // flush the streams.
    fflush(stderr);
    fflush(stdout);
}

void RyxLogger::setFolderOverride(const QString &folder)
{
    folderOverride() = folder;
}

void RyxLogger::setClock(std::function<QDateTime()> clock)
{
    s_clock = std::move(clock);
}

QDateTime RyxLogger::now()
{
    return s_clock ? s_clock() : QDateTime::currentDateTime();
}

// Aims at 00:00:01 so that the date has changed when the timer fires: from 23:59:50 it waits 11000
// ms. At 00:00:00.400 the target is still today's, 600 ms away, and the wait is raised to 1000 ms.
void RyxLogger::scheduleDayChange()
{
    const QDateTime current = now();
    QDateTime next(current.date(), QTime(0, 0, 1));
    if (current >= next)
        next = QDateTime(current.date().addDays(1), QTime(0, 0, 1));
    m_dayTimer->start(int(std::max<qint64>(1000, current.msecsTo(next))));
}
