// File and path utilities: path texts against tables and Python's posixpath, folder
// creation against mkdir -p, removal that stays inside its folder, whole-file reads.
#include "failing_writes.h"
#include "log_capture.h"
#include "run_tool.h"
#include "ryx_file_utils.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using ryx_test::asOrdinaryUser;
using ryx_test::FileSizeLimit;
using ryx_test::LogCapture;
using ryx_test::runTool;
using ryx_test::TempDir;

namespace {

// Takes a new text and returns it as a std::string ("<null>" for none).
std::string take(char *text)
{
    // The text is copied before it is freed, so callers can pass a fresh result straight in. The
    // "<null>" marker lets a table row expect a null result, and free accepts null.
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

// For results that must not be freed, unlike those given to take(); null gets the same marker.
std::string pos(const char *text)
{
    return text ? text : "<null>";
}

// The returned array is a temporary: its constData() lasts until the end of the full expression,
// which covers a call's arguments. Keep the array in a variable when the pointer is needed longer.
QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Every path below root, folders with a trailing "/".
QStringList listTree(const QString &root)
{
    QStringList out;
    // Hidden and System bring in dot files and special entries such as broken links, so that a
    // stray leftover of that kind shows up in a comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // The iterator promises no order, so two equal trees could otherwise give different lists.
    out.sort();
    return out;
}

} // namespace

TEST(RyxPath, BasenameDirnameExtensionAndRoot)
{
    // The rows fix some less obvious rules. Basename keeps trailing separators ("a/b/" gives
    // "b/"). The extension is what follows the last dot of the whole path, so "dir.d/file" gives
    // "d/file"; a leading dot as in ".bashrc" gives null, while "x." gives an empty text.
    // skip_root gives null for a relative path and an empty text when nothing follows the root;
    // "//host/share" counts as a root, but "//host" alone loses just its slashes.
    struct Row {
        const char *path, *basename, *dirname, *ext, *skip_root;
    } rows[] = {
        {"a/b", "b", "a", "<null>", "<null>"},
        {"a/b/", "b/", "a/b", "<null>", "<null>"},
        {"a/b//", "b//", "a/b", "<null>", "<null>"},
        {"", ".", ".", "<null>", "<null>"},
        {"///", "/", "/", "<null>", ""},
        {"/a", "a", "/", "<null>", "a"},
        {"a//b", "b", "a", "<null>", "<null>"},
        {"a///b", "b", "a", "<null>", "<null>"},
        {"/a/", "a/", "/a", "<null>", "a/"},
        {"plain", "plain", ".", "<null>", "<null>"},
        {"archive.tar.gz", "archive.tar.gz", ".", "gz", "<null>"},
        {".bashrc", ".bashrc", ".", "<null>", "<null>"},
        {"dir.d/file", "file", "dir.d", "d/file", "<null>"},
        {"x.", "x.", ".", "", "<null>"},
        {"//host/share/rest", "rest", "//host/share", "<null>", "rest"},
        {"//host/share", "share", "//host", "<null>", ""},
        {"//host", "host", "/", "<null>", "host"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(take(ryx_path_get_basename(r.path)), r.basename);
        EXPECT_EQ(take(ryx_path_get_dirname(r.path)), r.dirname);
        EXPECT_EQ(pos(ryx_path_get_ext(r.path)), r.ext);
        EXPECT_EQ(pos(ryx_path_skip_root(r.path)), r.skip_root);
    }
    // Capturing starts after the table, so the count of two belongs to the two null calls below,
    // one warning each.
    LogCapture log;
    EXPECT_EQ(ryx_path_get_basename(nullptr), nullptr);
    EXPECT_EQ(ryx_path_get_dirname(nullptr), nullptr);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 2);
    EXPECT_EQ(ryx_path_is_absolute("/x"), 1);
    // "~/" counts as absolute although nothing is expanded here; "~x" does not, as the slash must
    // follow directly.
    EXPECT_EQ(ryx_path_is_absolute("~/x"), 1);
    EXPECT_EQ(ryx_path_is_absolute("~x"), 0);
    EXPECT_EQ(ryx_path_is_absolute("x/"), 0);
    EXPECT_EQ(ryx_path_is_absolute(nullptr), 0);
}

TEST(RyxPath, BuildPathJoinsWithOneSeparator)
{
    // The list ends at the nullptr, which must not be left out. Separators where two elements meet
    // shrink to one, while those before the first and after the last element stay as given:
    // "//a//" and "//b//" make "//a/b//". Empty elements add neither text nor separator.
    EXPECT_EQ(take(ryx_build_filename("/etc/", "/node/", "x.cfg", nullptr)), "/etc/node/x.cfg");
    EXPECT_EQ(take(ryx_build_filename("a", "", "b", nullptr)), "a/b");
    EXPECT_EQ(take(ryx_build_filename("//a//", "//b//", nullptr)), "//a/b//");
    EXPECT_EQ(take(ryx_build_filename("/", "etc", nullptr)), "/etc");
    EXPECT_EQ(take(ryx_build_filename("a", "/", "b", nullptr)), "a/b");
    EXPECT_EQ(take(ryx_build_filename("a", "/", nullptr)), "a/");
    EXPECT_EQ(take(ryx_build_filename("", "///", "", nullptr)), "///");
    EXPECT_EQ(take(ryx_build_filename("", nullptr)), "");
    // A separator may be longer than one character and is stripped as a unit; an empty one simply
    // concatenates.
    EXPECT_EQ(take(ryx_build_path("::", "a::", "::b", "c", nullptr)), "a::b::c");
    EXPECT_EQ(take(ryx_build_path("", "a", "b", nullptr)), "ab");
    // The array form takes non-const pointers, hence the casts on the literals, and also ends at a
    // nullptr.
    char *v[] = {const_cast<char *>("usr/"), const_cast<char *>("lib"), const_cast<char *>("x.so"), nullptr};
    EXPECT_EQ(take(ryx_build_pathv("/", v)), "usr/lib/x.so");
    EXPECT_EQ(ryx_build_pathv("/", nullptr), nullptr);
    // The capture begins after the null array call, so the single warning is the one for the null
    // separator.
    LogCapture log;
    EXPECT_EQ(ryx_build_path(nullptr, "a", nullptr), nullptr);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 1);
}

// Compared with posixpath.normpath of the same joined text; normpath drops a final
// separator and keeps a leading "//", which this function keeps and collapses.
TEST(RyxPath, CanonicalizePathMatchesPosixNormpath)
{
    // Each row is a path and the base it is read against. The base is put in front even of
    // "/abs/path", giving "/base/abs/path". ".." cannot climb above "/", but with a relative base
    // it can remain: "../../y" on "rel" gives "../y".
    const char *rows[][2] = {
        {"../cert", "/etc/node"}, {"./a/./b", "/etc/node"}, {"../../x", "/etc"}, {"../../../..", "/a"},
        {"a\\b\\..\\c", "/base"},  {"a//b///c/", "/x"},     {"/abs/path", "/base"}, {"", "/etc/node"},
        {"x/..", "/"},             {".../..a/..b", "/r"},   {"../y", "rel"},        {"../../y", "rel"},
        {"a/./.", "."},            {"..", ""},              {"a/b/../../..", "c"},  {"x/./", "/"},
    };
    QByteArray input;
    QStringList ours;
    for (const auto &row : rows) {
        std::string joined = std::string(row[1]) + "/" + row[0];
        // posixpath treats a backslash as an ordinary character, whereas the function under test
        // takes it as a separator. Converting it first makes both sides see the same path:
        // "a\b\..\c" on "/base" becomes "/base/a/c".
        for (char &c : joined)
            if (c == '\\')
                c = '/';
        input += QByteArray::fromStdString(joined) + "\n";
        ours << QString::fromStdString(take(ryx_canonicalize_path(row[0], row[1])));
    }
    // The [:-1] drops the empty piece after the final newline. The two adjustments turn a leading
    // "//" into "/" and put back a final "/" that normpath removed, so "//x/./" ends as "/x/".
    const QString script = QStringLiteral("import sys, posixpath\n"
                                          "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                          "    n = posixpath.normpath(line)\n"
                                          "    if n.startswith('//') and not n.startswith('///'): n = n[1:]\n"
                                          "    if line.endswith('/') and not n.endswith('/'): n += '/'\n"
                                          "    print(n)\n");
    const auto py = runTool(ryx_test::python3(), {QStringLiteral("-c"), script}, input);
    ASSERT_EQ(py.exit_code, 0) << py.err.constData();
    // Skipping empty parts loses no result, because normpath returns at least "." and so no
    // printed line is empty.
    const QStringList expected = QString::fromUtf8(py.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(expected.size(), ours.size());
    for (int i = 0; i < ours.size(); i++)
        EXPECT_EQ(ours[i], expected[i]) << rows[i][0] << " against " << rows[i][1];
    EXPECT_EQ(take(ryx_canonicalize_path("../cert", "/etc/node")), "/etc/cert");
    EXPECT_EQ(take(ryx_canonicalize_path(nullptr, nullptr)), "/");
}

TEST(RyxPath, CanonicalizeFilenameResolvesLinksAndBoundsLength)
{
    TempDir dir;
    dir.write(QStringLiteral("real/file.txt"), "x");
    // The temporary folder may itself lie behind a link. Since the function returns resolved
    // paths, the expected texts must be built from the resolved base.
    const QByteArray base = bytes(QFileInfo(dir.path()).canonicalFilePath());
    ASSERT_EQ(symlink((base + "/real").constData(), (base + "/link").constData()), 0);
    // Here "link/.." leads to the base whether the link is followed first or the text is shortened
    // first, so the result does not depend on that order.
    EXPECT_EQ(take(ryx_canonicalize_filename("link/../real/./file.txt", base.constData())),
              (base + "/real/file.txt").toStdString());
    EXPECT_EQ(take(ryx_canonicalize_filename("link", base.constData())), (base + "/real").toStdString());
    EXPECT_EQ(ryx_canonicalize_filename("missing", base.constData()), nullptr);

    // A real path beyond 1024 characters is refused rather than overrunning a buffer.
    QByteArray deep = base;
    // Each level adds 201 characters, keeping single names below the usual 255-byte limit while
    // the whole path grows past 1100.
    while (deep.size() <= 1100) {
        deep += "/" + QByteArray(200, 'd');
        ASSERT_EQ(mkdir(deep.constData(), 0700), 0);
    }
    EXPECT_EQ(ryx_canonicalize_filename(".", deep.constData()), nullptr);

    // 1024 characters are the most a result may hold.
    for (const int length : {1024, 1025}) {
        SCOPED_TRACE(length);
        QByteArray path = base + "/edge";
        // Stopping at 202 short leaves room for a slash and a last name of 1 to 201 characters, so
        // the path can be filled to the exact length and the name is neither empty nor too long.
        while (path.size() + 202 < length)
            path += "/" + QByteArray(200, 'e');
        path += "/" + QByteArray(length - path.size() - 1, 'f');
        ASSERT_EQ(path.size(), length);
        ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(path)));
        const std::string got = take(ryx_canonicalize_filename(".", path.constData()));
        EXPECT_EQ(got, length <= 1024 ? path.toStdString() : "<null>");
    }
}

TEST(RyxFileUtils, MkdirWithParentsMatchesMkdirP)
{
    const char *cases[] = {"a/b/c", "a//b///d/", "x/./y/../z", "one", "f/under_file", "f", "deep/1/2/3/4/5/6"};
    // Both trees start with the same plain file "f", so that the cases "f/under_file" and "f" fail
    // on both sides.
    TempDir ours, theirs;
    for (const TempDir *dir : {&ours, &theirs})
        dir->write(QStringLiteral("f"), "a file in the way");
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        const auto p = runTool(QStringLiteral("mkdir"), {QStringLiteral("-p"), QString::fromUtf8(c)}, {}, theirs.path());
        // The case paths are relative, so this process has to stand in its own tree, while mkdir
        // gets the other one as its working folder.
        ASSERT_EQ(chdir(bytes(ours.path()).constData()), 0);
        // Cleared so that a value left by an earlier call cannot pass for the one expected below.
        errno = 0;
        const int rc = ryx_mkdir_with_parents(c);
        EXPECT_EQ(rc == 0, p.exit_code == 0);
        if (rc != 0) {
            // ENOTDIR is expected for both failing cases, also for "f" itself, where a plain mkdir
            // call would report EEXIST.
            EXPECT_EQ(errno, ENOTDIR);
        }
    }
    // The working folder belongs to the whole process, so it must not stay inside a tree that is
    // about to go away.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(listTree(ours.path()), listTree(theirs.path()));

    TempDir abs;
    const QByteArray path = bytes(abs.filePath(QStringLiteral("p/q/r")));
    EXPECT_EQ(ryx_mkdir_with_parents(path.constData()), 0);
    EXPECT_EQ(ryx_dir_test(path.constData()), 1);
    EXPECT_EQ(ryx_mkdir_with_parents(path.constData()), 0); // already there
    // Folders made for private files get the mode asked for, parents included.
    const QByteArray priv = bytes(abs.filePath(QStringLiteral("private/keys")));
    // The mask is fixed so that the modes checked do not depend on the environment: 0700 & ~022 is
    // still 0700. It is process-wide too, so it is put back right after the call.
    const mode_t saved_mask = umask(022);
    EXPECT_EQ(ryx_mkdir_with_parents_mode(priv.constData(), 0700), 0);
    umask(saved_mask);
    for (const QByteArray &folder : {bytes(abs.filePath(QStringLiteral("private"))), priv}) {
        struct stat st;
        ASSERT_EQ(stat(folder.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.constData();
    }
    errno = 0;
    EXPECT_EQ(ryx_mkdir_with_parents(""), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ryx_mkdir_with_parents(nullptr), -1);
}

// Links inside the removed folder are removed themselves; what they point at survives.
TEST(RyxFileUtils, RmRfNeverFollowsLinksOut)
{
    TempDir dir;
    dir.write(QStringLiteral("keep/precious.txt"), "keep");
    dir.write(QStringLiteral("gone/a/b/file.txt"), "x");
    dir.write(QStringLiteral("gone/top.txt"), "y");
    const QByteArray keep = bytes(dir.filePath(QStringLiteral("keep")));
    const QByteArray gone = bytes(dir.filePath(QStringLiteral("gone")));
    // One link points at a folder and one at a file, at different depths, so a recursive removal
    // that went through either would damage "keep".
    ASSERT_EQ(symlink(keep.constData(), (gone + "/a/dir_link").constData()), 0);
    ASSERT_EQ(symlink((keep + "/precious.txt").constData(), (gone + "/file_link").constData()), 0);
    EXPECT_EQ(ryx_rm_rf(gone.constData()), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    EXPECT_EQ(dir.read(QStringLiteral("keep/precious.txt")), QByteArray("keep"));

    // A link named as the path is removed, not its target folder.
    const QByteArray link = bytes(dir.filePath(QStringLiteral("link")));
    ASSERT_EQ(symlink(keep.constData(), link.constData()), 0);
    EXPECT_EQ(ryx_rm_rf(link.constData()), 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("keep/precious.txt"))));
    // isSymLink looks at the link itself, whereas exists() would follow it and could not tell a
    // removed link from a dangling one.
    EXPECT_FALSE(QFileInfo(QString::fromUtf8(link)).isSymLink());

    // A plain file is accepted as the path as well, but a missing path is an error, unlike with
    // the rm -rf command.
    EXPECT_EQ(ryx_rm_rf(bytes(dir.filePath(QStringLiteral("keep/precious.txt"))).constData()), 0);
    EXPECT_NE(ryx_rm_rf(bytes(dir.filePath(QStringLiteral("missing"))).constData()), 0);
}

TEST(RyxFileUtils, GetSubsListsOnlyFolders)
{
    TempDir dir;
    for (const char *name : {"one", "two", ".hidden"})
        QDir(dir.path()).mkdir(QString::fromUtf8(name));
    dir.write(QStringLiteral("file.txt"), "x");
    // The relative target is resolved from the link's own folder, so this is a valid link to
    // "one". It must still be left out of the list, which holds real folders only.
    ASSERT_EQ(symlink("one", bytes(dir.filePath(QStringLiteral("link"))).constData()), 0);
    QStringList names;
    ryx_subs *subs = ryx_get_subs(bytes(dir.path()).constData());
    // The names are copied while walking, since the list is released as a whole straight
    // afterwards. Sorting is needed because directory order is not fixed.
    for (ryx_subs *s = subs; s; s = s->next)
        names << QString::fromUtf8(s->name);
    ryx_subs_free(subs);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral(".hidden"), QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(ryx_get_subs(bytes(dir.filePath(QStringLiteral("none"))).constData()), nullptr);
}

TEST(RyxFileUtils, FileAndFolderTests)
{
    TempDir dir;
    const QByteArray file = bytes(dir.write(QStringLiteral("f"), "x"));
    const QByteArray folder = bytes(dir.path());
    EXPECT_EQ(ryx_file_test(file.constData()), 1);
    EXPECT_EQ(ryx_file_simple_test(file.constData()), 1);
    EXPECT_EQ(ryx_file_test(folder.constData()), 0);
    EXPECT_EQ(ryx_file_test(nullptr), 0);
    EXPECT_EQ(ryx_file_test("/dev/null"), 0); // a device
    // Opening a fifo for reading normally blocks until a writer appears, so a test that opened the
    // path instead of asking for its type could hang here.
    const QByteArray fifo = bytes(dir.filePath(QStringLiteral("fifo")));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    EXPECT_EQ(ryx_file_test(fifo.constData()), 0);
    EXPECT_EQ(ryx_dir_test(fifo.constData()), 0);
    EXPECT_EQ(ryx_dir_test(folder.constData()), 1);
    EXPECT_EQ(ryx_dir_test(file.constData()), 0);
    // The target has to be the full new name: unlike the mv command, the call does not move a file
    // into an existing folder.
    EXPECT_EQ(ryx_file_mv(file.constData(), folder.constData()), -1);
    EXPECT_EQ(ryx_valid_ascii_symbols("plain ascii ~"), 1);
    // The two bytes after "caf" are above 0x7F and make the text fail. Null holds no such byte and
    // passes.
    EXPECT_EQ(ryx_valid_ascii_symbols("caf\xc3\xa9"), 0);
    EXPECT_EQ(ryx_valid_ascii_symbols(nullptr), 1);
}

// Sizes past 2 GiB and 4 GiB (sparse files) do not fit a 32-bit off_t: the file is
// still a file, and a whole-file read refuses what size_t cannot hold.
TEST(RyxFileUtils, FilesPastTwoAndFourGiBAreStillFiles)
{
    TempDir dir;
    // 2^31 + 1 is just past the largest signed 32-bit value, 2147483647, and 5 GiB is past the
    // unsigned range as well.
    for (const qint64 size : {(qint64(1) << 31) + 1, (qint64(5) << 30)}) {
        SCOPED_TRACE(size);
        QFile big(dir.filePath(QStringLiteral("big-%1").arg(size)));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing data, so on file systems with sparse files the
        // test needs hardly any disk space.
        ASSERT_TRUE(big.resize(size));
        big.close();
        const QByteArray path = bytes(big.fileName());
        EXPECT_EQ(ryx_file_test(path.constData()), 1);
        // Relevant only where size_t has 32 bits. There 5 GiB would be cut to 1 GiB, a believable
        // size, so the function must refuse rather than return part of the file. got starts at 1
        // to show that it is really set to 0.
        if (sizeof(size_t) < 8 && size > qint64(1) << 32) {
            LogCapture log;
            size_t got = 1;
            EXPECT_EQ(ryx_file_get_contents2(path.constData(), &got), nullptr);
            EXPECT_EQ(got, 0u);
        }
    }
}

TEST(RyxFileUtils, GetContentsReadsWholeFileWithZeroByte)
{
    TempDir dir;
    // The explicit length 7 keeps the zero byte and what follows it; without it the literal would
    // end at "bin". The file is 100007 bytes long, so a size taken with strlen would be wrong.
    const QByteArray data = QByteArray("bin\0ary", 7) + QByteArray(100000, 'z');
    const QByteArray path = bytes(dir.write(QStringLiteral("data.bin"), data));
    size_t size = 1;
    char *got = ryx_file_get_contents2(path.constData(), &size);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(size, size_t(data.size()));
    EXPECT_EQ(QByteArray(got, int(size)), data);
    // One byte beyond the reported size is allocated and set to zero, so text files can be used as
    // C strings. It is not counted in size, and the caller frees the buffer.
    EXPECT_EQ(got[size], '\0');
    free(got);
}

TEST(RyxFileUtils, GetContentsRefusals)
{
    TempDir dir;
    const QByteArray empty = bytes(dir.write(QStringLiteral("empty"), ""));
    const QByteArray missing = bytes(dir.filePath(QStringLiteral("missing")));
    LogCapture log;
    // Starts non-zero so that the reset on failure can be seen.
    size_t size = 5;
    // An empty file counts as a failure, not as an empty buffer, so callers cannot tell the two
    // apart by the null result alone; the log line names the cause.
    EXPECT_EQ(ryx_file_get_contents2(empty.constData(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [file_utils] Can't get file %1 size or file is empty")
                                 .arg(QString::fromUtf8(empty))));
    EXPECT_EQ(ryx_file_get_contents2(missing.constData(), &size), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [file_utils] File \"%1\" not found").arg(QString::fromUtf8(missing))));
    EXPECT_EQ(ryx_file_get_contents2(bytes(dir.path()).constData(), &size), nullptr);
    // The size pointer is optional, also on the failure path.
    EXPECT_EQ(ryx_file_get_contents2(empty.constData(), nullptr), nullptr);
}

TEST(RyxFileUtils, CurrentDirPrefersMatchingPwd)
{
    TempDir dir;
    const QByteArray real = bytes(QFileInfo(dir.path()).canonicalFilePath());
    const QByteArray link = bytes(dir.filePath(QStringLiteral("via_link")));
    // The link lies in the folder it points to, which gives the same folder a second valid name.
    ASSERT_EQ(symlink(real.constData(), link.constData()), 0);
    const char *saved = getenv("PWD");
    // Copied because the setenv calls below may invalidate the pointer from getenv.
    const std::string savedPwd = saved ? saved : "";
    ASSERT_EQ(chdir(real.constData()), 0);
    setenv("PWD", link.constData(), 1);
    // PWD names the current folder through the link, so its spelling is kept rather than the
    // resolved one.
    EXPECT_EQ(take(ryx_get_current_dir()), link.toStdString());
    setenv("PWD", "/", 1); // names another folder: getcwd wins
    EXPECT_EQ(take(ryx_get_current_dir()), real.toStdString());
    unsetenv("PWD");
    EXPECT_EQ(take(ryx_get_current_dir()), real.toStdString());
    setenv("PWD", savedPwd.c_str(), 1);
    ASSERT_EQ(chdir("/"), 0);
}

// Every way the system can refuse a write is reported as a failure, also after part of
// the data went out.
TEST(RyxFileUtils, WriteAllReportsRefusedWrites)
{
    TempDir dir;
    const QByteArray file = bytes(dir.write(QStringLiteral("f"), "x"));
    const std::string data(1000, 'w');
    // The limit is given in bytes. With 512, the first write can take 512 of the 1000 bytes and
    // the next one is refused, so the function must report failure although some data is already
    // in the file.
    struct Row {
        const char *name;
        const char *path;
        int flags;
        rlim_t limit;
    } rows[] = {
        {"full device (ENOSPC)", "/dev/full", O_WRONLY, RLIM_INFINITY},
        {"read-only descriptor (EBADF)", file.constData(), O_RDONLY, RLIM_INFINITY},
        {"file size limit from the start (EFBIG)", file.constData(), O_WRONLY | O_TRUNC, 0},
        {"file size limit after part of the data (EFBIG)", file.constData(), O_WRONLY | O_TRUNC, 512},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const int fd = open(r.path, r.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        {
            // The inner block ends the limit object's life right after the one call, before the
            // next row opens its file.
            FileSizeLimit limit(r.limit);
            ASSERT_TRUE(limit.ok());
            EXPECT_EQ(ryx_file_write_all(fd, data.data(), data.size()), -1);
        }
        close(fd);
    }
    EXPECT_EQ(ryx_file_write_all(-1, data.data(), data.size()), -1);
}

// A pipe takes a large write in pieces: all of it arrives, in order, and the reading
// side gets back exactly what was there when the writer closed.
TEST(RyxFileUtils, WriteAllAndReadFullThroughAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 1 MiB is far more than a Linux pipe holds by default (64 KiB), so writing and reading in one
    // thread would block for good.
    std::string data(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 4096 gives each of the 256 pages its own
    // shift, so swapped or repeated pages are noticed. Byte 0 is 0, while byte 4096 is 1.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 7 + i / 4096);
    // Starts at 1 so that the 0 must come from the function. It is read only after join(), which
    // makes the thread's write visible without a lock.
    int written = 1;
    std::thread writer([&] {
        written = ryx_file_write_all(fds[1], data.data(), data.size());
        // The reader asks for 100 bytes more than are sent, so without this close it would wait
        // forever for the end of the data.
        close(fds[1]);
    });
    std::string got(data.size() + 100, '\0');
    EXPECT_EQ(ryx_file_read_full(fds[0], &got[0], got.size()), data.size()); // ends at the writer's close
    writer.join();
    EXPECT_EQ(written, 0);
    got.resize(data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two megabyte-long strings.
    EXPECT_TRUE(got == data);
    close(fds[0]);

    const int wronly = open("/dev/null", O_WRONLY | O_CLOEXEC);
    char buf[8];
    // A read error gives the same 0 as an immediate end of data; the return value is a byte count
    // and has no error marker.
    EXPECT_EQ(ryx_file_read_full(wronly, buf, sizeof(buf)), 0u); // EBADF
    close(wronly);
}

// What only an ordinary user is refused: an unreadable file, folders that cannot be
// listed or written to.
TEST(RyxFileUtils, RefusedRightsAreFailures)
{
    TempDir dir;
    // Temporary folders are often open to their owner only. Another user must be able to pass
    // through this one, or the calls would fail for the wrong reason.
    ASSERT_EQ(chmod(bytes(dir.path()).constData(), 0755), 0);
    const QByteArray secret = bytes(dir.write(QStringLiteral("secret"), "hidden"));
    ASSERT_EQ(chmod(secret.constData(), 0), 0);
    const QByteArray closed = bytes(dir.filePath(QStringLiteral("closed")));
    ASSERT_EQ(mkdir(closed.constData(), 0), 0);
    const QByteArray locked = bytes(dir.filePath(QStringLiteral("locked")));
    dir.write(QStringLiteral("locked/inner/file"), "x");
    // "empty" has to be made before its parent loses write permission. Its own mode does not
    // matter for removal: deleting an entry needs write permission on the folder that holds it.
    ASSERT_EQ(mkdir((locked + "/empty").constData(), 0777), 0);
    ASSERT_EQ(chmod(locked.constData(), 0555), 0);
    // "gone" lets everyone remove its entries, but "inner" is read-only: its file stays.
    const QByteArray gone = bytes(dir.filePath(QStringLiteral("gone")));
    dir.write(QStringLiteral("gone/inner/file"), "x");
    ASSERT_EQ(chmod(gone.constData(), 0777), 0);
    ASSERT_EQ(chmod((gone + "/inner").constData(), 0555), 0);

    LogCapture log;
    // Permission bits do not stop root, so the calls run as an ordinary user. Their outcomes are
    // collected in one text and compared afterwards, outside the lambda.
    const std::string result = asOrdinaryUser([&] {
        std::string out;
        size_t size = 7;
        char *data = ryx_file_get_contents2(secret.constData(), &size);
        out += "read:" + std::string(data ? "data" : "none") + "," + std::to_string(size);
        free(data);
        errno = 0;
        const int rc = ryx_mkdir_with_parents((locked + "/new/deeper").constData());
        // The expected error is ENOTDIR, not the EACCES that the refused mkdir itself gives: the
        // function reports a folder that could not be made in this one way.
        out += " mkdir:" + std::to_string(rc) + "," + (errno == ENOTDIR ? "ENOTDIR" : std::to_string(errno));
        // An existing folder is a success even where the parent cannot be written to, as nothing
        // has to be created.
        out += " mkdir_existing:" + std::to_string(ryx_mkdir_with_parents((locked + "/inner").constData()));
        ryx_subs *subs = ryx_get_subs(closed.constData());
        out += " subs:" + std::string(subs ? "some" : "none");
        // Reached with null here, since the closed folder gives no list, so freeing an empty list
        // must work.
        ryx_subs_free(subs);
        out += " rm_rf:" + std::string(ryx_rm_rf((gone + "/inner").constData()) == 0 ? "0" : "failed");
        out += " rm_rf_empty:" + std::string(ryx_rm_rf((locked + "/empty").constData()) == 0 ? "0" : "failed");
        return out;
    });
    EXPECT_EQ(result, "read:none,0 mkdir:-1,ENOTDIR mkdir_existing:0 subs:none rm_rf:failed rm_rf_empty:failed");
    // These checks look at the disk itself, so a return value that does not fit what really
    // happened is noticed.
    EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(gone + "/inner/file")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(locked + "/new")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(locked + "/empty")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [file_utils] Can't open file \"%1\", error 13: Permission denied")
                                 .arg(QString::fromUtf8(secret))))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    // Write permission is given back because an ordinary user could not delete the contents of
    // these folders without it.
    ASSERT_EQ(chmod(locked.constData(), 0755), 0);
    ASSERT_EQ(chmod((gone + "/inner").constData(), 0755), 0);
}
