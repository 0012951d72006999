// Zip writer: layout checked by Python's zipfile and Info-ZIP, deflate equal to Python's
// zlib, DOS dates, permissions, write failures and compressFiles.
#include "RyxPackZip.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "client_test_util.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <sys/resource.h>

using namespace RyxZip;
using ryx_test::LogCapture;
using ryx_test::TempDir;
using zip_test::randomBytes;
using zip_test::pythonInfo;
using zip_test::run;
using zip_test::zipTool;

namespace {

// The text depends on nothing but the byte count, so two calls with the same size give the same
// bytes. The archive test relies on this when it builds an entry and its copy on disk from
// separate calls.
QByteArray logText(int bytes)
{
    QByteArray out;
    int i = 0;
    while (out.size() < bytes) {
        out += QByteArrayLiteral("[15-12-2026-19:53:") + QByteArray::number(i % 60) + "] [INF] [worker] request "
               + QByteArray::number(i * 7919 % 100003) + " served in " + QByteArray::number(i % 977) + " ms\n";
        i++;
    }
    // The loop stops at the first whole line that reaches the size, so the text is cut back to the
    // exact count and may end in the middle of a line.
    out.resize(bytes);
    return out;
}

// Runs fill on a writer over a buffer in memory and returns the finished bytes. The status is read
// after close(), so a failure while the directory and end record are written also fails the
// calling test.
QByteArray archiveOf(const std::function<void(PackZip &)> &fill)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        PackZip zip(&buffer);
        fill(zip);
        zip.close();
        EXPECT_EQ(zip.status(), NoError);
    }
    return buffer.data();
}

// An index past the end gives an empty object, whose numbers read as 0. A test that expects a 0
// from it therefore needs another check that the entry exists.
QJsonObject entryOf(const QString &archive, int index)
{
    return pythonInfo(archive).value(QStringLiteral("entries")).toArray().at(index).toObject();
}

} // namespace

// Each file goes in twice, once from memory and once from a QFile, because the two addFile
// overloads take their data in different ways. The same contents are laid out under src, which is
// what the check at the end gets to compare the archive with.
TEST(ZipWriter, ArchiveIsReadByPythonAndInfoZip)
{
    TempDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    // The inputs cover no data at all, a tiny text, text that compresses well, bytes that do not
    // compress, and a name in a subfolder that needs UTF-8.
    const QMap<QString, QByteArray> files{
        {QStringLiteral("empty.txt"), QByteArray()},
        {QStringLiteral("small.txt"), QByteArrayLiteral("hello\n")},
        {QStringLiteral("log.txt"), logText(300000)},
        {QStringLiteral("random.bin"), randomBytes(200000)},
        {QStringLiteral("sub/caf\u00e9 \u00fc.txt"), QByteArrayLiteral("utf-8 name\n")},
    };
    const QString archive = dir.filePath(QStringLiteral("out.zip"));
    {
        PackZip zip(archive, QIODevice::WriteOnly);
        // Contents given in memory, then the same kinds of files streamed from disk.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            zip.addFile(it.key(), it.value());
            dir.write(QStringLiteral("src/") + it.key(), it.value());
            dir.write(QStringLiteral("src/disk/") + it.key(), it.value());
            // The file is handed over unopened, so addFile has to open it itself.
            QFile file(dir.filePath(QStringLiteral("src/disk/") + it.key()));
            zip.addFile(QStringLiteral("disk/") + it.key(), &file);
        }
        zip.addDirectory(QStringLiteral("folder"));
        zip.addSymLink(QStringLiteral("link"), QStringLiteral("small.txt"));
        // The policy holds for the entries added after it, so one archive ends up with both
        // methods. The small entry from memory and the large one from disk are both stored.
        zip.setCompressionPolicy(NeverCompress);
        zip.addFile(QStringLiteral("stored.txt"), logText(1000));
        dir.write(QStringLiteral("src/stored.txt"), logText(1000));
        QFile stored(dir.write(QStringLiteral("src/disk/stored.txt"), logText(300000)));
        zip.addFile(QStringLiteral("disk/stored.txt"), &stored);
        // The archive must be complete before the outside tools read it, and closing by hand
        // rather than by the destructor leaves the writer alive for the status check.
        zip.close();
        ASSERT_EQ(zip.status(), NoError);
    }

    const auto unzipTest = run(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
    EXPECT_EQ(unzipTest.exitCode, 0) << unzipTest.out.constData();
    EXPECT_TRUE(unzipTest.out.contains("No errors detected")) << unzipTest.out.constData();

    const auto zipinfo = run(QStringLiteral("zipinfo"), {QStringLiteral("-v"), archive});
    EXPECT_EQ(zipinfo.exitCode, 0) << zipinfo.err.constData();
    EXPECT_TRUE(zipinfo.out.contains("file system or operating system of origin:      Unix"));
    EXPECT_TRUE(zipinfo.out.contains("compression method:                             deflated"));
    EXPECT_TRUE(zipinfo.out.contains("compression method:                             none (stored)"));
    // The mode is the file type plus the permissions: 0120000 marks a link and keeps the default
    // 0600, while 040000 marks a folder, whose 0600 becomes 0700.
    EXPECT_TRUE(zipinfo.out.contains("Unix file attributes (120600 octal):            lrw-------"));
    EXPECT_TRUE(zipinfo.out.contains("Unix file attributes (040700 octal):            drwx------"));
    EXPECT_FALSE(zipinfo.out.contains("error")) << zipinfo.out.constData();

    const auto check = zipTool({QStringLiteral("check"), archive, src});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
    const QJsonObject info = pythonInfo(archive);
    EXPECT_TRUE(info.value(QStringLiteral("bad")).isNull());
    // Five files added twice make 10, and the folder, the link and the two stored entries bring
    // the count to 14.
    EXPECT_EQ(info.value(QStringLiteral("entries")).toArray().size(), 2 * files.size() + 4);
}

// Equal bytes ask for more than a stream that unpacks correctly: the compression settings must
// match Python's as well. The random input matters because its compressed form is larger than the
// input, so the output needs room to grow, and the megabyte of zeros is the opposite extreme.
TEST(ZipWriter, DeflateStreamEqualsPythonZlib)
{
    TempDir dir;
    const QVector<QByteArray> inputs{QByteArray(), QByteArrayLiteral("a"), logText(100000), randomBytes(300000),
                                     QByteArray(1 << 20, '\0')};
    for (const QByteArray &input : inputs) {
        const QString in = dir.write(QStringLiteral("in"), input);
        const QString out = dir.filePath(QStringLiteral("out"));
        ASSERT_EQ(zipTool({QStringLiteral("deflate"), in, out}).exitCode, 0);
        QByteArray ours;
        // Zero is zlib's Z_OK.
        ASSERT_EQ(RyxZip::deflate(input, &ours), 0);
        EXPECT_EQ(ours, dir.read(QStringLiteral("out"))) << "input of " << input.size() << " bytes";
    }
}

// Method 8 is deflate and 0 is stored. The automatic policy changes over at 64 bytes: 63 bytes are
// stored and 64 are deflated, however well the data would compress. The other two policies ignore
// the size, so even 10 bytes are deflated under AlwaysCompress.
TEST(ZipWriter, CompressionPolicyDecidesTheMethod)
{
    struct Case {
        CompressionPolicy policy;
        int size;
        int method;
    };
    const Case cases[] = {
        {AlwaysCompress, 10, 8}, {AutoCompress, 10, 0}, {AutoCompress, 63, 0},
        {AutoCompress, 64, 8},   {NeverCompress, 1000, 0},
    };
    TempDir dir;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("p.zip"));
        {
            // The cases share one path, so each starts by truncating the archive of the case
            // before. There is no close() call: leaving the scope finishes the archive, and this
            // must happen before Python reads it.
            PackZip zip(path, QIODevice::WriteOnly | QIODevice::Truncate);
            zip.setCompressionPolicy(c.policy);
            zip.addFile(QStringLiteral("f"), QByteArray(c.size, 'x'));
        }
        const QJsonObject e = entryOf(path, 0);
        EXPECT_EQ(e.value(QStringLiteral("method")).toInt(), c.method) << "policy " << c.policy << " size " << c.size;
        // A missing entry would read as method 0 and pass for a stored one; the size, which is
        // never 0 in the table, rules that out.
        EXPECT_EQ(e.value(QStringLiteral("size")).toInt(), c.size);
    }
}

TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone)
{
    // With no entries, the 4 signature bytes are followed by 18 zero bytes: the counts, the
    // directory's size and offset, and the comment length.
    const QByteArray bytes = archiveOf([](PackZip &) {});
    EXPECT_EQ(bytes, QByteArray::fromHex("504b0506000000000000000000000000000000000000"));
}

// Walks the archive as a reader does: from the end record to the directory, and from each central
// header through its offset to the local header. Both copies of the shared fields must agree,
// because some tools trust one and some the other.
TEST(ZipWriter, LocalHeaderMatchesCentralHeader)
{
    const QByteArray bytes = archiveOf([](PackZip &zip) {
        zip.addFile(QStringLiteral("first.txt"), logText(5000));
        zip.addFile(QStringLiteral("second.txt"), QByteArrayLiteral("two"));
    });
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    EndOfDirectory eod;
    // The end record is 22 bytes when it has no comment, so it is found by counting back from the
    // end. Copying it into the struct avoids reading through a misaligned pointer.
    std::memcpy(&eod, p + bytes.size() - 22, 22);
    ASSERT_EQ(readUShort(eod.num_dir_entries), 2);
    uint pos = readUInt(eod.dir_start_offset);
    for (int n = 0; n < 2; n++) {
        CentralFileHeader c;
        // The struct's size is taken as the record's size in the archive, so the header structs
        // must not contain padding.
        std::memcpy(&c, p + pos, sizeof(c));
        LocalFileHeader l;
        std::memcpy(&l, p + readUInt(c.offset_local_header), sizeof(l));
        EXPECT_EQ(readUInt(l.signature), kLocalHeaderSignature);
        EXPECT_EQ(readUShort(l.compression_method), readUShort(c.compression_method));
        EXPECT_EQ(readUInt(l.last_mod_file), readUInt(c.last_mod_file));
        EXPECT_EQ(readUInt(l.crc_32), readUInt(c.crc_32));
        EXPECT_EQ(readUInt(l.compressed_size), readUInt(c.compressed_size));
        EXPECT_EQ(readUInt(l.uncompressed_size), readUInt(c.uncompressed_size));
        EXPECT_EQ(readUShort(l.file_name_length), readUShort(c.file_name_length));
        // The one bit set, 0x0800, says that the name is UTF-8. Bit 3 is clear, which means no
        // data descriptor follows the data, so the CRC and sizes in the local header must be the
        // real ones.
        EXPECT_EQ(readUShort(l.general_purpose_bits), 0x0800);
        // The high byte 3 stands for Unix; it tells readers to take the upper 16 bits of the
        // external attributes as a file mode.
        EXPECT_EQ(readUShort(c.version_made), 0x0300);
        // Only the name is skipped after the fixed part, so the step is right as long as central
        // headers carry no extra field or comment. For first.txt it is 46 + 9 = 55 bytes.
        pos += sizeof(c) + readUShort(c.file_name_length);
    }
    // The directory must run right up to the end record, with no gap between them.
    EXPECT_EQ(pos, uint(bytes.size() - 22));
    EXPECT_EQ(readUInt(eod.directory_size), pos - readUInt(eod.dir_start_offset));
}

TEST(ZipWriter, NamesAndAttributes)
{
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("n.zip"));
    {
        PackZip zip(path, QIODevice::WriteOnly);
        zip.addDirectory(QStringLiteral("dir"));
        zip.addFile(QStringLiteral("a\\b\\c.txt"), QByteArrayLiteral("c"));
        zip.addFile(QStringLiteral("plain"), QByteArrayLiteral("p"));
        // Permissions, like the policy, apply to later entries: dir and plain keep the default
        // 0600 as their base, and tool alone gets 0740.
        zip.setCreationPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup);
        zip.addFile(QStringLiteral("tool"), QByteArrayLiteral("#!/bin/sh\n"));
    }
    const QJsonArray entries = pythonInfo(path).value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("dir/"));
    // A folder gets the execute bit with each read bit: 0700 from the default 0600.
    EXPECT_EQ(uint(entries.at(0).toObject().value(QStringLiteral("attr")).toDouble()), 0x41C00000u);
    EXPECT_EQ(entries.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("a/b/c.txt"));
    // The mode sits in the upper 16 bits: 0100600 is 0x8180, which gives 0x81800000. That is
    // beyond a signed int, where toInt() would return 0, so the value is read as a double and then
    // converted.
    EXPECT_EQ(uint(entries.at(2).toObject().value(QStringLiteral("attr")).toDouble()), 0x81800000u);
    // 0x8000 marks a regular file and 0x1E0 is 0740: 0700 for the owner plus 0040 for the group's
    // read.
    EXPECT_EQ(uint(entries.at(3).toObject().value(QStringLiteral("attr")).toDouble()), (0x8000u | 0x1E0u) << 16);
}

// The writer never stores a name that starts with "/" or holds a ".." component, whoever
// asks (a "\" is a separator to it): such an entry is refused with a warning and FileError,
// and the archive holds the others. Dots that are no ".." component are names like any.
TEST(ZipWriter, NameLeavingTheFolderIsRefused)
{
    // Every call that takes an entry name is tried, since each of them could let a bad name in:
    // both addFile overloads, addDirectory and addSymLink.
    const std::function<void(PackZip &)> refused[] = {
        [](PackZip &zip) { zip.addFile(QStringLiteral("/x"), QByteArrayLiteral("x")); },
        [](PackZip &zip) { zip.addFile(QStringLiteral("a/../b"), QByteArrayLiteral("x")); },
        [](PackZip &zip) { zip.addFile(QStringLiteral(".."), QByteArrayLiteral("x")); },
        [](PackZip &zip) { zip.addFile(QStringLiteral("../x"), QByteArrayLiteral("x")); },
        [](PackZip &zip) { zip.addFile(QStringLiteral("a/.."), QByteArrayLiteral("x")); },
        [](PackZip &zip) { zip.addFile(QStringLiteral("\\data.json"), QByteArrayLiteral("x")); },
        [](PackZip &zip) { zip.addFile(QStringLiteral("..\\..\\evil.txt"), QByteArrayLiteral("x")); },
        [](PackZip &zip) {
            QBuffer in;
            in.setData("streamed");
            zip.addFile(QStringLiteral("../streamed"), &in);
        },
        [](PackZip &zip) { zip.addDirectory(QStringLiteral("/d")); },
        [](PackZip &zip) { zip.addDirectory(QStringLiteral("../d")); },
        [](PackZip &zip) { zip.addSymLink(QStringLiteral("../l"), QStringLiteral("t")); },
    };
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("names.zip"));
    int row = 0;
    for (const auto &add : refused) {
        // A new capture for each row keeps the warning count below to that row's own refusal.
        LogCapture log;
        {
            PackZip zip(path, QIODevice::WriteOnly | QIODevice::Truncate);
            zip.addFile(QStringLiteral("before.txt"), QByteArrayLiteral("b"));
            add(zip);
            // The status is read before the next entry is added. The error does not stop the
            // writer, as after.txt must still arrive.
            EXPECT_EQ(zip.status(), FileError) << "row " << row;
            zip.addFile(QStringLiteral("after.txt"), QByteArrayLiteral("a"));
        }
        QStringList names;
        for (const QJsonValue &e : pythonInfo(path).value(QStringLiteral("entries")).toArray())
            names << e.toObject().value(QStringLiteral("name")).toString();
        EXPECT_EQ(names, (QStringList{QStringLiteral("before.txt"), QStringLiteral("after.txt")})) << "row " << row;
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("leaves the folder")).size(), 1) << "row " << row;
        ++row;
    }
    const QStringList kept{QStringLiteral("a..b"), QStringLiteral("..x"), QStringLiteral("x.."),
                           QStringLiteral(".../y"), QStringLiteral("a/./b"), QStringLiteral("sub/.hidden")};
    {
        PackZip zip(path, QIODevice::WriteOnly | QIODevice::Truncate);
        for (const QString &name : kept)
            zip.addFile(name, QByteArrayLiteral("k"));
        zip.close();
        EXPECT_EQ(zip.status(), NoError);
    }
    QStringList names;
    for (const QJsonValue &e : pythonInfo(path).value(QStringLiteral("entries")).toArray())
        names << e.toObject().value(QStringLiteral("name")).toString();
    EXPECT_EQ(names, kept);
}

// The name length is a 16-bit field, so 65535 bytes is the most it can hold. That limit is odd and
// each character takes two bytes, so a plain cut would fall inside the 32768th character.
TEST(ZipWriter, LongNameIsCutAtACharacterBoundary)
{
    LogCapture log;
    QString name;
    for (int i = 0; i < 35000; i++)
        name += QChar(0xE9); // two bytes in UTF-8: 70000 bytes
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("long.zip"));
    {
        PackZip zip(path, QIODevice::WriteOnly);
        zip.addFile(name, QByteArrayLiteral("x"));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [] RyxQZip: Filename is too long, chopping it to 65535 bytes")));
    const QString stored = entryOf(path, 0).value(QStringLiteral("name")).toString();
    EXPECT_EQ(stored, name.left(32767)); // 65534 bytes: no half character
    EXPECT_TRUE(pythonInfo(path).value(QStringLiteral("bad")).isNull());
}

// The time packs hours, minutes and half seconds: 13:45:30 is 13 * 2048 + 45 * 32 + 15 = 0x6DAF,
// stored as af 6d. The date packs years since 1980, month and day: 44 * 512 + 3 * 32 + 5 = 0x5865,
// stored as 65 58. An invalid QDateTime gives four zero bytes, not the lowest date.
TEST(ZipWriter, DosDateTable)
{
    struct Case {
        QDateTime dt;
        const char *hex; // time, then date, little-endian
    };
    const Case cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(13, 45, 30)), "af6d6558"},
        {QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0)), "00002100"},
        {QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)), "7dbf9fff"},
        {QDateTime(QDate(1970, 6, 1), QTime(12, 0, 0)), "00002100"},   // clamped up
        {QDateTime(QDate(2150, 1, 1), QTime(1, 2, 4)), "7dbf9fff"},    // clamped down
        {QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0)), "7dbf9fff"},    // the first year past the range
        {QDateTime(), "00000000"},
    };
    for (const Case &c : cases) {
        uchar out[4];
        writeMSDosDate(out, c.dt);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 4).toHex(), QByteArray(c.hex)) << c.dt.toString().toStdString();
    }
    uchar in[4];
    // The format keeps two-second steps, so the round trip is exact only for an even second such
    // as 30.
    writeMSDosDate(in, QDateTime(QDate(2024, 3, 5), QTime(13, 45, 30)));
    EXPECT_EQ(readMSDosDate(in), QDateTime(QDate(2024, 3, 5), QTime(13, 45, 30)));
}

TEST(ZipWriter, PermissionMapsRoundTrip)
{
    EXPECT_EQ(permissionsToMode(QFile::ReadOwner | QFile::WriteOwner), 0x180u);
    // The User flags land on the owner bits, just as the Owner flags do: 0400 + 0100 + 0020 + 0004
    // is 0524, or 0x154.
    EXPECT_EQ(permissionsToMode(QFile::ReadUser | QFile::ExeUser | QFile::ReadOther | QFile::WriteGroup), 0x154u);
    for (uint mode = 0; mode < 0x200; mode++) {
        EXPECT_EQ(permissionsToMode(modeToPermissions(mode)), mode);
    }
    // One owner bit turns into both the Owner and the User flag, and the round trip above works
    // because both map back to the same bit.
    EXPECT_EQ(modeToPermissions(0x100), QFile::ReadOwner | QFile::ReadUser);
}

// The device opens normally and refuses every write for lack of space, so the error appears only
// once data goes out. A megabyte of random bytes cannot be compressed into something small enough
// to wait in a buffer. The error must outlast the later entry and close().
TEST(ZipWriter, FullDeviceGivesWriteError)
{
    PackZip zip(QStringLiteral("/dev/full"), QIODevice::WriteOnly);
    ASSERT_EQ(zip.status(), NoError);
    zip.addFile(QStringLiteral("big"), randomBytes(1 << 20));
    zip.addFile(QStringLiteral("more"), QByteArrayLiteral("more"));
    zip.close();
    EXPECT_EQ(zip.status(), FileWriteError);
}

TEST(ZipWriter, UnopenablePathGivesOpenError)
{
    PackZip zip(QStringLiteral("/nonexistent-folder/x.zip"), QIODevice::WriteOnly);
    EXPECT_EQ(zip.status(), FileOpenError);
}

TEST(CompressFiles, SkipsMissingPathsAndUsesBaseNames)
{
    TempDir dir;
    const QString existing = dir.write(QStringLiteral("in/data.json"), QByteArrayLiteral("{\"a\":1}"));
    const QString archive = dir.filePath(QStringLiteral("report.zip"));
    // The missing path comes first, so skipping it must neither fail the call nor stop the files
    // after it.
    ASSERT_TRUE(compressFiles(archive, {dir.filePath(QStringLiteral("in/missing.log")), existing}));
    const QJsonArray entries = pythonInfo(archive).value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("data.json"));
    EXPECT_EQ(zipTool({QStringLiteral("check"), archive, dir.filePath(QStringLiteral("in"))}).exitCode, 0);
}

// A path that exists but cannot be opened as a file, or a file whose reading fails half way
// (/proc/self/mem opens, and its first page is never mapped), fails the packing and leaves
// no archive.
TEST(CompressFiles, UnreadableFileFailsAndRemovesTheArchive)
{
    TempDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("a-folder")));
    struct Case {
        QString path;
        const char *warning;
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("a-folder")), "RyxZip: unable to create archive the file"},
        {QStringLiteral("/proc/self/mem"), "RyxZip: read error, skipping"},
    };
    // The readable file is packed first, so the archive already has an entry when the second path
    // fails, and a partly written file has to be removed.
    const QString good = dir.write(QStringLiteral("good.txt"), QByteArrayLiteral("good"));
    const QString archive = dir.filePath(QStringLiteral("report.zip"));
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_FALSE(compressFiles(archive, {good, c.path})) << c.path.toStdString();
        EXPECT_FALSE(QFile::exists(archive)) << c.path.toStdString();
        EXPECT_GE(log.indexOf(QLatin1String(c.warning)), 0) << c.path.toStdString();
    }
}

// A file whose reading fails gives FileReadError also when the archive goes to a sequential
// device (the file is then read whole instead of streamed).
TEST(ZipWriter, ReadErrorOnASequentialArchive)
{
    PackZip zip(QStringLiteral("/dev/null"), QIODevice::WriteOnly);
    // The test means nothing on a seekable device, where the other way of reading would be taken,
    // so this is checked first.
    ASSERT_TRUE(zip.device()->isSequential());
    QFile unreadable(QStringLiteral("/proc/self/mem"));
    zip.addFile(QStringLiteral("mem"), &unreadable);
    EXPECT_EQ(zip.status(), FileReadError);
}

TEST(CompressFiles, ShortWriteFailsAndRemovesTheArchive)
{
    TempDir dir;
    const QString big = dir.write(QStringLiteral("big.bin"), randomBytes(1 << 20));
    const QString archive = dir.filePath(QStringLiteral("report.zip"));
    // A file size limit makes the writes fail half way, as a full disk would.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit returns an
    // error that the writer can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. 64 KiB is far
    // below the megabyte of random data, which compression cannot shrink.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = compressFiles(archive, {big});
    // The limit and the handler are restored before the checks, so that neither the test output
    // nor later tests run under them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(QFile::exists(archive));
}

TEST(CompressFiles, UnwritableArchivePathFails)
{
    LogCapture log;
    TempDir dir;
    const QString good = dir.write(QStringLiteral("good.txt"), QByteArrayLiteral("good"));
    // The parent folders do not exist, and the call has to fail rather than create them.
    EXPECT_FALSE(compressFiles(dir.filePath(QStringLiteral("no/such/folder/r.zip")), {good}));
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [] RyxZip: create archive error")));
}

// An archive without ZIP64 counts at most 65535 entries: one more is refused with
// FileError, and the end record counts the 65535.
TEST(ZipWriter, EntryPastTheCountLimitIsRefused)
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // no line per entry
    QBuffer buffer;
    PackZip zip(&buffer);
    zip.setCompressionPolicy(NeverCompress);
    // Empty names and contents keep the archive small; they also show that repeated and empty
    // names each count as an entry.
    for (int i = 0; i < 65535; i++)
        zip.addFile(QString(), QByteArray());
    QLoggingCategory::setFilterRules(QString());
    // Exactly 65535 entries must still be accepted; otherwise the refusal below would prove
    // nothing about the limit.
    ASSERT_EQ(zip.status(), NoError);
    zip.addFile(QStringLiteral("one-too-many"), QByteArrayLiteral("x"));
    EXPECT_EQ(zip.status(), FileError);
    zip.close();
    const QByteArray archive = buffer.data();
    ASSERT_GE(archive.size(), 22);
    // Twelve bytes before the end is offset 10 of the 22-byte end record, the total number of
    // entries.
    EXPECT_EQ(readUShort(reinterpret_cast<const uchar *>(archive.constData()) + archive.size() - 12), 65535);
}

// Once closed, the archive is final: a further entry is refused with an error status and
// the file is neither reopened nor truncated.
TEST(ZipWriter, EntryAfterCloseIsRefused)
{
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("closed.zip"));
    PackZip zip(path, QIODevice::WriteOnly);
    zip.addFile(QStringLiteral("kept.txt"), QByteArrayLiteral("kept\n"));
    zip.close();
    ASSERT_EQ(zip.status(), NoError);
    // These bytes are the reference for the comparison below, which also shows that the second
    // close() adds no second directory or end record.
    const QByteArray closed = dir.read(QStringLiteral("closed.zip"));
    zip.addFile(QStringLiteral("late.txt"), QByteArrayLiteral("late\n"));
    zip.addDirectory(QStringLiteral("late"));
    zip.close();
    EXPECT_EQ(zip.status(), FileError);
    EXPECT_EQ(dir.read(QStringLiteral("closed.zip")), closed);
    const QJsonArray entries = pythonInfo(path).value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("kept.txt"));
}

namespace {

// A file of a known size whose reading fails after its first chunks.
class FailingFile : public QIODevice
{
public:
    explicit FailingFile(qint64 good)
        : m_good(good)
    {
    }
    bool isSequential() const override { return false; }
    // The size promises four times what can be read, so when the data stops the writer is still
    // expecting more and cannot take it for a normal end.
    qint64 size() const override { return m_good * 4; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, m_good - m_read);
        // Up to m_good bytes are delivered, then each read returns -1, an error, and not 0. m_read
        // counts bytes delivered and does not follow a seek, so rewinding does not make the data
        // readable again.
        if (n <= 0)
            return -1;
        std::memset(data, 'x', size_t(n));
        m_read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_good;
    qint64 m_read = 0;
};

// The archive ends with its end record (no comment) and unzip tests it without a warning.
void expectEndsWithItsEndRecord(const QString &path, const QStringList &names)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 22);
    // Counting back 22 bytes finds the end record only if nothing follows it, so leftover bytes
    // make the signature check fail.
    const auto *end = reinterpret_cast<const uchar *>(bytes.constData()) + bytes.size() - 22;
    EXPECT_EQ(readUInt(end), 0x06054B50u);
    EXPECT_EQ(readUShort(end + 20), 0);
    const auto unzip = run(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.out.constData() << unzip.err.constData();
    // unzip can get past stray bytes with just a warning, so its output is searched as well.
    EXPECT_FALSE(unzip.out.contains("warning") || unzip.err.contains("warning")) << unzip.out.constData();
    const QJsonArray entries = pythonInfo(path).value(QStringLiteral("entries")).toArray();
    QStringList found;
    for (const auto &entry : entries)
        found << entry.toObject().value(QStringLiteral("name")).toString();
    EXPECT_EQ(found, names);
}

} // namespace

// An entry skipped after part of its data was written leaves nothing behind: the next entry
// and the directory go where it started, and the file is cut after the end record.
TEST(ZipWriter, SkippedEntryLeavesNoBytesPastTheEndRecord)
{
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("skipped.zip"));
    {
        PackZip zip(path, QIODevice::WriteOnly);
        zip.setCompressionPolicy(NeverCompress);
        // Without compression, the 300 KiB that can be read would go into the archive as they are,
        // so any left behind would push the file far over the 1024 bytes allowed below.
        FailingFile failing(300 * 1024);
        ASSERT_TRUE(failing.open(QIODevice::ReadOnly));
        zip.addFile(QStringLiteral("failing.bin"), &failing);
        EXPECT_EQ(zip.status(), FileReadError);
        zip.addFile(QStringLiteral("after.txt"), QByteArrayLiteral("after\n"));
        zip.close();
    }
    EXPECT_LT(QFileInfo(path).size(), 1024);
    expectEndsWithItsEndRecord(path, {QStringLiteral("after.txt")});
}

// Written through a file opened for reading and writing over a larger archive, the archive
// ends with its own end record: the old archive's tail and directory are cut off.
TEST(ZipWriter, ArchiveOverALargerFileIsCutAtItsEnd)
{
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("over.zip"));
    {
        PackZip old(path, QIODevice::WriteOnly);
        old.setCompressionPolicy(NeverCompress);
        old.addFile(QStringLiteral("old-1.bin"), randomBytes(100 * 1024));
        old.addFile(QStringLiteral("old-2.bin"), randomBytes(100 * 1024));
    }
    QFile file(path);
    // ReadWrite does not truncate, so more than 200 KiB of the old archive are still in the file
    // when the new one is written from its start.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    {
        PackZip zip(&file);
        zip.addFile(QStringLiteral("new.txt"), QByteArrayLiteral("new\n"));
        zip.close();
        EXPECT_EQ(zip.status(), NoError);
    }
    // The QFile is still in scope here, while the size and contents are read through the path.
    // close() must therefore have passed everything on to the file, with nothing left in a buffer.
    EXPECT_LT(QFileInfo(path).size(), 1024);
    expectEndsWithItsEndRecord(path, {QStringLiteral("new.txt")});
}
