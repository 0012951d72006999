#include "RyxZipExtract.h"
#include "RyxZipFormat.h"
#include "ryx_file_utils.h"
#include "ryx_rand.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace RyxZip {

namespace {

constexpr qint64 kMaxLinkTarget = PATH_MAX;
// The staging folder of an extraction: this prefix and six letters and digits.
constexpr char kStagingPrefix[] = ".ryxzip-";
constexpr int kStagingPrefixLength = sizeof(kStagingPrefix) - 1;
constexpr int kStagingRandomLength = 6;

const char *errorText(int error)
{
    return std::strerror(error);
}

QByteArray parentOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

QByteArray leafOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The path's components without empty and "." ones.
QList<QByteArray> pathComponents(const QByteArray &path)
{
    QList<QByteArray> parts = path.split('/');
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [](const QByteArray &p) { return p.isEmpty() || p == "."; }),
                parts.end());
    return parts;
}

// Opens the folder at the relative path (no "..", no empty component) below dirFd as an
// O_PATH descriptor, following no link on the way and never leaving dirFd: with openat2
// where the kernel has it, else one component at a time.
int openBeneath(int dirFd, const QByteArray &path)
{
    if (path.isEmpty())
        return ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how;
        std::memset(&how, 0, sizeof(how));
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < 16; attempt++) {
            const long fd = ::syscall(SYS_openat2, dirFd, path.constData(), &how, sizeof(how));
            if (fd >= 0)
                return int(fd);
            if (errno == ENOSYS)
                break;
            if (errno != EAGAIN && errno != EINTR) // EAGAIN: a rename raced the lookup
                return -1;
        }
        if (errno != ENOSYS)
            return -1;
        noOpenat2.store(true, std::memory_order_relaxed);
    }
#endif
    int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    for (const QByteArray &part : path.split('/')) {
        if (fd < 0)
            break;
        const int next = ::openat(fd, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

// Sets the mode of the folder open as fd (O_PATH): through a descriptor opened for reading
// from it, else through its /proc entry, which names the same folder.
bool setFolderMode(int fd, uint mode)
{
    const int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        const bool ok = ::fchmod(readable, mode_t(mode)) == 0;
        const int error = errno;
        ::close(readable);
        errno = error;
        return ok;
    }
    return ::chmod(("/proc/self/fd/" + QByteArray::number(fd)).constData(), mode_t(mode)) == 0;
}

// The process umask, read without changing it (umask() would, for every thread).
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    // Without /proc: the mask is set and put back; meanwhile the other threads get a
    // stricter one, never a looser one.
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return mask;
}

// The mode an entry is created with: its own less the process umask, as for every other
// file the process creates, so that no file is more open than the process allows (unzip
// sets the archive's mode whatever the umask).
uint entryMode(const ZipFileInfo &info, mode_t umask)
{
    uint mode = permissionsToMode(info.permissions);
    if (!mode)
        mode = info.isDir ? 0755 : 0644;
    else if (info.isDir)
        mode = folderMode(mode);
    return mode & ~uint(umask);
}

bool isStagingName(const char *name)
{
    if (std::strncmp(name, kStagingPrefix, kStagingPrefixLength) != 0
        || std::strlen(name) != size_t(kStagingPrefixLength + kStagingRandomLength))
        return false;
    for (const char *p = name + kStagingPrefixLength; *p; p++) {
        if (!std::isalnum(uchar(*p)))
            return false;
    }
    return true;
}

// The names in the open folder (without "." and ".."); false when it cannot be read.
bool folderNames(int dirFd, QVector<QByteArray> *names)
{
    const int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return true;
}

// Removes the staging folder name of rootFd (open as fd) when it holds nothing but what an
// extraction puts there: entries named by a number (files, links, and folders with what the
// archive holds below them, removed without following links); false, leaving it whole,
// otherwise.
bool removeStagingFolder(int rootFd, const QByteArray &name, int fd)
{
    QVector<QByteArray> names;
    if (!folderNames(fd, &names))
        return false;
    if (!std::all_of(names.cbegin(), names.cend(), [](const QByteArray &n) {
            return std::all_of(n.cbegin(), n.cend(), [](char c) { return c >= '0' && c <= '9'; });
        }))
        return false;
    for (const QByteArray &n : qAsConst(names))
        ryx_rm_rf_at(fd, n.constData());
    return ::unlinkat(rootFd, name.constData(), AT_REMOVEDIR) == 0;
}

// Opens a folder of rootFd that this process's user owns (never through a link); -1 otherwise.
int openOwnFolder(int rootFd, const char *name)
{
    const int fd = ::openat(rootFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a rename into a sticky folder refuses: replacing (or moving away) an entry that
// neither we nor the folder's owner own, unless we are root.
bool stickyRefuses(const struct stat &folder, const struct stat &old)
{
    const uid_t me = ::geteuid();
    return (folder.st_mode & S_ISVTX) && me != 0 && old.st_uid != me && folder.st_uid != me;
}

// The time unzip gives an extracted file: the modification time of the extended timestamp
// field (0x5455) of the local header when it has one, else the DOS time as local time.
time_t entryTime(const QByteArray &localExtra, const uchar *dosTime)
{
    const auto *p = reinterpret_cast<const uchar *>(localExtra.constData());
    for (int pos = 0; pos + 4 <= localExtra.size(); pos += 4 + readUShort(p + pos + 2)) {
        const int size = readUShort(p + pos + 2);
        if (readUShort(p + pos) == 0x5455 && size >= 5 && pos + 4 + size <= localExtra.size() && (p[pos + 4] & 1))
            return time_t(qint32(readUInt(p + pos + 5)));
    }
    const uint time = readUShort(dosTime);
    const uint date = readUShort(dosTime + 2);
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    tm.tm_year = int(date >> 9) + 80;
    tm.tm_mon = int((date >> 5) & 0x0F) - 1;
    tm.tm_mday = int(date & 0x1F);
    tm.tm_hour = int(time >> 11);
    tm.tm_min = int((time >> 5) & 0x3F);
    tm.tm_sec = int(time & 0x1F) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace

ZipExtraction::ZipExtraction(UnpackZipPrivate *reader, const QByteArray &destination)
    : m_reader(reader)
    , m_destination(destination)
{
}

ZipExtraction::~ZipExtraction()
{
    removeStaging();
    if (!m_done) {
        for (auto it = m_madeForDestination.crbegin(); it != m_madeForDestination.crend(); ++it)
            ::rmdir(it->constData());
    }
    if (m_rootFd >= 0)
        ::close(m_rootFd); // and with it the destination's lock
}

bool ZipExtraction::run()
{
    m_reader->scanFiles();
    if (m_reader->status != NoError || !m_reader->indexComplete) {
        qWarning("RyxZip: the archive index could not be read, nothing extracted");
        return false;
    }
    m_umask = processUmask();
    if (!planEntries() || !openDestination() || !lockDestination())
        return false;
    removeLeftStaging();
    if (!planLengths() || !checkEntries() || !planFolders() || !planPlaces() || !makeStaging() || !stageFolders()
        || !stageEntries())
        return false;
    if (!commit()) {
        undo();
        settleModes(false);
        return false;
    }
    m_parentFd.reset();
    m_done = true;
    dropOldEntries();
    return settleModes(true);
}

// The entries and the folders they are or need, from the archive alone: names that climb
// out, have a NUL byte or clash, kinds we do not make, and the size of the whole.
bool ZipExtraction::planEntries()
{
    const QVector<FileHeader> &headers = m_reader->fileHeaders;
    m_entries.reserve(headers.size());
    QVector<QByteArray> folders;
    QSet<QByteArray> folderSet;
    qint64 total = 0;
    for (int i = 0; i < headers.size(); i++) {
        const FileHeader &header = headers.at(i);
        const QByteArray bytes = entryNameBytes(header, cleanEntryName(header.file_name));
        Entry e;
        e.index = i;
        e.info = m_reader->fillFileInfo(i, false);
        e.path = pathComponents(bytes).join('/');
        total += e.info.size;
        if (!e.info.isDir && !e.info.isFile && !e.info.isSymLink) {
            qWarning() << "RyxZip: entry of an unsupported kind, nothing extracted:" << e.path;
            return false;
        }
        if (bytes.contains('\0')) {
            // The file system would see the name cut at the NUL, another name than ours.
            qWarning() << "RyxZip: entry name holds a NUL byte, nothing extracted:" << e.path;
            return false;
        }
        if (leavesFolder(e.path)) {
            qWarning() << "RyxZip: entry path climbs out of the destination, nothing extracted:" << e.path;
            return false;
        }
        if (e.path.isEmpty() && !e.info.isDir) {
            qWarning("RyxZip: entry without a name, nothing extracted");
            return false;
        }
        const QList<QByteArray> parts = e.path.split('/');
        QByteArray prefix;
        for (int k = 0; k < parts.size() - (e.info.isDir ? 0 : 1) && !e.path.isEmpty(); k++) {
            prefix += (k ? "/" : "") + parts.at(k);
            if (!folderSet.contains(prefix)) {
                folderSet.insert(prefix);
                folders.append(prefix);
            }
        }
        if (!e.info.isDir)
            m_lastEntry.insert(e.path, m_entries.size());
        m_entries.append(e);
    }
    for (Entry &e : m_entries) {
        e.last = !e.info.isDir && m_lastEntry.value(e.path) == int(&e - m_entries.data());
        if (!e.info.isDir && folderSet.contains(e.path)) {
            qWarning() << "RyxZip: entries clash: a file or link where another entry needs a folder, nothing extracted:"
                       << e.path;
            return false;
        }
    }
    if (total > m_reader->archiveSizeLimit) {
        qWarning() << "RyxZip: archive of" << total << "bytes exceeds the limit of" << m_reader->archiveSizeLimit
                   << "bytes, nothing extracted";
        return false;
    }
    for (const QByteArray &path : qAsConst(folders)) {
        Folder f;
        f.path = path;
        f.mode = 0755 & ~uint(m_umask); // as mkdir -p makes it, unless an entry names it
        m_folderIndex.insert(path, m_folders.size());
        m_folders.append(f);
    }
    for (const Entry &e : qAsConst(m_entries)) {
        if (e.info.isDir && !e.path.isEmpty()) { // "./" names the destination itself, whose mode stays
            Folder &f = m_folders[m_folderIndex.value(e.path)];
            f.named = true;
            f.mode = entryMode(e.info, m_umask);
        }
    }
    return true;
}

// Makes the missing folders of the destination as given, one prefix at a time as the
// kernel resolves it ("l/../x" through the link l, as mkdir -p would), and opens it.
bool ZipExtraction::openDestination()
{
    const QList<QByteArray> parts = m_destination.split('/');
    QByteArray prefix = m_destination.startsWith('/') ? QByteArray("/") : QByteArray();
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part == ".")
            continue;
        prefix += (prefix.isEmpty() || prefix.endsWith('/') ? "" : "/") + part;
        struct stat st;
        if (::mkdir(prefix.constData(), 0755) == 0) {
            m_madeForDestination.append(prefix);
        } else if (errno != EEXIST || ::stat(prefix.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            qWarning() << "RyxZip: cannot create" << m_destination << ":" << errorText(errno);
            return false;
        }
    }
    m_rootFd = ::open(m_destination.isEmpty() ? "." : m_destination.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (m_rootFd < 0 || ::fstat(m_rootFd, &st) != 0) {
        qWarning() << "RyxZip: cannot open" << m_destination << ":" << errorText(errno);
        return false;
    }
    m_rootDevice = st.st_dev;
    m_rootIno = st.st_ino;
    return true;
}

// Waits for any other extraction into the destination to end its commit.
bool ZipExtraction::lockDestination()
{
    int rc;
    while ((rc = ::flock(m_rootFd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        qWarning() << "RyxZip: cannot lock" << m_destination << ":" << errorText(errno);
    return rc == 0;
}

// Removes the staging folders that killed extractions left in the destination: of the
// staging name form, owned by this user, holding nothing but what an extraction puts there
// and not locked (each run holds a lock on its own, besides the destination's).
void ZipExtraction::removeLeftStaging()
{
    QVector<QByteArray> names;
    if (!folderNames(m_rootFd, &names))
        return;
    for (const QByteArray &name : qAsConst(names)) {
        if (!isStagingName(name.constData()))
            continue;
        const int fd = openOwnFolder(m_rootFd, name.constData());
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && removeStagingFolder(m_rootFd, name, fd))
            qInfo() << "RyxZip: removed the staging folder a stopped extraction left:" << name;
        ::close(fd);
    }
}

// Names the destination's file system cannot take: a component longer than it allows, a
// path (with the destination's) longer than the system's limit for a path.
bool ZipExtraction::planLengths()
{
    const long nameMax = ::fpathconf(m_rootFd, _PC_NAME_MAX);
    const int limit = nameMax > 0 ? int(std::min<long>(nameMax, INT_MAX)) : NAME_MAX;
    for (const Entry &e : qAsConst(m_entries)) {
        const QList<QByteArray> parts = e.path.split('/');
        if (std::any_of(parts.cbegin(), parts.cend(), [limit](const QByteArray &p) { return p.size() > limit; })) {
            qWarning() << "RyxZip: entry name with a component longer than the file system allows, nothing extracted:"
                       << e.path;
            return false;
        }
        if (qint64(m_destination.size()) + 1 + e.path.size() >= PATH_MAX) {
            qWarning() << "RyxZip: entry path longer than the system allows, nothing extracted:" << e.path;
            return false;
        }
    }
    return true;
}

// What refuses an entry short of its data, and the links' targets.
bool ZipExtraction::checkEntries()
{
    for (Entry &e : m_entries) {
        // Folders hold no more than an empty stream.
        if ((e.info.isFile && !m_reader->checkEntry(e.index, m_reader->entrySizeLimit, &e.layout))
            || (e.info.isDir && !m_reader->checkFolder(e.index))) {
            qWarning() << "RyxZip: entry refused, nothing extracted:" << e.path;
            return false;
        }
        if (e.info.isSymLink) {
            e.linkTarget = m_reader->entryData(e.index, kMaxLinkTarget);
            if (e.linkTarget.isEmpty() || leavesFolder(e.linkTarget)
                || e.linkTarget.contains('\0')) {
                qWarning() << "RyxZip: symbolic link leads out of the destination, nothing extracted:" << e.path
                           << "->" << e.linkTarget;
                return false;
            }
        }
    }
    return true;
}

const ZipExtraction::Folder &ZipExtraction::folderOf(const QByteArray &path) const
{
    static const Folder root;
    const auto it = m_folderIndex.constFind(path);
    return it == m_folderIndex.cend() ? root : m_folders.at(*it);
}

int ZipExtraction::openPlanned(const QByteArray &path) const
{
    const int fd = openBeneath(m_rootFd, path);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return -1;
    const Folder &f = folderOf(path);
    if (st.st_dev != (path.isEmpty() ? m_rootDevice : f.device) || st.st_ino != (path.isEmpty() ? m_rootIno : f.ino)) {
        ::close(fd);
        errno = ESTALE; // another folder has taken its place
        return -1;
    }
    return fd;
}

// Each folder (parents first) as the target holds it now: an existing folder, or one to
// make. A file or a link in a folder's place refuses the archive (no link below the
// destination is followed).
bool ZipExtraction::planFolders()
{
    for (Folder &f : m_folders) {
        const QByteArray parent = parentOf(f.path);
        if (!parent.isEmpty() && folderOf(parent).toMake) {
            f.toMake = true;
            continue;
        }
        Fd parentFd(openPlanned(parent));
        struct stat st;
        if (parentFd.get() < 0 || ::fstatat(parentFd.get(), leafOf(f.path).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (parentFd.get() >= 0 && errno == ENOENT) {
                f.toMake = f.newRoot = true;
                continue;
            }
            qWarning() << "RyxZip: cannot create folder" << f.path << ":" << errorText(errno) << ", nothing extracted";
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            qWarning() << "RyxZip: cannot create folder" << f.path << ": a file or link is in its place, nothing extracted";
            return false;
        }
        f.identify(st);
    }
    return true;
}

// What each entry that takes its own place (a new root folder, a file or link into an
// existing folder) meets there, and whether the kernel will let it in: the folder writable
// and searchable, on the destination's file system (a rename cannot cross one), no folder
// in a file's place, no sticky folder's entry of another user to replace.
bool ZipExtraction::planPlaces()
{
    QByteArray parent;
    Fd parentFd;
    struct stat folder;
    // Opens the folder that receives path, checked once.
    const auto receives = [&](const QByteArray &folderPath, const QByteArray &path) {
        if (parentFd.get() >= 0 && folderPath == parent)
            return true;
        parent = folderPath;
        parentFd.reset(openPlanned(parent));
        if (parentFd.get() < 0 || ::fstat(parentFd.get(), &folder) != 0) {
            qWarning() << "RyxZip: cannot open folder" << parent << ":" << errorText(errno) << ", nothing extracted";
            return false;
        }
        if (folder.st_dev != m_rootDevice) {
            qWarning() << "RyxZip: entry on another file system than the destination, nothing extracted:" << path;
            return false;
        }
        if (::faccessat(parentFd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
            qWarning() << "RyxZip: cannot write into folder" << (parent.isEmpty() ? m_destination : parent) << ":"
                       << errorText(errno) << ", nothing extracted";
            return false;
        }
        return true;
    };
    for (const Folder &f : qAsConst(m_folders)) {
        if (f.newRoot && !receives(parentOf(f.path), f.path))
            return false;
    }
    for (const Entry &e : qAsConst(m_entries)) {
        if (!e.last || folderOf(parentOf(e.path)).toMake)
            continue;
        if (!receives(parentOf(e.path), e.path))
            return false;
        struct stat old;
        if (::fstatat(parentFd.get(), leafOf(e.path).constData(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            qWarning() << "RyxZip: cannot look at" << e.path << ":" << errorText(errno) << ", nothing extracted";
            return false;
        }
        if (S_ISDIR(old.st_mode)) {
            qWarning() << "RyxZip: entry" << e.path << "is a folder in the target, nothing extracted";
            return false;
        }
        if (stickyRefuses(folder, old)) {
            qWarning() << "RyxZip: cannot replace" << e.path << ":" << errorText(EPERM) << ", nothing extracted";
            return false;
        }
    }
    return true;
}

// Makes the staging folder (mode 0700) in the destination, locked while it lives.
bool ZipExtraction::makeStaging()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        uchar random[kStagingRandomLength];
        if (ryx_random_public(random, sizeof(random)) != 0)
            break;
        QByteArray name(kStagingPrefix);
        for (const uchar r : random)
            name += letters[r % (sizeof(letters) - 1)];
        if (::mkdirat(m_rootFd, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        m_stagingName = name;
        m_stagingFd = openOwnFolder(m_rootFd, name.constData());
        if (m_stagingFd >= 0 && ::flock(m_stagingFd, LOCK_EX | LOCK_NB) == 0)
            return true;
        break;
    }
    qWarning() << "RyxZip: cannot create a staging folder in" << m_destination << ":" << errorText(errno);
    return false;
}

// A folder the target lacks is made in the staging folder with its owner's bits only, the
// rest of its mode given once it is in place: one whose parent exists under a number of its
// own (after the entries' numbers), the folders below it inside it, so that it takes its
// place whole.
bool ZipExtraction::stageFolders()
{
    for (Folder &f : m_folders) {
        if (!f.toMake)
            continue;
        f.staged = f.newRoot ? QByteArray::number(m_entries.size() + m_newRoots++)
                             : folderOf(parentOf(f.path)).staged + '/' + leafOf(f.path);
        struct stat st;
        if (::mkdirat(m_stagingFd, f.staged.constData(), 0700) != 0
            || ::fstatat(m_stagingFd, f.staged.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            qWarning() << "RyxZip: cannot create folder" << f.path << ":" << errorText(errno) << ", nothing extracted";
            return false;
        }
        f.identify(st);
    }
    return true;
}

// Every file and link into the staging folder, each file read once and checked as written,
// with the mode (less the umask) and the time unzip gives it.
bool ZipExtraction::stageEntries()
{
    for (int k = 0; k < m_entries.size(); k++) {
        Entry &e = m_entries[k];
        if (e.info.isDir)
            continue;
        const Folder &parent = folderOf(parentOf(e.path));
        e.staged = parent.toMake && e.last ? parent.staged + '/' + leafOf(e.path) : QByteArray::number(k);
        struct stat st;
        if (e.info.isSymLink) {
            if (::symlinkat(e.linkTarget.constData(), m_stagingFd, e.staged.constData()) != 0
                || ::fstatat(m_stagingFd, e.staged.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                qWarning() << "RyxZip: cannot create symbolic link" << e.path << ":" << errorText(errno);
                return false;
            }
            e.stagedIno = st.st_ino;
            continue;
        }
        // In the 0700 staging folder no one else reaches it meanwhile.
        const int fd = ::openat(m_stagingFd, e.staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                mode_t(entryMode(e.info, m_umask)));
        int writeError = fd < 0 ? errno : 0;
        bool written = fd >= 0 && m_reader->readCheckedEntry(e.index, e.layout, [fd, &writeError](const char *data, qint64 n) {
            if (n >= 0 && ryx_file_write_all(fd, data, size_t(n)) == 0)
                return true;
            writeError = errno;
            return false;
        });
        if (written) {
            UnpackZipPrivate::LocalHeader local;
            m_reader->localHeader(e.index, &local);
            const time_t t = entryTime(local.extra, m_reader->fileHeaders.at(e.index).h.last_mod_file);
            const struct timespec times[2] = {{t, 0}, {t, 0}};
            ::futimens(fd, times);
            written = ::fstat(fd, &st) == 0;
            e.stagedIno = st.st_ino;
        }
        if (fd >= 0 && ::close(fd) != 0 && written) {
            written = false;
            writeError = errno;
        }
        if (!written) {
            if (writeError)
                qWarning().nospace() << "RyxZip: cannot extract " << e.path << ": " << errorText(writeError);
            else
                qWarning() << "RyxZip: cannot extract" << e.path;
            return false;
        }
    }
    return true;
}

// The new folders with what they hold, then links, then files into place, each relative to
// its folder opened beneath the destination and found to be the one planned. A new one
// never replaces what has appeared in its place; an old file or link is exchanged with the
// new one (or, where the file system cannot exchange, set aside first). False at the first
// step refused, with what was done recorded for undo.
bool ZipExtraction::commit()
{
    for (Folder &f : m_folders) {
        if (f.newRoot && !commitStep(nullptr, &f))
            return false;
    }
    for (const bool links : {true, false}) {
        for (const Entry &e : qAsConst(m_entries)) {
            if (e.info.isDir || !e.last || e.info.isSymLink != links || folderOf(parentOf(e.path)).toMake)
                continue;
            if (!commitStep(&e, nullptr))
                return false;
        }
    }
    return true;
}

bool ZipExtraction::commitStep(const Entry *entry, Folder *newRoot)
{
    const QByteArray path = entry ? entry->path : newRoot->path;
    const QByteArray parent = parentOf(path);
    const QByteArray leaf = leafOf(path);
    const QByteArray staged = entry ? entry->staged : newRoot->staged;
    const ino_t ino = entry ? entry->stagedIno : newRoot->ino;
    const auto refused = [&path](int error) {
        qWarning() << "RyxZip: cannot move" << path << "into place:" << errorText(error);
        return false;
    };
    if (m_parentFd.get() < 0 || parent != m_parent) {
        m_parentFd.reset(openPlanned(parent));
        m_parent = parent;
        if (m_parentFd.get() < 0)
            return refused(errno);
    }
    const int parentFd = m_parentFd.get();
    if (entry) {
        if (::renameat2(m_stagingFd, staged.constData(), parentFd, leaf.constData(), RENAME_EXCHANGE) == 0) {
            m_steps.append({Step::Exchanged, parent, leaf, staged, ino, -1});
            // A folder that appeared in a file's place meanwhile goes back at once.
            struct stat old;
            if (::fstatat(m_stagingFd, staged.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(old.st_mode))
                return refused(EISDIR);
            return true;
        }
        if (errno == EINVAL) { // a file system that cannot exchange: the old one set aside first
            const QByteArray aside = QByteArray::number(m_entries.size() + m_folders.size() + m_steps.size());
            struct stat old;
            if (::fstatat(parentFd, leaf.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(old.st_mode))
                    return refused(EISDIR);
                if (::renameat(parentFd, leaf.constData(), m_stagingFd, aside.constData()) != 0)
                    return refused(errno);
                m_steps.append({Step::SetAside, parent, leaf, aside, old.st_ino, -1});
            }
        } else if (errno != ENOENT) {
            return refused(errno);
        }
    }
    bool placed = ::renameat2(m_stagingFd, staged.constData(), parentFd, leaf.constData(), RENAME_NOREPLACE) == 0;
    if (!placed && errno == EINVAL) { // a file system without RENAME_NOREPLACE
        struct stat st;
        const bool free = ::fstatat(parentFd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        placed = free && ::renameat(m_stagingFd, staged.constData(), parentFd, leaf.constData()) == 0;
        if (!free)
            errno = EEXIST;
    }
    if (!placed)
        return refused(errno);
    m_steps.append({Step::Placed, parent, leaf, staged, ino, newRoot ? int(newRoot - m_folders.data()) : -1});
    if (newRoot)
        newRoot->inTarget = true;
    return true;
}

// Puts back every step of the commit in reverse: what we placed goes back to the staging
// folder (when it is still ours), old entries come back from it.
void ZipExtraction::undo()
{
    m_parentFd.reset();
    for (auto it = m_steps.crbegin(); it != m_steps.crend(); ++it) {
        const Step &s = *it;
        Fd parentFd(openPlanned(s.parent));
        struct stat st;
        const bool ours = parentFd.get() >= 0
                          && (s.kind == Step::SetAside
                              || (::fstatat(parentFd.get(), s.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                  && st.st_ino == s.ino));
        bool back = false;
        if (ours && s.kind == Step::SetAside) // back where it was, once ours has left
            back = ::renameat2(m_stagingFd, s.staged.constData(), parentFd.get(), s.leaf.constData(), RENAME_NOREPLACE) == 0
                   || (errno == EINVAL && ::renameat(m_stagingFd, s.staged.constData(), parentFd.get(), s.leaf.constData()) == 0);
        else if (ours && s.kind == Step::Exchanged)
            back = ::renameat2(m_stagingFd, s.staged.constData(), parentFd.get(), s.leaf.constData(), RENAME_EXCHANGE) == 0;
        else if (ours && s.kind == Step::Placed)
            back = ::renameat2(parentFd.get(), s.leaf.constData(), m_stagingFd, s.staged.constData(), RENAME_NOREPLACE) == 0
                   || (errno == EINVAL
                       && ::renameat(parentFd.get(), s.leaf.constData(), m_stagingFd, s.staged.constData()) == 0);
        if (!back) {
            qWarning() << "RyxZip: cannot put back"
                       << (s.parent.isEmpty() ? s.leaf : s.parent + '/' + s.leaf) << ":" << errorText(errno);
            continue;
        }
        if (s.folder >= 0)
            m_folders[s.folder].inTarget = false;
    }
    m_steps.clear();
}

// The final modes, deepest folder first, each through a descriptor of the folder opened
// beneath the destination: the new folders in the target (also after a failed commit, for
// any not put back) and, once committed, the existing folders the archive names that are
// ours (another user's keep theirs).
bool ZipExtraction::settleModes(bool committed)
{
    QVector<const Folder *> order;
    for (const Folder &f : qAsConst(m_folders)) {
        bool inTarget = !f.toMake;
        if (f.toMake) {
            QByteArray root = f.path;
            while (!folderOf(root).newRoot)
                root = parentOf(root);
            inTarget = folderOf(root).inTarget;
        }
        if (inTarget && (f.toMake || (committed && f.named && f.owner == ::geteuid())))
            order.append(&f);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Folder *a, const Folder *b) { return a->path.count('/') > b->path.count('/'); });
    bool ok = true;
    for (const Folder *f : qAsConst(order)) {
        Fd fd(openPlanned(f->path));
        if (fd.get() < 0 || !setFolderMode(fd.get(), f->mode)) {
            qWarning() << "RyxZip: cannot set the permissions of" << f->path << ":" << errorText(errno);
            ok = false;
        }
    }
    return ok;
}

// The old files and links the commit replaced, each known to be no folder, removed from the
// staging folder by name (no walk of it).
void ZipExtraction::dropOldEntries()
{
    for (const Step &s : qAsConst(m_steps)) {
        if (s.kind != Step::Placed)
            ::unlinkat(m_stagingFd, s.staged.constData(), 0);
    }
    m_steps.clear();
}

void ZipExtraction::removeStaging()
{
    if (m_stagingFd < 0)
        return;
    if (!removeStagingFolder(m_rootFd, m_stagingName, m_stagingFd))
        qWarning() << "RyxZip: cannot remove the staging folder" << m_stagingName;
    ::close(m_stagingFd);
    m_stagingFd = -1;
}

} // namespace RyxZip
