// Zip extraction: all or nothing into the target, modes, links, the staging folder and
// what a target that changes meanwhile, another user, and a second extraction meet.
#include "zip_fixture.h"

#include "RyxPackZip.h"
#include "../../runtime/core/failing_writes.h"

#include <QFileInfo>
#include <QMap>

#include <functional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

using namespace RyxZip;
using namespace zip_test;
using ryx_test::LogCapture;

namespace {

struct ZipExtract : ZipFixture {};

// The hook every rename of the process passes first (nullptr: none).
std::function<int()> *g_beforeRename = nullptr;

// An errno to refuse the rename with, or 0.
int beforeRename()
{
    static thread_local bool inHook = false; // the hook's own renames pass
    if (!g_beforeRename || inHook)
        return 0;
    inHook = true;
    const int error = (*g_beforeRename)();
    inHook = false;
    return error;
}

template <typename F>
F nextFunction(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// While it lives, every rename the extraction makes (renameat, renameat2) first calls the
// function, which may change the target at that moment or refuse the rename with an errno.
class RenameHook
{
public:
    explicit RenameHook(std::function<int()> f)
        : m_f(std::move(f))
    {
        g_beforeRename = &m_f;
    }
    ~RenameHook() { g_beforeRename = nullptr; }
    RenameHook(const RenameHook &) = delete;
    RenameHook &operator=(const RenameHook &) = delete;

private:
    std::function<int()> m_f;
};

// The Qt messages of the process while it lives, also in a child run as nobody (which
// cannot write the test's log file).
class MessageCapture
{
public:
    MessageCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            s_lines->append(text);
        });
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;
    bool contains(const QString &text) const
    {
        return std::any_of(m_lines.cbegin(), m_lines.cend(), [&](const QString &line) { return line.contains(text); });
    }
    QString text() const { return m_lines.join('\n'); }

private:
    static QStringList *s_lines;
    QStringList m_lines;
    QtMessageHandler m_previous;
};
QStringList *MessageCapture::s_lines = nullptr;

// f run as nobody (in a child) when asked, else here.
std::string runAs(bool nobody, const std::function<std::string()> &f)
{
    return nobody ? ryx_test::asOrdinaryUser(f) : f();
}

} // namespace

extern "C" int renameat(int oldDir, const char *oldName, int newDir, const char *newName)
{
    static const auto next = nextFunction<int (*)(int, const char *, int, const char *)>("renameat");
    if (const int error = beforeRename()) {
        errno = error;
        return -1;
    }
    return next(oldDir, oldName, newDir, newName);
}

extern "C" int renameat2(int oldDir, const char *oldName, int newDir, const char *newName, unsigned int flags)
{
    static const auto next = nextFunction<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    if (const int error = beforeRename()) {
        errno = error;
        return -1;
    }
    return next(oldDir, oldName, newDir, newName, flags);
}

TEST_F(ZipExtract, AbsoluteNameLandsInsideTheDestination)
{
    ASSERT_TRUE(fileDecompression(craft(QStringLiteral("absolute")), dest()));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/abs")), QByteArrayLiteral("absolute"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs")));
}

TEST_F(ZipExtract, RelativeLinkInsideIsCreated)
{
    const QString archive = craft(QStringLiteral("symlink-inside"));
    ASSERT_TRUE(fileDecompression(archive, dest()));
    EXPECT_EQ(QFile::symLinkTarget(dest() + QStringLiteral("/link")), dest() + QStringLiteral("/sub/keep.txt"));
    ASSERT_TRUE(fileDecompression(archive, dest())) << "extracting again replaces the link";
    EXPECT_EQ(QFile::symLinkTarget(dest() + QStringLiteral("/link")), dest() + QStringLiteral("/sub/keep.txt"));
}

TEST_F(ZipExtract, ExistingLinkOutOfTheDestinationIsNotFollowed)
{
    QDir().mkpath(dest());
    QDir().mkpath(dir.filePath(QStringLiteral("elsewhere")));
    dir.write(QStringLiteral("elsewhere/victim"), "original\n");
    QFile::link(dir.filePath(QStringLiteral("elsewhere")), dest() + QStringLiteral("/out"));
    QFile::link(dir.filePath(QStringLiteral("elsewhere/victim")), dest() + QStringLiteral("/victim"));
    const QString archive = dir.filePath(QStringLiteral("links.zip"));
    {
        PackZip zip(archive, QIODevice::WriteOnly);
        zip.addFile(QStringLiteral("victim"), QByteArrayLiteral("replaced\n"));
    }
    ASSERT_TRUE(fileDecompression(archive, dest()));
    EXPECT_FALSE(QFileInfo(dest() + QStringLiteral("/victim")).isSymLink());
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/victim")), QByteArrayLiteral("replaced\n"));
    EXPECT_EQ(dir.read(QStringLiteral("elsewhere/victim")), QByteArrayLiteral("original\n"));

    {
        PackZip zip(archive, QIODevice::WriteOnly | QIODevice::Truncate);
        zip.addFile(QStringLiteral("out/new.txt"), QByteArrayLiteral("escaped\n"));
        zip.addDirectory(QStringLiteral("out/newdir"));
    }
    EXPECT_FALSE(fileDecompression(archive, dest()));
    EXPECT_EQ(listTree(dir.filePath(QStringLiteral("elsewhere"))), QStringList{QStringLiteral("victim")});
}

TEST_F(ZipExtract, ModesOfFilesAndFolders)
{
    ASSERT_TRUE(fileDecompression(craft(QStringLiteral("modes")), dest()));
    EXPECT_EQ(modeOf(dest() + QStringLiteral("/ro")), 040555u);
    EXPECT_EQ(modeOf(dest() + QStringLiteral("/ro/inner.txt")), 0100600u);
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/ro/inner.txt")), QByteArrayLiteral("inner\n"));
    EXPECT_EQ(modeOf(dest() + QStringLiteral("/zero.txt")), 0100644u);
    EXPECT_EQ(modeOf(dest() + QStringLiteral("/zerodir")), 040755u);
    EXPECT_EQ(modeOf(dest() + QStringLiteral("/setuid")), 0100755u); // no set-user-id bit
    QFile::setPermissions(dest() + QStringLiteral("/ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A failing entry leaves the file of the same name that was there before untouched, and
// no temporary beside it.
TEST_F(ZipExtract, FailedEntryKeepsTheOldFile)
{
    dir.write(QStringLiteral("a/b/c/dest/a.txt"), "the user's own file\n");
    EXPECT_FALSE(fileDecompression(craft(QStringLiteral("bad-crc")), dest()));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/a.txt")), QByteArrayLiteral("the user's own file\n"));
    EXPECT_EQ(listTree(dest()), QStringList{QStringLiteral("a.txt")});
}

// On a disk that fills up while an entry is written, stored or deflated, the extraction
// fails, saying why, and the file of the same name that was there before stays whole, with no temporary
// beside it. The disk is a 64 KiB tmpfs in a mount namespace of the test's own.
TEST_F(ZipExtract, FullDiskFailsAndKeepsTheOldFile)
{
    RYX_CONTINUE_IN_OWN_MOUNT_NAMESPACE();
    const QString mounted = zip_test::mountTmpfs(dest(), "64k");
    if (!mounted.isEmpty())
        GTEST_SKIP() << mounted.toStdString();
    const QByteArray old = QByteArray("the user's own file\n").repeated(1000);
    for (const CompressionPolicy policy : {NeverCompress, AlwaysCompress}) {
        const QString archive = dir.filePath(QStringLiteral("big.zip"));
        {
            PackZip zip(archive, QIODevice::WriteOnly | QIODevice::Truncate);
            zip.setCompressionPolicy(policy);
            zip.addFile(QStringLiteral("a.txt"), zip_test::randomBytes(200 * 1024));
        }
        dir.write(QStringLiteral("a/b/c/dest/a.txt"), old);
        LogCapture log;
        EXPECT_FALSE(fileDecompression(archive, dest())) << policy;
        EXPECT_GE(log.indexOf(QStringLiteral("cannot extract \"a.txt\": No space left on device")), 0)
            << policy << "\n" << log.lines().join('\n').toStdString();
        EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/a.txt")), old) << policy;
        EXPECT_EQ(listTree(dest()), QStringList{QStringLiteral("a.txt")}) << policy;
    }
    EXPECT_EQ(::umount(QFile::encodeName(dest()).constData()), 0) << std::strerror(errno);
}

// Folder entries readable by someone can be entered by them, also when the archive (as
// ours did) stored them without execute bits.
TEST_F(ZipExtract, ReadableFoldersGetTheirExecuteBits)
{
    const QString archive = dir.filePath(QStringLiteral("folders.zip"));
    {
        PackZip zip(archive, QIODevice::WriteOnly);
        zip.addDirectory(QStringLiteral("owner"));
        zip.setCreationPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        zip.addDirectory(QStringLiteral("all"));
        zip.addFile(QStringLiteral("all/file.txt"), QByteArrayLiteral("text\n"));
    }
    ASSERT_TRUE(fileDecompression(archive, dest()));
    EXPECT_EQ(modeOf(dest() + QStringLiteral("/owner")), 040700u);
    EXPECT_EQ(modeOf(dest() + QStringLiteral("/all")), 040755u);
    EXPECT_EQ(modeOf(dest() + QStringLiteral("/all/file.txt")), 0100644u); // files keep their bits
}

// Modes from the archive are applied as the umask allows: FAT-made entries (read and
// write for everyone unless read-only) and Unix entries writable by everyone never give
// group or others more than the umask lets through.
TEST_F(ZipExtract, ModesFromTheArchiveKeepToTheUmask)
{
    struct Case {
        mode_t umask;
        uint fatFolder, fatFile, fatReadOnly, unixFolder, unixFile, unixTool;
    };
    const Case cases[] = {
        {022, 040755, 0100644, 0100444, 040755, 0100644, 0100755},
        {077, 040700, 0100600, 0100400, 040700, 0100600, 0100700},
        {002, 040775, 0100664, 0100444, 040775, 0100664, 0100775},
    };
    const QString archive = craft(QStringLiteral("umask"));
    const mode_t saved = ::umask(022);
    for (const Case &c : cases) {
        ::umask(c.umask);
        EXPECT_TRUE(fileDecompression(archive, dest())) << std::oct << c.umask;
        ::umask(saved);
        EXPECT_EQ(modeOf(dest() + QStringLiteral("/fat")), c.fatFolder) << std::oct << c.umask;
        EXPECT_EQ(modeOf(dest() + QStringLiteral("/fat/doc.txt")), c.fatFile) << std::oct << c.umask;
        EXPECT_EQ(modeOf(dest() + QStringLiteral("/fat/ro.txt")), c.fatReadOnly) << std::oct << c.umask;
        EXPECT_EQ(modeOf(dest() + QStringLiteral("/unix")), c.unixFolder) << std::oct << c.umask;
        EXPECT_EQ(modeOf(dest() + QStringLiteral("/unix/open.txt")), c.unixFile) << std::oct << c.umask;
        EXPECT_EQ(modeOf(dest() + QStringLiteral("/unix/tool")), c.unixTool) << std::oct << c.umask;
        EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/fat/ro.txt")), QByteArrayLiteral("read-only\n"));
        EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/fat/odd.txt")), QByteArrayLiteral("folder bit with 0x80: a file\n"));
        EXPECT_TRUE(QDir(dest()).removeRecursively());
        QDir().mkpath(dest());
    }
}

// An entry for a folder the target has on another file system (where no rename from the
// staging folder reaches) refuses the archive before any entry's data is read, and the
// target stays as it was. The other file system is a tmpfs in a mount namespace of the
// test's own.
TEST_F(ZipExtract, EntryOnAnotherFileSystemIsRefusedBeforeAnyDataIsRead)
{
    RYX_CONTINUE_IN_OWN_MOUNT_NAMESPACE();
    QDir().mkpath(dest() + QStringLiteral("/mnt"));
    const QString mounted = zip_test::mountTmpfs(dest() + QStringLiteral("/mnt"), "64k");
    if (!mounted.isEmpty())
        GTEST_SKIP() << mounted.toStdString();
    dir.write(QStringLiteral("a/b/c/dest/mnt/old.txt"), "on the other file system\n");
    const QString archive = dir.filePath(QStringLiteral("mounted.zip"));
    constexpr qint64 kData = 2 << 20;
    {
        PackZip zip(archive, QIODevice::WriteOnly);
        zip.setCompressionPolicy(NeverCompress);
        zip.addFile(QStringLiteral("big.bin"), zip_test::randomBytes(int(kData)));
        zip.addFile(QStringLiteral("mnt/b.txt"), QByteArrayLiteral("b\n"));
    }
    const QStringList before = listTree(dest());
    CountingFile file(archive);
    UnpackZip reader(&file);
    LogCapture log;
    EXPECT_FALSE(reader.extractAll(dest()));
    EXPECT_GE(log.indexOf(QStringLiteral("on another file system")), 0) << log.lines().join('\n').toStdString();
    EXPECT_LT(file.bytesRead, kData / 2);
    EXPECT_EQ(listTree(dest()), before);
    EXPECT_EQ(::umount(QFile::encodeName(dest() + QStringLiteral("/mnt")).constData()), 0) << std::strerror(errno);
}


namespace {

// The modes of the folders below root that are more open for group or others than the
// archive's folder entries say (the owner may have more while a folder is filled).
QStringList tooOpen(const QString &root, const QMap<QString, uint> &archiveModes)
{
    QStringList out;
    for (auto it = archiveModes.cbegin(); it != archiveModes.cend(); ++it) {
        const uint mode = modeOf(root + QLatin1Char('/') + it.key());
        if (mode && (mode & 077 & ~it.value()))
            out << QStringLiteral("%1 %2").arg(it.key()).arg(mode & 07777, 0, 8);
    }
    return out;
}

// An archive as a user meets it: a private folder (0700, files 0644), 20 files over the
// target's f000.txt to f004.txt, then what fails.
enum class Tail { IntoFolder, NulName, BigThenFileOverFolder, Nothing };
void privateArchive(const QString &path, Tail tail)
{
    PackZip zip(path, QIODevice::WriteOnly | QIODevice::Truncate);
    zip.setCreationPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    zip.addDirectory(QStringLiteral("priv"));
    zip.setCreationPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    for (int i = 0; i < 5; i++)
        zip.addFile(QStringLiteral("priv/p%1.txt").arg(i), QByteArrayLiteral("private\n"));
    for (int i = 0; i < 20; i++)
        zip.addFile(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), QByteArrayLiteral("new contents\n"));
    if (tail == Tail::IntoFolder)
        zip.addFile(QStringLiteral("d/new.txt"), QByteArrayLiteral("into the old folder\n"));
    if (tail == Tail::NulName) {
        zip.addFile(QString::fromUtf8("d\0x", 3), QByteArrayLiteral("a file named d to the file system\n"));
        zip.addFile(QStringLiteral("d/y"), QByteArrayLiteral("below the folder d\n"));
    }
    if (tail == Tail::BigThenFileOverFolder) {
        zip.setCompressionPolicy(NeverCompress);
        zip.addFile(QStringLiteral("big.bin"), zip_test::randomBytes(2 << 20));
        zip.addFile(QStringLiteral("d"), QByteArrayLiteral("a file where the target has a folder\n"));
    }
}

// Hands the tree below root to the user nobody, and lets it reach root.
void giveToNobody(const QString &base, const QString &root)
{
    for (QString p = root; p.startsWith(base) && p != base; p = QFileInfo(p).path())
        ::chmod(QFile::encodeName(QFileInfo(p).path()).constData(), 0755);
    ::lchown(QFile::encodeName(root).constData(), 65534, 65534);
    for (const QString &path : listTree(root))
        ::lchown(QFile::encodeName(root + QLatin1Char('/') + path).constData(), 65534, 65534);
}

} // namespace

// Archives that fail late, after good entries (many of them, some of the target's names
// among them): each fails, and the target is exactly as it was before, old files and links
// included (same inode, mode and contents), with no temporary or folder of ours in it. The
// rows a user meets run as nobody (the tests run as root): what the kernel refuses is found
// while planning, before any data is written, and a rename refused midway is undone; at
// every rename and after, no folder is more open than the archive says.
TEST_F(ZipExtract, AFailureAtAnyPointLeavesTheTargetExactlyAsItWasAndNothingOfOursInIt)
{
    struct Case {
        const char *kind;
        const char *warning;
        rlim_t fileSizeLimit = RLIM_INFINITY;
        const char *into = ""; // below the target: folders the extraction makes for its destination
        bool asUser = false;   // built here with privateArchive(tail), run as nobody
        Tail tail = Tail::Nothing;
        int refusedRename = 0;        // this rename (from 1) refused with EACCES
        qint64 readBeforeRefusal = 0; // at most these bytes of the archive read
    };
    const Case cases[] = {
        {"late-stored-bad-crc", "RyxZip: CRC-32 mismatch"},
        {"late-stored-bad-crc", "RyxZip: CRC-32 mismatch", RLIM_INFINITY, "/new/deeper"},
        {"late-bad-crc-in-new-folders", "RyxZip: CRC-32 mismatch"},
        {"late-long-name", "longer than the file system allows"},
        {"late-file-then-below", "clash"},
        {"late-link-then-bad-crc", "RyxZip: CRC-32 mismatch"},
        // A file system that refuses a write midway: files of at most 512 KiB, the last
        // entry 1 MiB.
        {"late-big-file", "cannot extract", 512 * 1024},
        // What the target holds in the way: a folder where a file goes, a file where a
        // folder goes.
        {"late-file-over-folder", "is a folder in the target"},
        {"late-below-a-file", "cannot create folder"},
        // As a user: an old folder without write rights (0555) that receives an entry.
        {"unwritable-folder", "cannot write into folder", RLIM_INFINITY, "", true, Tail::IntoFolder},
        // "d\0x" is "d" to the file system: the old folder d.
        {"nul-name", "NUL byte", RLIM_INFINITY, "", true, Tail::NulName},
        // The old folder d where the archive has a file, after 2 MiB of stored data.
        {"folder-in-a-files-place", "is a folder in the target", RLIM_INFINITY, "", true, Tail::BigThenFileOverFolder,
         0, 256 << 10},
        // The third rename refused: the private folder and f000.txt are in place by then.
        {"rename-refused-midway", "cannot move", RLIM_INFINITY, "", true, Tail::Nothing, 3},
    };
    for (const Case &c : cases) {
        const QString archive = c.asUser ? dir.filePath(QStringLiteral("user.zip")) : craft(QLatin1String(c.kind));
        if (c.asUser)
            privateArchive(archive, c.tail);
        ASSERT_TRUE(QDir(dest()).removeRecursively());
        for (int i = 0; i < 5; i++)
            dir.write(QStringLiteral("a/b/c/dest/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "the user's old file\n");
        dir.write(QStringLiteral("a/b/c/dest/keep.txt"), "kept\n");
        dir.write(QStringLiteral("a/b/c/dest/l"), "an old file the link entry would replace\n");
        dir.write(QStringLiteral("a/b/c/dest/d/inner.txt"), "inside an old folder\n");
        QFile::link(QStringLiteral("keep.txt"), dest() + QStringLiteral("/old-link"));
        if (c.asUser) {
            giveToNobody(dir.path(), dest());
            ::chmod(QFile::encodeName(archive).constData(), 0644);
        }
        if (c.tail == Tail::IntoFolder)
            ::chmod(QFile::encodeName(dest() + QStringLiteral("/d")).constData(), 0555);
        const QStringList before = snapshot(dest());
        const QStringList besides = outside();
        const QMap<QString, uint> archiveModes{{QStringLiteral("priv"), 0700}};
        const QString target = dest() + QLatin1String(c.into);
        const std::string result = runAs(c.asUser, [&] {
            MessageCapture log;
            QStringList open;
            int renames = 0;
            RenameHook hook([&] {
                open << tooOpen(dest(), archiveModes);
                return ++renames == c.refusedRename ? EACCES : 0;
            });
            CountingFile file(archive);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) // counts what the reader asks for
                return std::string("cannot open the archive");
            UnpackZip reader(&file);
            bool extracted = false;
            withFileSizeLimit(c.fileSizeLimit, [&] { extracted = reader.extractAll(target); });
            open << tooOpen(dest(), archiveModes);
            QStringList out;
            if (extracted)
                out << QStringLiteral("extracted");
            if (!log.contains(QLatin1String(c.warning)))
                out << QStringLiteral("no warning: ") + log.text();
            if (!open.isEmpty())
                out << QStringLiteral("more open than the archive says: ") + open.join(' ');
            if (c.readBeforeRefusal && file.bytesRead > c.readBeforeRefusal)
                out << QStringLiteral("%1 bytes read before the refusal").arg(file.bytesRead);
            return out.join('\n').toStdString();
        });
        EXPECT_EQ(result, "") << c.kind;
        EXPECT_EQ(snapshot(dest()).join('\n').toStdString(), before.join('\n').toStdString()) << c.kind;
        EXPECT_EQ(outside(), besides) << c.kind;
        ::chmod(QFile::encodeName(dest() + QStringLiteral("/d")).constData(), 0755);
    }
}

// Names of 242 to 255 bytes (a temporary beside them would pass the 255 bytes a name may
// have) extract as unzip extracts them.
TEST_F(ZipExtract, LongestNamesExtractAsUnzipDoes)
{
    const QString archive = craft(QStringLiteral("names-255"));
    LogCapture log;
    ASSERT_TRUE(fileDecompression(archive, dest())) << log.lines().join('\n').toStdString();
    const QString theirs = dir.filePath(QStringLiteral("unzip"));
    ASSERT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), theirs}).exitCode, 0);
    EXPECT_EQ(listModes(dest()).join('\n').toStdString(), listModes(theirs).join('\n').toStdString());
    EXPECT_EQ(diff(theirs, dest(), true).toStdString(), "");
    EXPECT_EQ(listTree(dest()).size(), 4);
}

namespace {

// A file whose reads stop for good once more than the bytes have been read, telling so on
// a pipe first: a run stopped there is killed midway through a file.
class StallingFile : public QFile
{
public:
    StallingFile(const QString &name, qint64 after, int notify)
        : QFile(name)
        , m_after(after)
        , m_notify(notify)
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_read > m_after) {
            const char c = 1;
            if (::write(m_notify, &c, 1) == 1)
                for (;;)
                    ::pause();
            return -1;
        }
        const qint64 n = QFile::readData(data, maxSize);
        m_read += std::max<qint64>(n, 0);
        return n;
    }

private:
    qint64 m_after;
    int m_notify;
    qint64 m_read = 0;
};

} // namespace

// An extraction killed midway through a file leaves its staging folder; the next extraction
// into the same destination removes it, and only it: folders of another name form, of
// another owner, a file and a link of the same form stay.
TEST_F(ZipExtract, StagingFolderLeftByAKilledRunIsRemovedByTheNext)
{
    const QString archive = dir.filePath(QStringLiteral("big.zip"));
    {
        PackZip zip(archive, QIODevice::WriteOnly);
        zip.addFile(QStringLiteral("first.txt"), QByteArrayLiteral("first\n"));
        zip.setCompressionPolicy(NeverCompress);
        // In a folder the target lacks: made in the staging folder.
        zip.addFile(QStringLiteral("sub/deep/big.bin"), zip_test::randomBytes(4 << 20));
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        StallingFile file(archive, 2 << 20, pipeFds[1]);
        UnpackZip reader(&file);
        reader.extractAll(dest());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char c = 0;
    const bool stalled = ::read(pipeFds[0], &c, 1) == 1;
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(stalled) << "the run ended before it was stopped";
    const QStringList left = listTree(dest());
    ASSERT_FALSE(left.isEmpty()) << "the killed run left nothing";

    // Each holds what a staging folder holds (a temporary named by a number), but is not one
    // to remove: another name form, a file or a link of the form, another owner's, one a
    // running extraction holds locked.
    const QString outsideFolder = dir.filePath(QStringLiteral("elsewhere"));
    dir.write(QStringLiteral("elsewhere/0"), "not ours\n");
    QStringList foreign;
    for (const char *name : {".ryxzip-abcde", ".ryxzip-abcdefg", "ryxzip-abcdef", ".ryxzip-LOCKED"}) {
        dir.write(QStringLiteral("a/b/c/dest/%1/0").arg(QLatin1String(name)), "not a left staging folder\n");
        foreign << QLatin1String(name) << QStringLiteral("%1/0").arg(QLatin1String(name));
    }
    // Of the form and ours, but holding what no extraction puts there.
    dir.write(QStringLiteral("a/b/c/dest/.ryxzip-MINE01/notes.txt"), "the user's own\n");
    foreign << QStringLiteral(".ryxzip-MINE01") << QStringLiteral(".ryxzip-MINE01/notes.txt");
    dir.write(QStringLiteral("a/b/c/dest/.ryxzip-QWERTY"), "a file\n");
    ASSERT_TRUE(QFile::link(outsideFolder, dest() + QStringLiteral("/.ryxzip-LNKLNK")));
    foreign << QStringLiteral(".ryxzip-QWERTY") << QStringLiteral(".ryxzip-LNKLNK");
    if (::geteuid() == 0) {
        dir.write(QStringLiteral("a/b/c/dest/.ryxzip-NOBODY/0"), "another owner's\n");
        ASSERT_EQ(::chown(QFile::encodeName(dest() + QStringLiteral("/.ryxzip-NOBODY")).constData(), 65534, 65534), 0);
        foreign << QStringLiteral(".ryxzip-NOBODY") << QStringLiteral(".ryxzip-NOBODY/0");
    }
    const int locked = ::open(QFile::encodeName(dest() + QStringLiteral("/.ryxzip-LOCKED")).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);
    foreign.sort();
    const auto foreignNow = [&] {
        QStringList lines = snapshot(dest());
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const QString &line) { return !foreign.contains(line.section(' ', 0, 0)); }),
                    lines.end());
        return lines.join('\n').toStdString();
    };
    const std::string foreignBefore = foreignNow();

    LogCapture log;
    const bool extracted = fileDecompression(archive, dest());
    ::close(locked);
    ASSERT_TRUE(extracted) << log.lines().join('\n').toStdString();
    QStringList expected = foreign;
    expected << QStringLiteral("first.txt") << QStringLiteral("sub") << QStringLiteral("sub/deep")
             << QStringLiteral("sub/deep/big.bin");
    expected.sort();
    EXPECT_EQ(listTree(dest()).join(' ').toStdString(), expected.join(' ').toStdString())
        << "left by the killed run: " << left.join(' ').toStdString();
    EXPECT_EQ(foreignNow(), foreignBefore);
    EXPECT_EQ(listTree(outsideFolder), QStringList{QStringLiteral("0")});
}

// A writer inside the destination moves an old folder aside and puts a link to an outside
// folder of the same layout in its place, between planning and the commit (at the first
// rename): the extraction fails, and no byte and no mode lands outside.
TEST_F(ZipExtract, AFolderSwappedForALinkDuringTheRunLeadsNothingOutside)
{
    dir.write(QStringLiteral("a/b/c/dest/d/e/old.txt"), "old\n");
    dir.write(QStringLiteral("elsewhere/e/old.txt"), "outside\n");
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0751);
    ::chmod(QFile::encodeName(elsewhere + QStringLiteral("/e")).constData(), 0751);
    const QString archive = dir.filePath(QStringLiteral("swap.zip"));
    {
        PackZip zip(archive, QIODevice::WriteOnly);
        zip.setCreationPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        zip.addDirectory(QStringLiteral("d"));
        zip.addDirectory(QStringLiteral("d/e"));
        zip.addDirectory(QStringLiteral("d/new"));
        zip.setCreationPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        for (int i = 0; i < 20; i++) {
            zip.addFile(QStringLiteral("d/new/g%1.txt").arg(i), QByteArrayLiteral("new folder\n"));
            zip.addFile(QStringLiteral("d/e/f%1.txt").arg(i), QByteArrayLiteral("old folder\n"));
            zip.addFile(QStringLiteral("d/h%1.txt").arg(i), QByteArrayLiteral("top\n"));
        }
    }
    const QStringList before = snapshot(elsewhere);
    const QStringList besides = outside();
    bool swapped = false;
    RenameHook hook([&] {
        if (!swapped) {
            swapped = ::rename(QFile::encodeName(dest() + QStringLiteral("/d")).constData(),
                               QFile::encodeName(dest() + QStringLiteral("/moved")).constData())
                          == 0
                      && QFile::link(elsewhere, dest() + QStringLiteral("/d"));
        }
        return 0;
    });
    LogCapture log;
    EXPECT_FALSE(fileDecompression(archive, dest()));
    EXPECT_TRUE(swapped);
    EXPECT_EQ(snapshot(elsewhere).join('\n').toStdString(), before.join('\n').toStdString());
    EXPECT_EQ(outside(), besides);
    EXPECT_GE(log.indexOf(QStringLiteral("cannot move")), 0) << log.lines().join('\n').toStdString();
}

namespace {

// Two archives that make the same new folder, with names of their own and one name in common.
void sharedFolderArchive(const QString &path, const QString &tag)
{
    PackZip zip(path, QIODevice::WriteOnly | QIODevice::Truncate);
    zip.addDirectory(QStringLiteral("shared"));
    for (int i = 0; i < 100; i++) {
        zip.addFile(QStringLiteral("shared/%1%2.txt").arg(tag).arg(i), tag.toUtf8() + '\n');
        zip.addFile(QStringLiteral("shared/common%1.txt").arg(i), tag.toUtf8() + QByteArray(i * 10, '.'));
    }
}

// Every path below root with its kind and contents (no inodes).
QStringList contents(const QString &root)
{
    QStringList out = snapshot(root);
    for (QString &line : out)
        line = line.section(' ', 0, 1) + ' ' + line.section(' ', 3);
    return out;
}

} // namespace

// Two extractions into one destination at once, into a fresh tree and over one that holds
// their folders already: both succeed, and the result is one archive's whole extraction over
// the other's.
TEST_F(ZipExtract, TwoExtractionsAtOnceEndAsOneAfterTheOther)
{
    const QString a = dir.filePath(QStringLiteral("a.zip"));
    const QString b = dir.filePath(QStringLiteral("b.zip"));
    sharedFolderArchive(a, QStringLiteral("a"));
    sharedFolderArchive(b, QStringLiteral("b"));
    const auto inOrder = [&](const QString &first, const QString &second) {
        const QString ref = dir.filePath(QStringLiteral("ref"));
        QDir(ref).removeRecursively();
        EXPECT_TRUE(fileDecompression(first, ref) && fileDecompression(second, ref));
        return contents(ref).join('\n').toStdString();
    };
    const std::string aThenB = inOrder(a, b);
    const std::string bThenA = inOrder(b, a);
    for (int round = 0; round < 6; round++) {
        const bool overOld = round % 2 == 1;
        ASSERT_TRUE(QDir(dest()).removeRecursively());
        QDir().mkpath(dest());
        if (overOld) {
            ASSERT_TRUE(fileDecompression(round % 4 == 1 ? a : b, dest()));
        }
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        for (int k = 0; k < 2; k++) {
            children[k] = ::fork();
            ASSERT_GE(children[k], 0);
            if (children[k] == 0) {
                ::close(go[1]);
                char c;
                const bool started = ::read(go[0], &c, 1) == 0; // both go when the pipe closes
                ::_exit(started && fileDecompression(k ? b : a, dest()) ? 0 : 1);
            }
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string result = contents(dest()).join('\n').toStdString();
        EXPECT_TRUE(result == aThenB || result == bThenA) << "round " << round << ":\n" << result;
    }
}

// A destination given with a ".." after a link is where the kernel resolves it: beside the
// link's target, not beside the link.
TEST_F(ZipExtract, DestinationThroughALinkIsResolvedAsTheKernelDoes)
{
    QDir().mkpath(dir.filePath(QStringLiteral("real/sub")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real/sub")), dest() + QStringLiteral("/l")));
    const QString archive = dir.filePath(QStringLiteral("one.zip"));
    {
        PackZip zip(archive, QIODevice::WriteOnly);
        zip.addFile(QStringLiteral("file.txt"), QByteArrayLiteral("through the link\n"));
    }
    for (const char *made : {"x", "y/z"}) {
        LogCapture log;
        EXPECT_TRUE(fileDecompression(archive, dest() + QStringLiteral("/l/../") + QLatin1String(made)))
            << log.lines().join('\n').toStdString();
        EXPECT_EQ(dir.read(QStringLiteral("real/") + QLatin1String(made) + QStringLiteral("/file.txt")),
                  QByteArrayLiteral("through the link\n"));
    }
    EXPECT_EQ(listTree(dest()), QStringList{QStringLiteral("l")});
}

// Extracted files carry the times unzip gives them: the extended timestamp of Info-ZIP's
// archives, the DOS time (local) of Python's.
TEST_F(ZipExtract, FileTimesAreThoseUnzipSets)
{
    const QString src = dir.filePath(QStringLiteral("src"));
    dir.write(QStringLiteral("src/old.txt"), "old\n");
    dir.write(QStringLiteral("src/sub/older.txt"), "older\n");
    const struct timespec times[2] = {{1500000001, 0}, {1500000001, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(src + QStringLiteral("/old.txt")).constData(), times, 0);
    const struct timespec older[2] = {{1400000000, 0}, {1400000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(src + QStringLiteral("/sub/older.txt")).constData(), older, 0);
    const QString infoZip = dir.filePath(QStringLiteral("infozip.zip"));
    ASSERT_EQ(run(QStringLiteral("zip"), {QStringLiteral("-qr"), infoZip, QStringLiteral(".")}, QProcessEnvironment::systemEnvironment(), src).exitCode, 0);
    const QString python = dir.filePath(QStringLiteral("python.zip"));
    ASSERT_EQ(run(QStringLiteral(RYX_PYTHON3), {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-c"), python,
                                               QStringLiteral("old.txt"), QStringLiteral("sub")},
                  QProcessEnvironment::systemEnvironment(), src)
                  .exitCode,
              0);
    for (const QString &archive : {infoZip, python}) {
        const QString theirs = dir.filePath(QStringLiteral("unzip"));
        QDir(theirs).removeRecursively();
        ASSERT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), theirs}).exitCode, 0);
        ASSERT_TRUE(QDir(dest()).removeRecursively());
        ASSERT_TRUE(fileDecompression(archive, dest()));
        for (const QString &name : {QStringLiteral("old.txt"), QStringLiteral("sub/older.txt")}) {
            EXPECT_EQ(QFileInfo(dest() + '/' + name).lastModified(), QFileInfo(theirs + '/' + name).lastModified())
                << archive.toStdString() << " " << name.toStdString();
        }
    }
}
