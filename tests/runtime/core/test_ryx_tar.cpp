// Tar writer: archives read back by GNU tar and Python's tarfile, header layout, refusals.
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

using ryx_test::LogCapture;
using ryx_test::runTool;
using ryx_test::TempDir;

namespace {

// One parsed header of an archive.
struct Entry {
    QByteArray name; // prefix "/" name
    char type;
    qint64 size;
    qint64 offset; // of the header
};

QList<Entry> parseArchive(const QByteArray &tar)
{
    QList<Entry> entries;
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
        entries.append(e);
        pos += 512 + (e.size + 511) / 512 * 512;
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

// The tree every reader must reproduce: nested folders, an empty folder and file,
// a 513-byte file, a file bigger than one copy chunk, and an entry name of 120 bytes.
struct SourceTree {
    TempDir dir;
    QString root = dir.filePath(QStringLiteral("src"));
    QString longName; // relative to dir, 120 bytes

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
    }
};

QString tarPath(const TempDir &dir)
{
    return dir.filePath(QStringLiteral("out.tar"));
}

} // namespace

TEST(RyxTar, ArchiveIsListedAndExtractedIdenticallyByGnuTarAndPython)
{
    SourceTree tree;
    const QString out = tarPath(tree.dir);
    ASSERT_EQ(ryx_tar_directory(toBytes(tree.root).constData(), toBytes(out).constData()), 1);

    QSet<QString> expected{QStringLiteral("src")};
    QDirIterator it(tree.root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        expected.insert(QDir(tree.dir.path()).relativeFilePath(it.next()));
    EXPECT_TRUE(expected.contains(tree.longName));

    const auto gnu = runTool(QStringLiteral("tar"), {QStringLiteral("-tf"), out});
    ASSERT_EQ(gnu.exit_code, 0) << gnu.err.constData();
    EXPECT_TRUE(gnu.err.isEmpty()) << gnu.err.constData();
    QSet<QString> gnuNames;
    for (const QByteArray &line : gnu.out.trimmed().split('\n'))
        gnuNames.insert(QString::fromUtf8(line.endsWith('/') ? line.chopped(1) : line));
    EXPECT_EQ(gnuNames, expected);

    const QString script = QStringLiteral("import sys, tarfile\n"
                                          "with tarfile.open(sys.argv[1]) as t:\n"
                                          "    for m in t.getmembers(): print(m.name)\n"
                                          "    t.extractall(sys.argv[2])\n");
    const QString pyDir = tree.dir.filePath(QStringLiteral("py"));
    const QString gnuDir = tree.dir.filePath(QStringLiteral("gnu"));
    QDir().mkpath(pyDir);
    QDir().mkpath(gnuDir);
    const auto py = runTool(ryx_test::python3(), {QStringLiteral("-c"), script, out, pyDir});
    ASSERT_EQ(py.exit_code, 0) << py.err.constData();
    QSet<QString> pyNames;
    for (const QByteArray &line : py.out.trimmed().split('\n'))
        pyNames.insert(QString::fromUtf8(line));
    EXPECT_EQ(pyNames, expected);

    ASSERT_EQ(runTool(QStringLiteral("tar"), {QStringLiteral("-xf"), out, QStringLiteral("-C"), gnuDir}).exit_code, 0);
    for (const QString &copy : {pyDir, gnuDir}) {
        const auto diff = runTool(QStringLiteral("diff"), {QStringLiteral("-r"), tree.root, copy + QStringLiteral("/src")});
        EXPECT_EQ(diff.exit_code, 0) << diff.out.constData();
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

    const QByteArray folder = tar.mid(0, 512);
    EXPECT_EQ(folder.mid(100, 8), QByteArray("0000777", 8));
    EXPECT_EQ(folder.mid(124, 2), QByteArray("0", 2));
    EXPECT_EQ(folder[156], '5');

    ASSERT_TRUE(byName.contains("src/empty.txt"));
    EXPECT_EQ(byName["src/empty.txt"].size, 0);
    ASSERT_TRUE(byName.contains(toBytes(tree.longName)));
    const QByteArray longHeader = tar.mid(int(byName[toBytes(tree.longName)].offset), 512);
    EXPECT_EQ(QByteArray(longHeader.constData() + 345), QByteArray("src/") + QByteArray(50, 'd'));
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

// A single name component longer than the name field cannot be split: the call fails
// instead of cutting it, and the archive written so far is still terminated.
TEST(RyxTar, NameThatCannotBeSplitFails)
{
    TempDir dir;
    dir.write(QStringLiteral("src/") + QString(120, QLatin1Char('n')), "x");
    const QString out = tarPath(dir);
    LogCapture log;
    EXPECT_EQ(ryx_tar_directory(toBytes(dir.filePath(QStringLiteral("src"))).constData(), toBytes(out).constData()), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_tar] Failed to add file to tar")));
    const QByteArray tar = dir.read(QStringLiteral("out.tar"));
    EXPECT_EQ(tar.size(), 3 * 512);
    EXPECT_EQ(parseArchive(tar).size(), 1);
    EXPECT_EQ(runTool(QStringLiteral("tar"), {QStringLiteral("-tf"), out}).exit_code, 0);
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
