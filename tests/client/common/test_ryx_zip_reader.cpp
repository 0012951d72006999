// Zip reader: archives made by Info-ZIP and Python extracted identically, crafted archives
// refused without writing outside the destination, sizes, CRC-32, modes and limits.
#include "zip_fixture.h"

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

using namespace zip_test;

namespace {

struct ZipReader : ZipFixture {};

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

TEST_F(ZipReader, EntriesAreExtractedByIndex)
{
    ASSERT_TRUE(fileDecompression(craft(QStringLiteral("duplicates")), dest()));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/.config/x")), QByteArrayLiteral("dot config\n"));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/a")), QByteArrayLiteral("dot slash a\n"));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/dup")), QByteArrayLiteral("second\n"));
    EXPECT_EQ(dir.read(QStringLiteral("a/b/c/dest/caf\u00e9/\u00fc.txt")), QByteArrayLiteral("utf-8 name\n"));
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
