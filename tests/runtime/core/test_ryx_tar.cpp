// Tar writer: archives read back by GNU tar and Python's tarfile, header layout, refusals.
#include "failing_writes.h"
#include "log_capture.h"
#include "run_tool.h"
#include "ryx_tar.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

using ryx_test::asOrdinaryUser;
using ryx_test::FileSizeLimit;
using ryx_test::LogCapture;
using ryx_test::runTool;
using ryx_test::TempDir;

namespace {

// One parsed entry of an archive; a pax header's path stands in for the ustar name.
struct Entry {
    QByteArray name; // prefix "/" name, or the pax path
    char type;
    qint64 size;
    qint64 offset; // of the ustar header
    bool pax = false; // named by a pax extended header
};

// The "path" record of a pax extended header's records.
QByteArray paxPath(const QByteArray &records)
{
    for (int pos = 0; pos < records.size();) {
        const int space = records.indexOf(' ', pos);
        const int len = space < 0 ? 0 : records.mid(pos, space - pos).toInt();
        if (len <= 0)
            break;
        const QByteArray record = records.mid(space + 1, pos + len - space - 2); // without the line feed
        if (record.startsWith("path="))
            return record.mid(5);
        pos += len;
    }
    return QByteArray();
}

QList<Entry> parseArchive(const QByteArray &tar)
{
    QList<Entry> entries;
    QByteArray pending; // path from a pax header, for the next entry
    for (qint64 pos = 0; pos + 512 <= tar.size();) {
        const QByteArray header = tar.mid(int(pos), 512);
        if (header == QByteArray(512, '\0'))
            break;
        Entry e;
        e.name = QByteArray(header.constData(), int(qstrnlen(header.constData(), 100)));
        const QByteArray prefix(header.constData() + 345, int(qstrnlen(header.constData() + 345, 155)));
        if (!prefix.isEmpty())
            e.name = prefix + "/" + e.name;
        e.type = header[156];
        e.size = QByteArray(header.constData() + 124).toLongLong(nullptr, 8);
        e.offset = pos;
        pos += 512 + (e.size + 511) / 512 * 512;
        if (e.type == 'x') {
            pending = paxPath(tar.mid(int(e.offset) + 512, int(e.size)));
            continue;
        }
        if (!pending.isEmpty()) {
            e.name = pending;
            e.pax = true;
            pending.clear();
        }
        entries.append(e);
    }
    return entries;
}

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; i++)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

QByteArray toBytes(const QString &path)
{
    return QFile::encodeName(path);
}

// The tree every reader must reproduce: nested folders (of their own modes), an empty
// folder and file, a 513-byte file, a file bigger than one copy chunk, an entry name of
// 120 bytes that the ustar prefix holds, and two that only a pax header holds: a name
// component of 124 bytes and a path of over 255.
struct SourceTree {
    TempDir dir;
    QString root = dir.filePath(QStringLiteral("src"));
    QString longName; // relative to dir, 120 bytes
    QString longComponent; // relative to dir
    QString deepFolder; // relative to dir, 309 bytes
    QString deepFile;

    SourceTree()
    {
        dir.write(QStringLiteral("src/a/b/c/deep.txt"), "deep\n");
        dir.write(QStringLiteral("src/a/note.txt"), "note");
        dir.write(QStringLiteral("src/empty.txt"), "");
        dir.write(QStringLiteral("src/b513.bin"), pattern(513, 1));
        dir.write(QStringLiteral("src/big.bin"), pattern(200000, 3));
        QDir().mkpath(dir.filePath(QStringLiteral("src/empty_dir")));
        longName = QStringLiteral("src/") + QString(50, QLatin1Char('d')) + QLatin1Char('/') + QString(65, QLatin1Char('f'));
        dir.write(longName, "long name");
        longComponent = QStringLiteral("src/a/") + QString(120, QLatin1Char('n')) + QStringLiteral(".txt");
        dir.write(longComponent, "long component");
        deepFolder = QStringLiteral("src");
        for (char c = 'p'; c < 'u'; c++)
            deepFolder += QLatin1Char('/') + QString(60, QLatin1Char(c));
        deepFile = deepFolder + QStringLiteral("/deep.txt");
        dir.write(deepFile, "deep path");
        QFile::setPermissions(dir.filePath(QStringLiteral("src/a/b")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        QFile::setPermissions(dir.filePath(QStringLiteral("src/empty_dir")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// The mode of a path, permission bits only.
uint permissionBits(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode & 0777) : 0;
}

QString tarPath(const TempDir &dir)
{
    return dir.filePath(QStringLiteral("out.tar"));
}

} // namespace

// GNU tar, bsdtar and Python's tarfile list the same names and extract the same tree,
// folder modes included (as root each reader restores them).
TEST(RyxTar, ArchiveIsListedAndExtractedIdenticallyByGnuTarBsdtarAndPython)
{
    SourceTree tree;
    const QString out = tarPath(tree.dir);
    ASSERT_EQ(ryx_tar_directory(toBytes(tree.root).constData(), toBytes(out).constData()), 1);

    QSet<QString> expected{QStringLiteral("src")};
    QDirIterator it(tree.root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        expected.insert(QDir(tree.dir.path()).relativeFilePath(it.next()));
    EXPECT_TRUE(expected.contains(tree.longName));
    EXPECT_TRUE(expected.contains(tree.longComponent));
    EXPECT_TRUE(expected.contains(tree.deepFile));

    struct Reader {
        QString name;
        QString program;
        QStringList list; // the archive's path follows
        QStringList extract; // the archive's path and the folder follow
    };
    const QString script = QStringLiteral("import sys, tarfile\n"
                                          "with tarfile.open(sys.argv[1]) as t:\n"
                                          "    for m in t.getmembers(): print(m.name)\n"
                                          "    if len(sys.argv) > 2: t.extractall(sys.argv[2])\n");
    const Reader readers[] = {
        {QStringLiteral("gnu"), QStringLiteral("tar"), {QStringLiteral("-tf")}, {QStringLiteral("-xf")}},
        {QStringLiteral("bsd"), QStringLiteral("bsdtar"), {QStringLiteral("-tf")}, {QStringLiteral("-xf")}},
        {QStringLiteral("py"), ryx_test::python3(), {QStringLiteral("-c"), script}, {QStringLiteral("-c"), script}},
    };
    for (const Reader &r : readers) {
        SCOPED_TRACE(qPrintable(r.name));
        const auto listed = runTool(r.program, r.list + QStringList{out});
        ASSERT_EQ(listed.exit_code, 0) << listed.err.constData();
        EXPECT_TRUE(listed.err.isEmpty()) << listed.err.constData();
        QSet<QString> names;
        for (const QByteArray &line : listed.out.trimmed().split('\n'))
            names.insert(QString::fromUtf8(line.endsWith('/') ? line.chopped(1) : line));
        EXPECT_EQ(names, expected);

        const QString copy = tree.dir.filePath(r.name);
        QDir().mkpath(copy);
        QStringList extract = r.extract + QStringList{out};
        if (r.program == QLatin1String("tar") || r.program == QLatin1String("bsdtar"))
            extract << QStringLiteral("-C");
        const auto extracted = runTool(r.program, extract << copy);
        ASSERT_EQ(extracted.exit_code, 0) << extracted.err.constData();
        const auto diff = runTool(QStringLiteral("diff"), {QStringLiteral("-r"), tree.root, copy + QStringLiteral("/src")});
        EXPECT_EQ(diff.exit_code, 0) << diff.out.constData();
        if (geteuid() == 0) {
            for (const QString &folder : {QStringLiteral("src/a/b"), QStringLiteral("src/empty_dir"), tree.deepFolder})
                EXPECT_EQ(permissionBits(copy + QLatin1Char('/') + folder), permissionBits(tree.dir.filePath(folder)))
                    << qPrintable(folder);
        }
    }
}

TEST(RyxTar, HeaderFieldsAndBlockLayout)
{
    SourceTree tree;
    const QString out = tarPath(tree.dir);
    ASSERT_EQ(ryx_tar_directory(toBytes(tree.root).constData(), toBytes(out).constData()), 1);
    const QByteArray tar = tree.dir.read(QStringLiteral("out.tar"));
    ASSERT_EQ(tar.size() % 512, 0);
    EXPECT_EQ(tar.right(1024), QByteArray(1024, '\0'));

    const QList<Entry> entries = parseArchive(tar);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries[0].name, QByteArray("src/"));
    QHash<QByteArray, Entry> byName;
    for (const Entry &e : entries)
        byName.insert(e.name, e);
    // Each folder once; archive end right after the last entry.
    EXPECT_EQ(byName.size(), entries.size());
    const Entry &last = entries.last();
    EXPECT_EQ(last.offset + 512 + (last.size + 511) / 512 * 512, tar.size() - 1024);

    ASSERT_TRUE(byName.contains("src/b513.bin"));
    const Entry b513 = byName["src/b513.bin"];
    EXPECT_EQ(b513.size, 513);
    const QByteArray header = tar.mid(int(b513.offset), 512);
    EXPECT_EQ(header.mid(100, 8), QByteArray("0100644", 8));
    EXPECT_EQ(header.mid(124, 4), QByteArray("1001", 4));
    EXPECT_EQ(header[156], '0');
    EXPECT_EQ(header.mid(257, 8), QByteArray("ustar\0\0\0", 8));
    EXPECT_EQ(header.mid(108, 16), QByteArray(16, '\0')); // owner and group ids stay zero
    struct stat st;
    ASSERT_EQ(stat(toBytes(tree.dir.filePath(QStringLiteral("src/b513.bin"))).constData(), &st), 0);
    EXPECT_EQ(QByteArray(header.constData() + 136).toLongLong(nullptr, 8), qint64(st.st_mtime));
    // Checksum: "%6o", a zero byte, a space; the sum counts the field as eight spaces.
    unsigned sum = 0;
    for (int i = 0; i < 512; i++)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    EXPECT_EQ(header.mid(148, 8), QByteArray::number(sum, 8).rightJustified(6, ' ') + QByteArray("\0 ", 2));
    // Two content blocks, the second holding one byte and 511 zero bytes.
    EXPECT_EQ(tar.mid(int(b513.offset) + 512, 513), pattern(513, 1));
    EXPECT_EQ(tar.mid(int(b513.offset) + 1025, 511), QByteArray(511, '\0'));

    // A folder's header carries the folder's own mode.
    const QByteArray folder = tar.mid(0, 512);
    EXPECT_EQ(folder.mid(100, 8), QByteArray::number(permissionBits(tree.root), 8).rightJustified(7, '0') + '\0');
    ASSERT_TRUE(byName.contains("src/empty_dir/"));
    EXPECT_EQ(tar.mid(int(byName["src/empty_dir/"].offset) + 100, 8), QByteArray("0000700\0", 8));
    ASSERT_TRUE(byName.contains("src/a/b/"));
    EXPECT_EQ(tar.mid(int(byName["src/a/b/"].offset) + 100, 8), QByteArray("0000750\0", 8));
    EXPECT_EQ(folder.mid(124, 2), QByteArray("0", 2));
    EXPECT_EQ(folder[156], '5');

    ASSERT_TRUE(byName.contains("src/empty.txt"));
    EXPECT_EQ(byName["src/empty.txt"].size, 0);
    ASSERT_TRUE(byName.contains(toBytes(tree.longName)));
    const QByteArray longHeader = tar.mid(int(byName[toBytes(tree.longName)].offset), 512);
    EXPECT_EQ(QByteArray(longHeader.constData() + 345), QByteArray("src/") + QByteArray(50, 'd'));

    // Only the names the ustar fields cannot hold get a pax header; its ustar header
    // still carries the name's first 99 bytes.
    QSet<QByteArray> paxNames;
    for (const Entry &e : entries) {
        if (e.pax)
            paxNames.insert(e.name);
    }
    // The deep folder's parent (248 bytes with its "/") cannot be split either: no "/"
    // leaves at most 155 bytes before it and 100 after.
    const QByteArray deep = toBytes(tree.deepFolder);
    EXPECT_EQ(paxNames, (QSet<QByteArray>{toBytes(tree.longComponent), deep.left(deep.lastIndexOf('/')) + '/', deep + '/',
                                          toBytes(tree.deepFile)}));
    const Entry component = byName[toBytes(tree.longComponent)];
    EXPECT_EQ(QByteArray(tar.constData() + component.offset), toBytes(tree.longComponent).left(99));
    EXPECT_EQ(component.size, 14);
    EXPECT_EQ(tar.mid(int(component.offset) + 512, 14), QByteArray("long component"));
}

// Sticky and set-id bits of folders survive, as GNU tar keeps them; files stay 0100644.
// Python's tarfile reads the modes back.
TEST(RyxTar, FolderKeepsStickyAndSetIdBits)
{
    TempDir dir;
    const struct {
        const char *folder;
        mode_t mode;
    } cases[] = {{"shared", 01777}, {"group", 02750}, {"setuid", 04700}, {"all", 07755}};
    dir.write(QStringLiteral("src/shared/f.txt"), "f");
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("src/") + QLatin1String(c.folder));
        QDir().mkpath(path);
        ASSERT_EQ(chmod(toBytes(path).constData(), c.mode), 0) << c.folder;
    }
    const QString out = tarPath(dir);
    ASSERT_EQ(ryx_tar_directory(toBytes(dir.filePath(QStringLiteral("src"))).constData(), toBytes(out).constData()), 1);

    const auto listed = runTool(ryx_test::python3(),
                                {QStringLiteral("-c"), QStringLiteral("import sys, tarfile\n"
                                                                      "with tarfile.open(sys.argv[1]) as t:\n"
                                                                      "    for m in t.getmembers(): print(m.name, oct(m.mode))\n"),
                                 out});
    ASSERT_EQ(listed.exit_code, 0) << listed.err.constData();
    QHash<QByteArray, QByteArray> modes;
    for (const QByteArray &line : listed.out.trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        ASSERT_EQ(fields.size(), 2) << line.constData();
        modes.insert(fields[0], fields[1]);
    }
    for (const auto &c : cases) {
        struct stat st;
        ASSERT_EQ(stat(toBytes(dir.filePath(QStringLiteral("src/") + QLatin1String(c.folder))).constData(), &st), 0);
        // Without privileges the kernel may drop a set-group bit it was asked for.
        EXPECT_EQ(modes.value(QByteArray("src/") + c.folder), "0o" + QByteArray::number(uint(st.st_mode & 07777), 8))
            << c.folder;
        if (geteuid() == 0) {
            EXPECT_EQ(uint(st.st_mode & 07777), uint(c.mode)) << c.folder;
        }
    }
    EXPECT_EQ(modes.value("src/shared/f.txt"), "0o100644"); // the header's "0100644"
}

TEST(RyxTar, ExistingOutputIsTruncated)
{
    TempDir dir;
    dir.write(QStringLiteral("logs/a.txt"), "a");
    const QString out = dir.write(QStringLiteral("out.tar"), QByteArray(100000, 'x'));
    ASSERT_EQ(ryx_tar_directory(toBytes(dir.filePath(QStringLiteral("logs"))).constData(), toBytes(out).constData()), 1);
    // logs/, logs/a.txt with one content block, two end blocks.
    EXPECT_EQ(QFileInfo(out).size(), 5 * 512);
}

TEST(RyxTar, SingleFileSourceIsOneEntry)
{
    TempDir dir;
    const QString file = dir.write(QStringLiteral("some/where/report.txt"), "report");
    const QString out = tarPath(dir);
    ASSERT_EQ(ryx_tar_directory(toBytes(file).constData(), toBytes(out).constData()), 1);
    const QList<Entry> entries = parseArchive(dir.read(QStringLiteral("out.tar")));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QByteArray("report.txt"));
    EXPECT_EQ(entries[0].size, 6);
}

// Links (also one to the folder itself) and a FIFO are left out, never followed or read;
// the archive being written inside the folder is left out as well.
TEST(RyxTar, LinksSpecialFilesAndTheOutputAreSkipped)
{
    TempDir dir;
    dir.write(QStringLiteral("outside/secret.txt"), "secret");
    dir.write(QStringLiteral("src/kept.txt"), "kept");
    const QByteArray src = toBytes(dir.filePath(QStringLiteral("src")));
    ASSERT_EQ(symlink(toBytes(dir.filePath(QStringLiteral("outside"))).constData(), (src + "/out_link").constData()), 0);
    ASSERT_EQ(symlink("..", (src + "/loop").constData()), 0);
    ASSERT_EQ(mkfifo((src + "/fifo").constData(), 0600), 0);
    const QByteArray out = src + "/self.tar";
    LogCapture log;
    ASSERT_EQ(ryx_tar_directory(src.constData(), out.constData()), 1);
    QList<QByteArray> names;
    for (const Entry &e : parseArchive(dir.read(QStringLiteral("src/self.tar"))))
        names.append(e.name);
    EXPECT_EQ(names, (QList<QByteArray>{"src/", "src/kept.txt"}));
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_tar] Skipping \"src/fifo\": not a regular file or folder")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

// A single name component longer than the name field cannot be split: it goes whole into
// a pax header before the entry's ustar header, never cut.
TEST(RyxTar, NameThatCannotBeSplitGoesIntoAPaxHeader)
{
    TempDir dir;
    const QByteArray name = "src/" + QByteArray(120, 'n');
    dir.write(QString::fromLatin1(name), "x");
    const QString out = tarPath(dir);
    ASSERT_EQ(ryx_tar_directory(toBytes(dir.filePath(QStringLiteral("src"))).constData(), toBytes(out).constData()), 1);
    const QByteArray tar = dir.read(QStringLiteral("out.tar"));
    // src/, the pax header and its records, the file's header and content, two end blocks.
    EXPECT_EQ(tar.size(), 7 * 512);
    const QList<Entry> entries = parseArchive(tar);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].name, name);
    EXPECT_TRUE(entries[1].pax);
    EXPECT_EQ(tar.mid(512 + 156, 1), QByteArray("x"));
    EXPECT_EQ(QByteArray(tar.constData() + 1024), QByteArray("134 path=") + name + '\n');
    const auto gnu = runTool(QStringLiteral("tar"), {QStringLiteral("-tf"), out});
    EXPECT_EQ(gnu.exit_code, 0);
    EXPECT_EQ(gnu.out, "src/\n" + name + '\n');
}

TEST(RyxTar, MissingSourceOrUnwritableOutputFails)
{
    TempDir dir;
    LogCapture log;
    const QByteArray out = toBytes(tarPath(dir));
    EXPECT_EQ(ryx_tar_directory(toBytes(dir.filePath(QStringLiteral("none"))).constData(), out.constData()), 0);
    EXPECT_EQ(QFileInfo(tarPath(dir)).size(), 1024);
    EXPECT_EQ(ryx_tar_directory(toBytes(dir.path()).constData(), toBytes(dir.filePath(QStringLiteral("no/such/out.tar"))).constData()), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_tar] Failed to open output file")));
}

// The archive of src/ and src/a.txt (600 bytes) is 3072 bytes: two headers, two content
// blocks, two end blocks. A write refused at any point of it fails the whole run.
TEST(RyxTar, RefusedWriteAnywhereFails)
{
    TempDir dir;
    dir.write(QStringLiteral("src/a.txt"), pattern(600, 5));
    const QByteArray src = toBytes(dir.filePath(QStringLiteral("src")));
    const QByteArray out = toBytes(tarPath(dir));
    struct Row {
        rlim_t limit;
        int result;
    } rows[] = {{0, 0}, {512, 0}, {1024, 0}, {1536, 0}, {2048, 0}, {3071, 0}, {3072, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.limit);
        FileSizeLimit limit(r.limit);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(ryx_tar_directory(src.constData(), out.constData()), r.result);
    }
    EXPECT_EQ(QFileInfo(tarPath(dir)).size(), 3072);
    EXPECT_EQ(ryx_tar_directory(src.constData(), "/dev/full"), 0);
}

// A file or folder of the tree that the user may not read fails the run; the archive
// is still ended.
TEST(RyxTar, UnreadableEntryFailsForAnOrdinaryUser)
{
    TempDir dir;
    ASSERT_EQ(chmod(toBytes(dir.path()).constData(), 0777), 0);
    dir.write(QStringLiteral("file/ok.txt"), "ok");
    const QByteArray secret = toBytes(dir.write(QStringLiteral("file/secret.txt"), "secret"));
    ASSERT_EQ(chmod(secret.constData(), 0), 0);
    dir.write(QStringLiteral("folder/ok.txt"), "ok");
    const QByteArray closed = toBytes(dir.filePath(QStringLiteral("folder/closed")));
    ASSERT_EQ(mkdir(closed.constData(), 0), 0);
    LogCapture log;
    const std::string result = asOrdinaryUser([&] {
        std::string out;
        for (const char *tree : {"file", "folder"}) {
            const QByteArray src = toBytes(dir.filePath(QString::fromLatin1(tree)));
            const QByteArray tar = toBytes(dir.filePath(QStringLiteral("%1.tar").arg(QString::fromLatin1(tree))));
            out += std::to_string(ryx_tar_directory(src.constData(), tar.constData())) + " ";
        }
        return out;
    });
    EXPECT_EQ(result, "0 0 ");
    for (const QString &tree : {QStringLiteral("file"), QStringLiteral("folder")}) {
        SCOPED_TRACE(tree.toStdString());
        const QByteArray tar = dir.read(tree + QStringLiteral(".tar"));
        EXPECT_GE(tar.size(), 1536); // the folder's header and the end blocks at least
        EXPECT_EQ(tar.size() % 512, 0);
        EXPECT_EQ(tar.right(1024), QByteArray(1024, '\0'));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_tar] Failed to add file to tar")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_tar] Failed to add directory to tar")));
    ASSERT_EQ(chmod(closed.constData(), 0755), 0);
}

// A file that gives fewer bytes than its size said (here a sysfs file, which claims a
// page and holds a line) is padded so the archive stays readable, and the run fails.
TEST(RyxTar, FileShorterThanItsSizeFails)
{
    const char *source = "/sys/devices/system/cpu/online";
    struct stat st;
    if (stat(source, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 512)
        GTEST_SKIP() << source << " is not a sysfs file here";
    TempDir dir;
    LogCapture log;
    EXPECT_EQ(ryx_tar_directory(source, toBytes(tarPath(dir)).constData()), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_tar] Failed to add file to tar")));
    EXPECT_EQ(QFileInfo(tarPath(dir)).size(), 512 + ((st.st_size + 511) / 512) * 512 + 1024);
    const auto gnu = runTool(QStringLiteral("tar"), {QStringLiteral("-tf"), tarPath(dir)});
    EXPECT_EQ(gnu.exit_code, 0);
    EXPECT_EQ(gnu.out, "online\n");
}
