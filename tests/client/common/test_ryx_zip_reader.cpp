// Zip reader: archives made by Info-ZIP and Python extracted identically, crafted archives
// refused without writing outside the destination, sizes, CRC-32, modes and limits.
#include "RyxPackZip.h"
#include "RyxUnpackZip.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "client_test_util.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <zlib.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace RyxZip;
using ryx_test::LogCapture;
using ryx_test::TempDir;
using zip_test::run;
using zip_test::zipTool;

namespace {

uint modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode) : 0;
}

// Every path below root (links not followed), relative, sorted.
QStringList listTree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

struct ZipReader : testing::Test {
    TempDir dir;
    // The destination sits deep inside the temporary folder, so that any escape lands in it.
    QString dest() const { return dir.filePath(QStringLiteral("a/b/c/dest")); }
    void SetUp() override { QDir().mkpath(dest()); }

    QString craft(const QString &kind) const
    {
        const QString path = dir.filePath(kind + QStringLiteral(".zip"));
        const auto r = zipTool({QStringLiteral("make"), kind, path});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return path;
    }
    // Everything in the temporary folder outside the destination.
    QStringList outside() const
    {
        QStringList all = listTree(dir.path());
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](const QString &p) { return p.startsWith(QStringLiteral("a/b/c/dest")); }),
                  all.end());
        return all;
    }
    // Extracting the archive fails with the warning and writes nothing, in the destination
    // or beside it. The destination is emptied for the next case.
    void expectRefused(const QString &archive, const char *kind, const char *warning) const
    {
        const QStringList before = outside();
        LogCapture log;
        EXPECT_FALSE(fileDecompression(archive, dest())) << kind;
        EXPECT_GE(log.indexOf(QLatin1String(warning)), 0) << kind << "\n" << log.lines().join('\n').toStdString();
        EXPECT_EQ(outside(), before) << kind;
        EXPECT_EQ(listTree(dest()), QStringList()) << kind;
        EXPECT_TRUE(QDir(dest()).removeRecursively());
        QDir().mkpath(dest());
    }
    QString diff(const QString &a, const QString &b, bool noDereference) const
    {
        QStringList args{QStringLiteral("-r")};
        if (noDereference)
            args << QStringLiteral("--no-dereference");
        const auto r = run(QStringLiteral("diff"), args << a << b);
        return QString::fromUtf8(r.out + r.err) + (r.exitCode == 0 ? QString() : QStringLiteral("(differs)"));
    }
};

// A tree with what real archives hold: dot files, nested folders, an empty folder, an
// executable, UTF-8 names, a larger text and, when asked, a symbolic link.
void makeTree(const TempDir &dir, const QString &root, bool withLinkAndEmptyFolder)
{
    QByteArray log;
    for (int i = 0; log.size() < 400000; i++)
        log += "[INF] [net] line " + QByteArray::number(i) + " of the log\n";
    dir.write(root + QStringLiteral("/.hidden"), "hidden\n");
    dir.write(root + QStringLiteral("/.config/app/settings.ini"), "[a]\nb=1\n");
    dir.write(root + QStringLiteral("/sub/deep/er/file.txt"), "deep\n");
    dir.write(root + QStringLiteral("/caf\u00e9/\u00fcber.txt"), "utf-8\n");
    dir.write(root + QStringLiteral("/big.log"), log);
    dir.write(root + QStringLiteral("/empty"), QByteArray());
    const QString tool = dir.write(root + QStringLiteral("/tool.sh"), "#!/bin/sh\necho hi\n");
    QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    if (withLinkAndEmptyFolder) {
        QDir().mkpath(dir.filePath(root + QStringLiteral("/emptydir")));
        QFile::link(QStringLiteral("sub/deep/er/file.txt"), dir.filePath(root + QStringLiteral("/link")));
    }
}

// Every path below root with its kind, mode and, for a link, its target.
QStringList listModes(const QString &root)
{
    QStringList out;
    for (const QString &path : listTree(root)) {
        const QString full = root + QLatin1Char('/') + path;
        const uint mode = modeOf(full);
        char target[256] = {0};
        if (S_ISLNK(mode) && ::readlink(QFile::encodeName(full).constData(), target, sizeof(target) - 1) < 0)
            target[0] = '?';
        out << QStringLiteral("%1 %2 %3").arg(path).arg(mode, 0, 8).arg(QFile::decodeName(target));
    }
    return out;
}

// The form of a streaming writer that sets the data descriptor flag in the local header
// only: central flags 0, local CRC-32 and sizes zero, a signed descriptor after the data.
QByteArray localOnlyDescriptorArchive(const QByteArray &plain)
{
    QByteArray data;
    EXPECT_EQ(RyxZip::deflate(plain, &data), 0);
    const uint crc = uint(crc32_z(0, reinterpret_cast<const Bytef *>(plain.constData()), size_t(plain.size())));
    const QByteArray name("streamed.txt");
    const auto le = [](uint value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; i++)
            out += char((value >> (8 * i)) & 0xFF);
        return out;
    };
    const QByteArray dosTime = le(0x00210000, 4); // 1980-01-01 00:00
    const QByteArray sizes = le(crc, 4) + le(uint(data.size()), 4) + le(uint(plain.size()), 4);
    const QByteArray local = le(0x04034B50, 4) + le(20, 2) + le(0x0008, 2) + le(8, 2) + dosTime + QByteArray(12, '\0')
                             + le(uint(name.size()), 2) + le(0, 2) + name + data + le(0x08074B50, 4) + sizes;
    const QByteArray central = le(0x02014B50, 4) + le(0x0314, 2) + le(20, 2) + le(0, 2) + le(8, 2) + dosTime + sizes
                               + le(uint(name.size()), 2) + QByteArray(8, '\0') + le(0100644u << 16, 4) + le(0, 4)
                               + name;
    return local + central + le(0x06054B50, 4) + QByteArray(4, '\0') + le(1, 2) + le(1, 2)
           + le(uint(central.size()), 4) + le(uint(local.size()), 4) + le(0, 2);
}

} // namespace

// Archives as real writers make them, each by the command given, extract to the same tree,
// names, modes and links as Info-ZIP's unzip extracts them.
TEST_F(ZipReader, RealWritersArchivesExtractAsUnzipDoes)
{
    makeTree(dir, QStringLiteral("tree"), true);
    const QString src = dir.filePath(QStringLiteral("tree"));
    struct Case {
        const char *name;
        const char *command; // run by sh in the tree; writes "$OUT"
        const char *warning = nullptr; // the one warning the archive gives, when it gives one
    };
    const Case cases[] = {
        {"infozip-files", "zip -q -r -y \"$OUT\" ."},
        {"infozip-to-pipe", "zip -q -r - . | cat > \"$OUT\""},
        {"infozip-from-pipe", "zip -q -r -y \"$OUT\" . && cat big.log | zip -q -fz- \"$OUT\" -"},
        {"infozip-deleted", "zip -q -r -y \"$OUT\" . && zip -q -d \"$OUT\" sub/deep/er/file.txt .hidden"},
        {"infozip-filesync", "zip -q -r -y \"$OUT\" . && printf x | zip -q -fz- \"$OUT\" - && zip -q -r -y -FS \"$OUT\" ."},
        {"python-empty", "\"$PY\" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], \"w\").close()' \"$OUT\""},
        {"python-unseekable",
         "\"$PY\" -c 'import sys, zipfile\n"
         "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
         "    [z.write(n) for n in sys.argv[1:]]' big.log empty tool.sh sub/deep/er/file.txt | cat > \"$OUT\""},
        {"python-zip64",
         "\"$PY\" -c 'import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
         "    with z.open(\"big.log\", \"w\", force_zip64=True) as f: f.write(open(\"big.log\", \"rb\").read())\n"
         "    z.write(\"tool.sh\")' \"$OUT\""},
        {"bsdtar-files", "bsdtar --format zip -cf \"$OUT\" ."},
        // Padded with zeros to its block size after the end record.
        {"bsdtar-to-pipe", "bsdtar --format zip -cf - . | cat > \"$OUT\"", "[WRN] [] RyxZip: failed to parse zip file."},
        {"7zip", "7z a -tzip -snl -bd -bso0 \"$OUT\" ."},
        {"java-form", "\"$PY\" \"$ZIP_TOOL\" make java-form \"$OUT\""},
        {"streaming-writer", nullptr},
    };
    for (const Case &c : cases) {
        const QString archive = dir.filePath(QLatin1String(c.name) + QStringLiteral(".zip"));
        if (c.command) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("OUT"), archive);
            env.insert(QStringLiteral("PY"), QStringLiteral(RYX_PYTHON3));
            env.insert(QStringLiteral("ZIP_TOOL"), QStringLiteral(RYX_ZIP_TOOL));
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            const auto made = run(QStringLiteral("sh"), {QStringLiteral("-c"), QLatin1String(c.command)}, env, src);
            ASSERT_EQ(made.exitCode, 0) << c.name << made.err.constData();
        } else {
            dir.write(QLatin1String(c.name) + QStringLiteral(".zip"),
                      localOnlyDescriptorArchive(QByteArray("streamed contents\n").repeated(20)));
        }
        const QString ours = dir.filePath(QStringLiteral("ours-%1").arg(QLatin1String(c.name)));
        const QString theirs = dir.filePath(QStringLiteral("unzip-%1").arg(QLatin1String(c.name)));
        QDir().mkpath(theirs);
        LogCapture log;
        EXPECT_TRUE(fileDecompression(archive, ours)) << c.name << "\n" << log.lines().join('\n').toStdString();
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).join('\n').toStdString(), c.warning ? c.warning : "") << c.name;
        QProcessEnvironment utf8 = QProcessEnvironment::systemEnvironment();
        utf8.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        const auto unzip =
            run(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), theirs}, utf8);
        EXPECT_TRUE(unzip.exitCode == 0 || (unzip.exitCode == 1 && unzip.err.contains("zipfile is empty")))
            << c.name << " " << unzip.exitCode << unzip.out.constData() << unzip.err.constData();
        EXPECT_EQ(listModes(ours).join('\n').toStdString(), listModes(theirs).join('\n').toStdString()) << c.name;
        EXPECT_EQ(diff(theirs, ours, true).toStdString(), "") << c.name;
    }
}

TEST_F(ZipReader, InfoZipArchivesExtractIdentically)
{
    makeTree(dir, QStringLiteral("full"), true);
    makeTree(dir, QStringLiteral("plain"), false);
    struct Case {
        const char *name;
        QStringList options;
        const char *tree;
        bool keepLinks;
        bool piped = false; // written to a pipe: data descriptors, no CRC-32 in the local headers
    };
    const Case cases[] = {
        {"r", {QStringLiteral("-r")}, "full", false},
        {"D", {QStringLiteral("-r"), QStringLiteral("-D")}, "plain", false},
        {"y", {QStringLiteral("-r"), QStringLiteral("-y")}, "full", true},
        {"0", {QStringLiteral("-r"), QStringLiteral("-0")}, "full", false},
        {"z", {QStringLiteral("-r"), QStringLiteral("-z")}, "full", false},
        {"pipe", {QStringLiteral("-r")}, "full", false, true},
    };
    for (const Case &c : cases) {
        const QString archive = dir.filePath(QStringLiteral("infozip-%1.zip").arg(QLatin1String(c.name)));
        const QString src = dir.filePath(QLatin1String(c.tree));
        QProcess zip;
        zip.setWorkingDirectory(src);
        zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q")} + c.options
                                             << (c.piped ? QStringLiteral("-") : archive) << QStringLiteral("."));
        zip.write("an archive comment\n.\n");
        zip.closeWriteChannel();
        ASSERT_TRUE(zip.waitForFinished(60000));
        ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().constData();
        if (c.piped)
            dir.write(QStringLiteral("infozip-%1.zip").arg(QLatin1String(c.name)), zip.readAllStandardOutput());

        const QString out = dir.filePath(QStringLiteral("out-%1").arg(QLatin1String(c.name)));
        ASSERT_TRUE(fileDecompression(archive, out)) << c.name;
        EXPECT_EQ(diff(src, out, c.keepLinks), QString()) << c.name;
        EXPECT_EQ(modeOf(out + QStringLiteral("/tool.sh")) & 0777, 0755u) << c.name;
        if (c.keepLinks) {
            EXPECT_EQ(QFileInfo(out + QStringLiteral("/link")).symLinkTarget(),
                      QFileInfo(out + QStringLiteral("/sub/deep/er/file.txt")).absoluteFilePath());
        }
    }
}

TEST_F(ZipReader, PythonArchivesExtractIdentically)
{
    makeTree(dir, QStringLiteral("plain"), false);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZIP_TOOL_SRC"), dir.filePath(QStringLiteral("plain")));
    for (const QString &kind :
         {QStringLiteral("python-stored"), QStringLiteral("python-deflated"), QStringLiteral("python-streamed")}) {
        const QString archive = dir.filePath(kind + QStringLiteral(".zip"));
        ASSERT_EQ(zipTool({QStringLiteral("make"), kind, archive}, env).exitCode, 0);
        const QString out = dir.filePath(QStringLiteral("out-") + kind);
        ASSERT_TRUE(fileDecompression(archive, out)) << kind.toStdString();
        EXPECT_EQ(diff(dir.filePath(QStringLiteral("plain")), out, false), QString()) << kind.toStdString();
    }
}

TEST_F(ZipReader, OurArchiveReadsBack)
{
    QBuffer buffer;
    {
        PackZip zip(&buffer);
        zip.addFile(QStringLiteral("a.txt"), QByteArray(5000, 'a'));
        zip.addDirectory(QStringLiteral("d"));
        zip.setCompressionPolicy(NeverCompress);
        zip.addFile(QStringLiteral("d/b.txt"), QByteArrayLiteral("bee"));
    }
    UnpackZip reader(&buffer);
    ASSERT_EQ(reader.count(), 3);
    EXPECT_EQ(reader.fileData(QStringLiteral("a.txt")), QByteArray(5000, 'a'));
    EXPECT_EQ(reader.fileData(QStringLiteral("d/b.txt")), QByteArrayLiteral("bee"));
    const ZipFileInfo a = reader.entryInfoAt(0);
    EXPECT_TRUE(a.isFile);
    EXPECT_FALSE(a.isDir || a.isSymLink);
    EXPECT_EQ(a.permissions, QFile::ReadOwner | QFile::ReadUser | QFile::WriteOwner | QFile::WriteUser);
    EXPECT_EQ(a.size, 5000);
    EXPECT_LE(qAbs(a.lastModified.secsTo(QDateTime::currentDateTime())), 4);
    const ZipFileInfo d = reader.entryInfoAt(1);
    EXPECT_TRUE(d.isDir);
    EXPECT_EQ(d.filePath, QStringLiteral("d"));
}

TEST_F(ZipReader, NotAZipFileGivesAnEmptyIndex)
{
    LogCapture log;
    const QString path = dir.write(QStringLiteral("x.zip"), QByteArrayLiteral("this is plain text, not an archive"));
    UnpackZip reader(path, QIODevice::ReadOnly);
    EXPECT_EQ(reader.status(), NoError);
    EXPECT_EQ(reader.count(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [] RyxZip: not a zip file!")));
    EXPECT_FALSE(reader.extractAll(dest()));
    EXPECT_FALSE(fileDecompression(dir.filePath(QStringLiteral("missing.zip")), dest()));
}

TEST_F(ZipReader, ArchiveCommentAndItsLength)
{
    QBuffer buffer;
    {
        PackZip zip(&buffer);
        zip.addFile(QStringLiteral("a"), QByteArrayLiteral("a"));
    }
    QByteArray bytes = buffer.data();
    bytes[bytes.size() - 2] = 10; // comment length
    bytes += QByteArrayLiteral("0123456789");
    {
        LogCapture log;
        QBuffer in(&bytes);
        UnpackZip reader(&in);
        EXPECT_EQ(reader.count(), 1);
        EXPECT_EQ(log.lines(QStringLiteral("WRN")), QStringList());
        EXPECT_EQ(reader.fileData(QStringLiteral("a")), QByteArrayLiteral("a"));
    }
    bytes[bytes.size() - 12] = 12; // says 12, only 10 follow
    {
        LogCapture log;
        QBuffer in(&bytes);
        UnpackZip reader(&in);
        EXPECT_EQ(reader.count(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [] RyxZip: failed to parse zip file.")));
    }
}

TEST_F(ZipReader, EntryPathsAreCleaned)
{
    QBuffer buffer;
    {
        PackZip zip(&buffer);
        zip.addFile(QStringLiteral("./dir/a.txt/"), QByteArrayLiteral("a"));
        zip.addFile(QStringLiteral(".config/x"), QByteArrayLiteral("x"));
        zip.addFile(QStringLiteral("_abs/y"), QByteArrayLiteral("y"));
        zip.addFile(QStringLiteral("././z"), QByteArrayLiteral("z"));
    }
    // Our writer stores no name that starts with "/": it goes in by hand, in both headers.
    buffer.setData(QByteArray(buffer.data()).replace("_abs/y", "/abs/y"));
    UnpackZip reader(&buffer);
    EXPECT_EQ(reader.entryInfoAt(0).filePath, QStringLiteral("dir/a.txt"));
    EXPECT_EQ(reader.entryInfoAt(1).filePath, QStringLiteral(".config/x"));
    EXPECT_EQ(reader.entryInfoAt(2).filePath, QStringLiteral("abs/y"));
    EXPECT_EQ(reader.entryInfoAt(3).filePath, QStringLiteral("z"));
}

TEST_F(ZipReader, OutOfRangeAndMissingNames)
{
    QBuffer buffer;
    {
        PackZip zip(&buffer);
        zip.addFile(QStringLiteral("a"), QByteArrayLiteral("a"));
    }
    LogCapture log;
    UnpackZip reader(&buffer);
    for (int index : {-1, reader.count()}) {
        const ZipFileInfo info = reader.entryInfoAt(index);
        EXPECT_TRUE(info.filePath.isEmpty());
        EXPECT_FALSE(info.isDir || info.isFile || info.isSymLink);
        EXPECT_EQ(info.permissions, QFile::Permissions());
        EXPECT_EQ(info.crc, 0u);
        EXPECT_EQ(info.size, 0);
        EXPECT_FALSE(info.lastModified.isValid());
    }
    EXPECT_TRUE(reader.fileData(QStringLiteral("b")).isEmpty());
    EXPECT_EQ(log.lines(QStringLiteral("WRN")), QStringList());
}

// Crafted archives: each is refused, nothing is written outside the destination, and the
// entry that failed leaves no file. Whatever refuses an entry short of its data (paths,
// method, version, ZIP64, local header) is found before the first file is written, also
// when good entries come first.
TEST_F(ZipReader, CraftedArchivesAreRefused)
{
    struct Case {
        const char *kind;
        const char *warning;
        bool dataRefused; // entryData of the last entry is refused too
    };
    const Case cases[] = {
        {"dotdot", "climbs out of the destination", false},
        {"inner-dotdot", "climbs out of the destination", false},
        // A link and an entry below it clash before the link is read.
        {"symlink-escape", "entries clash", false},
        {"symlink-dotdot", "entries clash", false},
        {"symlink-escape-alone", "symbolic link leads out of the destination", false},
        {"symlink-dotdot-alone", "symbolic link leads out of the destination", false},
        {"bad-crc", "RyxZip: CRC-32 mismatch", true},
        {"bomb", "inflates past its declared size", true},
        {"huge-claim", "exceeds the limit", true},
        {"short-claim", "inflates past its declared size", true},
        {"stored-sizes-differ", "stored entry whose sizes differ", true},
        {"bad-local-signature", "invalid local header signature", true},
        {"bzip2", "implementationis needed to extract the data", true},
        {"zip64", "RyxZip: ZIP64 entries are not supported", true},
        // The local ZIP64 block's uncompressed size differs, its compressed size agrees.
        {"zip64-size", "RyxZip: ZIP64 entries are not supported", true},
        {"late-bzip2", "implementationis needed to extract the data", true},
        {"late-zip64", "RyxZip: ZIP64 entries are not supported", true},
        {"late-version", "version 63 implementationis needed to extract the data", true},
        // Local headers that tell other readers another story than the directory tells us.
        {"local-name", "local header disagrees with the central directory (name)", true},
        {"local-folder-name", "local header disagrees with the central directory (name)", true},
        {"local-method", "local header disagrees with the central directory (compression method)", true},
        {"local-size", "local header disagrees with the central directory (CRC-32 or sizes)", true},
        // A folder whose local ZIP64 sizes make a streaming reader skip the next entry.
        {"zip64-folder", "RyxZip: ZIP64 entries are not supported", false},
        // The local header alone announces a data descriptor, with sizes of its own.
        {"descriptor-flag", "local header disagrees with the central directory (data descriptor flag)", true},
        // A name from a Unicode path field that climbs out; one the local header gives otherwise.
        {"unicode-dotdot", "climbs out of the destination", false},
        {"unicode-local-differs", "local header disagrees with the central directory (name)", true},
    };
    for (const Case &c : cases) {
        const QString archive = craft(QLatin1String(c.kind));
        expectRefused(archive, c.kind, c.warning);
        UnpackZip reader(archive, QIODevice::ReadOnly);
        ASSERT_GT(reader.count(), 0) << c.kind;
        EXPECT_EQ(reader.entryData(reader.count() - 1).isEmpty(), c.dataRefused) << c.kind;
    }
}

TEST_F(ZipReader, AbsoluteNameLandsInsideTheDestination)
{
    ASSERT_TRUE(fileDecompression(craft(QStringLiteral("absolute")), dest()));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/abs")), QByteArrayLiteral("absolute"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs")));
}

TEST_F(ZipReader, RelativeLinkInsideIsCreated)
{
    const QString archive = craft(QStringLiteral("symlink-inside"));
    ASSERT_TRUE(fileDecompression(archive, dest()));
    EXPECT_EQ(QFile::symLinkTarget(dest() + QStringLiteral("/link")), dest() + QStringLiteral("/sub/keep.txt"));
    ASSERT_TRUE(fileDecompression(archive, dest())) << "extracting again replaces the link";
    EXPECT_EQ(QFile::symLinkTarget(dest() + QStringLiteral("/link")), dest() + QStringLiteral("/sub/keep.txt"));
}

TEST_F(ZipReader, ExistingLinkOutOfTheDestinationIsNotFollowed)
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

TEST_F(ZipReader, EntriesAreExtractedByIndex)
{
    ASSERT_TRUE(fileDecompression(craft(QStringLiteral("duplicates")), dest()));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/.config/x")), QByteArrayLiteral("dot config\n"));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/a")), QByteArrayLiteral("dot slash a\n"));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/dup")), QByteArrayLiteral("second\n"));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/caf\u00e9/\u00fc.txt")), QByteArrayLiteral("utf-8 name\n"));
}

TEST_F(ZipReader, ModesOfFilesAndFolders)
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

TEST_F(ZipReader, TruncatedArchivesAreRefused)
{
    const QString archive = dir.filePath(QStringLiteral("whole.zip"));
    {
        PackZip zip(archive, QIODevice::WriteOnly);
        zip.addFile(QStringLiteral("one.txt"), QByteArray(3000, '1'));
        zip.addDirectory(QStringLiteral("two"));
        zip.addFile(QStringLiteral("two/three.txt"), QByteArrayLiteral("three"));
    }
    const QByteArray whole = dir.read(QStringLiteral("whole.zip"));
    for (int cut = 0; cut < whole.size(); cut += 7) {
        QByteArray part = whole.left(cut);
        QBuffer in(&part);
        UnpackZip reader(&in);
        EXPECT_FALSE(reader.extractAll(dest())) << cut;
        EXPECT_LT(reader.count(), 3) << cut;
    }
    EXPECT_EQ(outside().filter(QStringLiteral("three")), QStringList());
}

TEST_F(ZipReader, SizeLimitsAreSettable)
{
    QBuffer buffer;
    {
        PackZip zip(&buffer);
        zip.addFile(QStringLiteral("a"), QByteArray(1000, 'a'));
        zip.addFile(QStringLiteral("b"), QByteArray(1000, 'b'));
    }
    UnpackZip reader(&buffer);
    EXPECT_EQ(reader.entrySizeLimit(), qint64(1) << 30);
    EXPECT_EQ(reader.archiveSizeLimit(), qint64(4) << 30);
    reader.setEntrySizeLimit(999);
    LogCapture log;
    EXPECT_TRUE(reader.fileData(QStringLiteral("a")).isEmpty());
    EXPECT_GE(log.indexOf(QStringLiteral("exceeds the limit of 999 bytes")), 0);
    reader.setEntrySizeLimit(1000);
    EXPECT_EQ(reader.fileData(QStringLiteral("a")).size(), 1000);
    reader.setArchiveSizeLimit(1999);
    EXPECT_FALSE(reader.extractAll(dest()));
    EXPECT_EQ(listTree(dest()), QStringList());
    reader.setArchiveSizeLimit(2000);
    EXPECT_TRUE(reader.extractAll(dest()));
}

TEST_F(ZipReader, ExtractionMemoryIsBoundedByTheChunk)
{
    const QString archive = craft(QStringLiteral("zeros"));
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    ASSERT_TRUE(fileDecompression(archive, dest()));
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(QFileInfo(dest() + QStringLiteral("/zeros.bin")).size(), 100 * 1024 * 1024);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024); // kB: far below the 100 MiB entry
}

// Archives whose index does not add up are refused whole: nothing read, nothing written.
TEST_F(ZipReader, IndexThatDoesNotAddUpIsRefused)
{
    struct Case {
        const char *kind;
        const char *warning;
    };
    const Case cases[] = {
        {"zip64-end", "RyxZip: ZIP64 archives are not supported"},           // ZIP64 end records, as Python writes them
        {"short-count", "does not end where the end record says"},           // a count that wrapped or was cut
        {"overlap", "entries overlap in the archive"},                       // two entries, one local header
        {"local-extra-overlap", "entries overlap in the archive"},           // data moved on by a local extra
        {"into-directory", "entry data runs into the central directory"},   // a size past the data's end
        // A local entry the directory does not name, which a streaming reader extracts.
        {"hidden-entry", "bytes that no entry accounts for"},
        {"hidden-entry-first", "bytes that no entry accounts for"},
        {"hidden-entry-last", "bytes that no entry accounts for"},
    };
    for (const Case &c : cases) {
        const QString archive = craft(QLatin1String(c.kind));
        LogCapture log;
        EXPECT_FALSE(fileDecompression(archive, dest())) << c.kind;
        EXPECT_GE(log.indexOf(QLatin1String(c.warning)), 0) << c.kind << "\n" << log.lines().join('\n').toStdString();
        EXPECT_EQ(listTree(dest()), QStringList()) << c.kind;
        UnpackZip reader(archive, QIODevice::ReadOnly);
        EXPECT_EQ(reader.count(), 0) << c.kind;
    }
}

// Info-ZIP's unzip finds the same overlaps, and reads as we do the archive whose local extra
// field (64 bytes, none in the directory) moves the data without overlap, and the one whose
// data descriptor has no signature and a CRC-32 equal to the signature.
TEST_F(ZipReader, OverlapsAreThoseUnzipFinds)
{
    struct Case {
        const char *kind;
        bool overlapped;
    };
    const Case cases[] = {{"overlap", true},
                          {"local-extra-overlap", true},
                          {"local-extra", false},
                          {"descriptor-crc-signature", false}};
    for (const Case &c : cases) {
        const QString archive = craft(QLatin1String(c.kind));
        const auto unzip = run(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
        EXPECT_EQ(unzip.out.contains("overlapped components"), c.overlapped) << c.kind << unzip.out.constData();
        EXPECT_EQ(unzip.exitCode == 0, !c.overlapped) << c.kind;
        EXPECT_EQ(fileDecompression(archive, dest()), !c.overlapped) << c.kind;
        if (!c.overlapped) {
            EXPECT_EQ(zipTool({QStringLiteral("check"), archive, dest()}).exitCode, 0) << c.kind;
        }
    }
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/a.txt")), QByteArrayLiteral("first entry\n"));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/b.txt")), QByteArray("second entry\n").repeated(4));
}

// A failing entry leaves the file of the same name that was there before untouched, and
// no temporary beside it.
TEST_F(ZipReader, FailedEntryKeepsTheOldFile)
{
    dir.write(QStringLiteral("a/b/c/dest/a.txt"), "the user's own file\n");
    EXPECT_FALSE(fileDecompression(craft(QStringLiteral("bad-crc")), dest()));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/a.txt")), QByteArrayLiteral("the user's own file\n"));
    EXPECT_EQ(listTree(dest()), QStringList{QStringLiteral("a.txt")});
}

// On a disk that fills up while an entry is written, stored or deflated, the extraction
// fails and the file of the same name that was there before stays whole, with no temporary
// beside it. The disk is a 64 KiB tmpfs in a mount namespace of the test's own.
TEST_F(ZipReader, FullDiskFailsAndKeepsTheOldFile)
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
        EXPECT_GE(log.indexOf(QStringLiteral("cannot extract")), 0) << policy;
        EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/a.txt")), old) << policy;
        EXPECT_EQ(listTree(dest()), QStringList{QStringLiteral("a.txt")}) << policy;
    }
    EXPECT_EQ(::umount(QFile::encodeName(dest()).constData()), 0) << std::strerror(errno);
}

// Folder entries readable by someone can be entered by them, also when the archive (as
// ours did) stored them without execute bits.
TEST_F(ZipReader, ReadableFoldersGetTheirExecuteBits)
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
TEST_F(ZipReader, ModesFromTheArchiveKeepToTheUmask)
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

// Names stored without the UTF-8 flag are code page 437: described, looked up and
// extracted under the names Python's zipfile reads.
TEST_F(ZipReader, NamesWithoutTheUtf8FlagAreCodePage437)
{
    const QString archive = craft(QStringLiteral("cp437"));
    const QJsonArray python = zip_test::pythonInfo(archive).value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(python.size(), 2);
    UnpackZip reader(archive, QIODevice::ReadOnly);
    ASSERT_EQ(reader.count(), 2);
    ASSERT_TRUE(fileDecompression(archive, dest()));
    for (int i = 0; i < 2; i++) {
        const QString name = python.at(i).toObject().value(QStringLiteral("name")).toString();
        EXPECT_EQ(reader.entryInfoAt(i).filePath, name);
        const QByteArray data = reader.fileData(name);
        EXPECT_FALSE(data.isEmpty()) << qPrintable(name);
        EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/") + name), data) << qPrintable(name);
    }
    EXPECT_EQ(python.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("caf\u00e9/\u00fcber.txt"));
    EXPECT_EQ(listTree(dest()), (QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("caf\u00e9/\u00fcber.txt"),
                                             QStringLiteral("\u00df\u00a3\u2591.txt")}));
}

// Archives whose entries a streaming reader (bsdtar from a pipe) walks otherwise than the
// directory says: data that ends before its compressed size, folders with data, stored data
// holding a descriptor of its own, a descriptor that differs from the directory. Each is
// refused before anything is written, also after a good first entry.
TEST_F(ZipReader, EntriesAStreamingReaderSeesApartAreRefused)
{
    struct Case {
        const char *kind;
        const char *warning;
        bool bsdtarFindsHidden; // bsdtar reading the archive from a pipe writes hidden.txt
    };
    const Case cases[] = {
        {"early-end", "the deflate stream ends before the entry's compressed size", true},
        {"early-end-descriptor", "the deflate stream ends before the entry's compressed size", false},
        {"folder-stored-data", "folder entry holds data", false},
        {"folder-empty-stream-spans", "the deflate stream ends before the entry's compressed size", true},
        {"folder-stream-bytes", "inflates past its declared size", false},
        {"stored-descriptor-inside", "holds a data descriptor that ends it early", true},
        // The refused entry is the first file: alone, after a folder entry, in a subfolder.
        {"stored-descriptor-inside-after-folder", "holds a data descriptor that ends it early", true},
        {"stored-descriptor-inside-in-folder", "holds a data descriptor that ends it early", true},
        {"early-end-alone", "the deflate stream ends before the entry's compressed size", true},
        {"early-end-after-folder", "the deflate stream ends before the entry's compressed size", true},
        {"early-end-in-folder", "the deflate stream ends before the entry's compressed size", true},
        {"descriptor-12-differs", "the data descriptor disagrees with the central directory", false},
    };
    for (const Case &c : cases) {
        const QString archive = craft(QLatin1String(c.kind));
        const QString streamed = dir.filePath(QStringLiteral("bsdtar-%1").arg(QLatin1String(c.kind)));
        QDir().mkpath(streamed);
        run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\" | bsdtar -xf - -C \"$1\""), archive,
                                   streamed});
        EXPECT_EQ(QFileInfo::exists(streamed + QStringLiteral("/hidden.txt")), c.bsdtarFindsHidden) << c.kind;
        expectRefused(archive, c.kind, c.warning);
    }
}

// Stored data before a data descriptor holding a signed descriptor whose CRC-32 is that of
// the bytes before it, wherever it lies: at the start, across the end of the first 64 KiB
// read, right after a "P" byte, in the data's last 4 bytes (its CRC-32 field is then the real
// descriptor's signature); in the first file and in a later one. bsdtar reading from a pipe
// ends the entry there where unzip reads it whole; each archive is refused before anything
// is written.
TEST_F(ZipReader, StoredDataHoldingADescriptorIsRefusedWhereverItLies)
{
    QStringList wheres{QStringLiteral("0")};
    for (int at = 65536 - 7; at <= 65536; at++)
        wheres << QString::number(at);
    wheres << QStringLiteral("after-p") << QStringLiteral("end");
    for (const QString &where : qAsConst(wheres)) {
        for (const QString &layout : {QStringLiteral("-alone"), QString()}) {
            const QString kind = QStringLiteral("stored-descriptor-at-") + where + layout;
            const std::string name = kind.toStdString();
            const QString archive = craft(kind);
            const auto unzip = run(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, QStringLiteral("a.txt")});
            ASSERT_EQ(unzip.exitCode, 0) << name;
            const QString streamed = dir.filePath(QStringLiteral("bsdtar-") + kind);
            QDir().mkpath(streamed);
            run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\" | bsdtar -xf - -C \"$1\""),
                                       archive, streamed});
            QFile bsdtarFile(streamed + QStringLiteral("/a.txt"));
            ASSERT_TRUE(bsdtarFile.open(QIODevice::ReadOnly)) << name;
            EXPECT_LT(bsdtarFile.size(), unzip.out.size()) << name;
            expectRefused(archive, name.c_str(), "holds a data descriptor that ends it early");
        }
    }
}

namespace {

// A file that counts the bytes read from it.
class CountingFile : public QFile
{
public:
    using QFile::QFile;
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QFile::readData(data, maxSize);
        bytesRead += std::max<qint64>(n, 0);
        return n;
    }
};

} // namespace

// Every entry is read once on extraction, checked as it is written: stored entries before a
// data descriptor (the "store" form of every streaming writer), one or two, and a deflated one.
TEST_F(ZipReader, EntriesAreReadOnceOnExtraction)
{
    // 4 MiB of data in all: one file, or two of 2 MiB.
    const QString deflated = dir.filePath(QStringLiteral("deflated.zip"));
    {
        PackZip zip(deflated, QIODevice::WriteOnly);
        zip.addFile(QStringLiteral("random.bin"), zip_test::randomBytes(4 << 20));
    }
    const QString archives[] = {craft(QStringLiteral("streamed-stored-one")), craft(QStringLiteral("streamed-stored-two")),
                                deflated};
    constexpr qint64 kData = 4 << 20;
    constexpr qint64 kIndexAndHeaders = 256 << 10; // end record search, directory, local headers
    for (const QString &archive : archives) {
        const std::string name = archive.toStdString();
        CountingFile file(archive);
        UnpackZip reader(&file);
        LogCapture log;
        ASSERT_TRUE(reader.extractAll(dest())) << name << "\n" << log.lines().join('\n').toStdString();
        EXPECT_LE(file.bytesRead, QFileInfo(archive).size() + kIndexAndHeaders) << name;
        EXPECT_GE(file.bytesRead, kData * 99 / 100) << name;
        EXPECT_EQ(zipTool({QStringLiteral("check"), archive, dest()}).exitCode, 0) << name;
        EXPECT_TRUE(QDir(dest()).removeRecursively());
        QDir().mkpath(dest());
    }
}

// An entry for a folder the target has on another file system (where no rename from the
// staging folder reaches) refuses the archive before any entry's data is read, and the
// target stays as it was. The other file system is a tmpfs in a mount namespace of the
// test's own.
TEST_F(ZipReader, EntryOnAnotherFileSystemIsRefusedBeforeAnyDataIsRead)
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

// A Unicode path field whose CRC-32 is that of the stored name gives the entry's name, as
// unzip takes it; a field for another name is ignored.
TEST_F(ZipReader, UnicodePathFieldNamesTheEntryAsUnzipDoes)
{
    const QString archive = craft(QStringLiteral("unicode-path"));
    UnpackZip reader(archive, QIODevice::ReadOnly);
    ASSERT_EQ(reader.count(), 4);
    EXPECT_EQ(reader.entryInfoAt(0).filePath, QStringLiteral("unicode-\u00e9.txt"));
    EXPECT_EQ(reader.entryInfoAt(1).filePath, QStringLiteral("stale.txt"));
    EXPECT_EQ(reader.fileData(QStringLiteral("d\u00efr/f.txt")), QByteArrayLiteral("three\n"));
    ASSERT_TRUE(fileDecompression(archive, dest()));
    const QString theirs = dir.filePath(QStringLiteral("unzip"));
    QProcessEnvironment utf8 = QProcessEnvironment::systemEnvironment();
    utf8.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), theirs}, utf8).exitCode,
              0);
    EXPECT_EQ(listModes(dest()).join('\n').toStdString(), listModes(theirs).join('\n').toStdString());
    EXPECT_EQ(diff(theirs, dest(), true).toStdString(), "");
}

namespace {

// Every path below root with its kind, mode, inode and contents (a digest) or link target:
// a file replaced by a copy of itself shows.
QStringList snapshot(const QString &root)
{
    QStringList out;
    for (const QString &path : listTree(root)) {
        const QByteArray full = QFile::encodeName(root + QLatin1Char('/') + path);
        struct stat st;
        if (::lstat(full.constData(), &st) != 0) {
            out << path + QStringLiteral(" gone");
            continue;
        }
        QByteArray what;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(full.constData(), target, sizeof(target));
            what = n < 0 ? QByteArray("?") : QByteArray(target, int(n));
        } else if (S_ISREG(st.st_mode)) {
            QFile file(QFile::decodeName(full));
            what = file.open(QIODevice::ReadOnly)
                       ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()
                       : QByteArray("unreadable");
        }
        out << QStringLiteral("%1 %2 %3 %4").arg(path).arg(st.st_mode, 0, 8).arg(st.st_ino).arg(QLatin1String(what));
    }
    return out;
}

// Runs op with files limited to the bytes (beyond it, writes fail with EFBIG instead of a
// signal).
template <typename Op>
void withFileSizeLimit(rlim_t bytes, Op op)
{
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = std::min(bytes, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    op();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
}

} // namespace

// Archives that fail late, after good entries (many of them, some of the target's names
// among them): each fails before its first entry takes its place, and the target is
// exactly as it was before, old files and links included (same inode, mode and contents),
// with no temporary or folder of ours in it.
TEST_F(ZipReader, AFailureAtAnyPointLeavesTheTargetExactlyAsItWasAndNothingOfOursInIt)
{
    struct Case {
        const char *kind;
        const char *warning;
        rlim_t fileSizeLimit = RLIM_INFINITY;
        const char *into = ""; // below the target: folders the extraction makes for its destination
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
    };
    for (const Case &c : cases) {
        const QString archive = craft(QLatin1String(c.kind));
        ASSERT_TRUE(QDir(dest()).removeRecursively());
        for (int i = 0; i < 5; i++)
            dir.write(QStringLiteral("a/b/c/dest/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "the user's old file\n");
        dir.write(QStringLiteral("a/b/c/dest/keep.txt"), "kept\n");
        dir.write(QStringLiteral("a/b/c/dest/l"), "an old file the link entry would replace\n");
        dir.write(QStringLiteral("a/b/c/dest/d/inner.txt"), "inside an old folder\n");
        QFile::link(QStringLiteral("keep.txt"), dest() + QStringLiteral("/old-link"));
        const QStringList before = snapshot(dest());
        const QStringList besides = outside();
        LogCapture log;
        withFileSizeLimit(c.fileSizeLimit,
                          [&] { EXPECT_FALSE(fileDecompression(archive, dest() + QLatin1String(c.into))) << c.kind; });
        EXPECT_GE(log.indexOf(QLatin1String(c.warning)), 0) << c.kind << "\n" << log.lines().join('\n').toStdString();
        EXPECT_EQ(snapshot(dest()).join('\n').toStdString(), before.join('\n').toStdString()) << c.kind;
        EXPECT_EQ(outside(), besides) << c.kind;
    }
}

// Names of 242 to 255 bytes (a temporary beside them would pass the 255 bytes a name may
// have) extract as unzip extracts them.
TEST_F(ZipReader, LongestNamesExtractAsUnzipDoes)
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
TEST_F(ZipReader, StagingFolderLeftByAKilledRunIsRemovedByTheNext)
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
