/*
 * Writes ZIP archives without ZIP64. PackZip is the public face and PackZipPrivate does the work:
 * beginEntry() checks a name and positions the device, addEntry() writes content held in memory,
 * addStreamedFile() writes it in chunks, and finish() appends the central directory. A completed
 * entry adds its header to fileHeaders and moves start_of_directory to its end, so a skipped one
 * does not appear in the directory. The first error stays in status; a write error stops all
 * further output, while an entry that is refused or too large is only skipped. An archive is
 * complete only after close(), which the destructor also calls.
 */
#include "RyxPackZip.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <climits>
#include <cstring>

namespace RyxZip {

// Qt 5 byte arrays hold at most this much; larger inputs are refused before reading.
static constexpr qint64 kMaxInMemory = INT_MAX - 4096;
// Files are read and deflated in pieces of this size.
static constexpr int kStreamChunk = 256 * 1024;

class PackZipPrivate : public ZipBase
{
public:
    // The values index typeBits in makeHeader(), so order and numbers must match it.
    enum EntryType { Directory = 0, File = 1, Symlink = 2 };

    using ZipBase::ZipBase;

    void addEntry(EntryType type, const QString &fileName, const QByteArray &contents);
    void addStreamedFile(const QString &fileName, QIODevice *in);
    bool beginEntry(EntryType type, const QString &fileName, const QByteArray &contents, QByteArray *name);
    bool shouldCompress(qint64 size) const;
    FileHeader makeHeader(EntryType type, const QByteArray &name, bool compress) const;
    bool fitsArchive(const QString &fileName, qint64 uncompressed, qint64 entryEnd);
    void finish();
    void fail(Status s);
    bool writeAll(const void *data, qint64 size);
    bool seekToDirectory();

    // End of the last complete entry: the next entry starts here, and finally the directory does.
    // It moves only when an entry is complete.
    qint64 start_of_directory = 0;
    // Kept apart from status, which holds the first error and may not show that a write failed
    // later.
    bool writeFailed = false;
    bool closed = false;
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    CompressionPolicy compressionPolicy = AlwaysCompress;
};

static const char *entryTypeWord(PackZipPrivate::EntryType type)
{
    switch (type) {
    case PackZipPrivate::Directory:
        return "directory";
    case PackZipPrivate::File:
        return "file     ";
    case PackZipPrivate::Symlink:
        return "symlink  ";
    }
    return "";
}

void PackZipPrivate::fail(Status s)
{
    if (s == FileWriteError)
        writeFailed = true;
    if (status == NoError)
        status = s;
}

// Entries follow one another, so the device normally is where the next one goes; a device
// that was moved (or a sequential one, which cannot be) is checked here.
bool PackZipPrivate::seekToDirectory()
{
    if (device->isSequential() || device->pos() == start_of_directory || device->seek(start_of_directory))
        return true;
    fail(FileWriteError);
    return false;
}

// A short write counts as a failure. Once writeFailed is set, later calls do nothing, so finish()
// can write piece after piece without testing each result.
bool PackZipPrivate::writeAll(const void *data, qint64 size)
{
    if (writeFailed)
        return false;
    if (size > 0 && device->write(static_cast<const char *>(data), size) != size) {
        qWarning() << "RyxZip: write error:" << device->errorString();
        fail(FileWriteError);
        return false;
    }
    return true;
}

static QString entryName(const QString &name)
{
    QString n = QDir::fromNativeSeparators(name);
    // On Linux fromNativeSeparators() leaves backslashes alone, since they are legal in names, so
    // they are replaced here: "a\b.txt" becomes "a/b.txt".
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return n;
}

bool PackZipPrivate::beginEntry(EntryType type, const QString &fileName, const QByteArray &contents, QByteArray *name)
{
    const QString link = type == Symlink ? QStringLiteral(" -> ") + QString::fromLocal8Bit(contents) : QString();
    qDebug() << "adding" << entryTypeWord(type) << ":" << fileName.toUtf8() << link;

    if (writeFailed)
        return false;
    if (leavesFolder(fileName.toUtf8())) {
        qWarning() << "RyxZip: entry name leaves the folder it is extracted into, refused:" << fileName;
        fail(FileError);
        return false;
    }
    if (closed) {
        // Reopening would truncate the finished archive.
        qWarning() << "RyxZip: the archive is closed, entry refused:" << fileName;
        fail(FileError);
        return false;
    }
    // A device handed over closed is opened by its first entry.
    if (!device->isOpen() && !device->open(QIODevice::WriteOnly)) {
        fail(FileOpenError);
        return false;
    }
    // The count goes into 16-bit fields of the end record.
    if (fileHeaders.size() >= kMaxEntries) {
        qWarning() << "RyxZip: an archive without ZIP64 holds at most 65535 entries, skipping" << fileName;
        fail(FileError);
        return false;
    }
    *name = fileName.toUtf8();
    // The header stores the length in 16 bits, so a longer name would not agree with its length
    // field.
    if (name->size() > kMaxNameLength) {
        qWarning("RyxQZip: Filename is too long, chopping it to 65535 bytes");
        *name = truncateUtf8(*name, kMaxNameLength);
    }
    return seekToDirectory();
}

bool PackZipPrivate::shouldCompress(qint64 size) const
{
    // AutoCompress stores content of up to 63 bytes and deflates from 64 on; a policy other than
    // these two stores.
    return compressionPolicy == AlwaysCompress || (compressionPolicy == AutoCompress && size >= 64);
}

// Builds the directory record with CRC and sizes left at zero; setSizes() fills them in once they
// are known. The time is that of adding the entry, not the file's own.
FileHeader PackZipPrivate::makeHeader(EntryType type, const QByteArray &name, bool compress) const
{
    FileHeader header;
    CentralFileHeader &h = header.h;
    std::memset(&h, 0, sizeof(h));
    writeUInt(h.signature, kCentralHeaderSignature);
    writeUShort(h.version_made, kVersionMadeByUnix);
    writeUShort(h.version_needed, kVersionNeeded);
    writeUShort(h.general_purpose_bits, kFlagUtf8);
    writeUShort(h.compression_method, compress ? kMethodDeflated : kMethodStored);
    writeMSDosDate(h.last_mod_file, QDateTime::currentDateTime());
    writeUShort(h.file_name_length, ushort(name.size()));
    static const uint typeBits[] = {kModeDirectory, kModeFile, kModeSymlink};
    const uint mode = type == Directory ? folderMode(permissionsToMode(permissions)) : permissionsToMode(permissions);
    // Unix mode and file type sit in the upper 16 bits; readers look there because version_made
    // says Unix.
    writeUInt(h.external_file_attributes, (mode | typeBits[type]) << 16);
    writeUInt(h.offset_local_header, uint(start_of_directory));
    header.file_name = name;
    return header;
}

// Cuts the sizes to 32 bits, so fitsArchive() has to succeed first.
static void setSizes(CentralFileHeader *h, uLong crc, qint64 compressed, qint64 uncompressed)
{
    writeUInt(h->crc_32, uint(crc));
    writeUInt(h->compressed_size, uint(compressed));
    writeUInt(h->uncompressed_size, uint(uncompressed));
}

// entryEnd also bounds the compressed size, which needs no test of its own. The error is
// FileError, so the entry is skipped and the archive goes on.
bool PackZipPrivate::fitsArchive(const QString &fileName, qint64 uncompressed, qint64 entryEnd)
{
    // 0xFFFFFFFF itself is the ZIP64 marker to readers: sizes and offsets stay below it.
    if (uncompressed < kMaxZipSize && entryEnd < kMaxZipSize)
        return true;
    qWarning() << "RyxZip: an archive without ZIP64 is limited to 4 GiB, skipping" << fileName;
    fail(FileError);
    return false;
}

// Writes an entry whose content is in memory. It is deflated before anything is written, so CRC
// and sizes are final in the local header and nothing has to be patched afterwards.
void PackZipPrivate::addEntry(EntryType type, const QString &fileName, const QByteArray &contents)
{
    QByteArray name;
    if (!beginEntry(type, fileName, contents, &name))
        return;
    bool compress = shouldCompress(contents.size());
    QByteArray deflated;
    if (compress) {
        const int rc = RyxZip::deflate(contents, &deflated);
        if (rc != Z_OK) {
            if (rc == Z_MEM_ERROR)
                qWarning("RyxZip: Z_MEM_ERROR: Not enough memory to compress file, skipping");
            else
                qWarning("RyxZip: deflate failed (%d), storing the entry", rc);
            // Either failure falls back to storing the content unchanged; the header is built
            // later and so records the right method.
            compress = false;
            deflated.clear();
        }
    }
    const QByteArray &data = compress ? deflated : contents;
    // An entry takes 30 header bytes, the name and the data: "a.txt" with 20 bytes of data at
    // offset 0 ends at 55.
    const qint64 entryEnd = start_of_directory + qint64(sizeof(LocalFileHeader)) + name.size() + data.size();
    if (!fitsArchive(fileName, contents.size(), entryEnd))
        return;

    FileHeader header = makeHeader(type, name, compress);
    setSizes(&header.h, crc32_z(0, reinterpret_cast<const Bytef *>(contents.constData()), size_t(contents.size())),
             data.size(), contents.size());
    const LocalFileHeader local = toLocalHeader(header.h);
    if (!writeAll(&local, sizeof(local)) || !writeAll(name.constData(), name.size()) || !writeAll(data.constData(), data.size()))
        return;
    fileHeaders.append(header);
    start_of_directory = entryEnd;
    dirtyFileTree = true;
}

// Streams the device into the archive chunk by chunk: the local header is written first and
// its CRC-32 and sizes are filled in afterwards, so memory stays at the chunk size.
void PackZipPrivate::addStreamedFile(const QString &fileName, QIODevice *in)
{
    QByteArray name;
    if (!beginEntry(File, fileName, QByteArray(), &name))
        return;
    // Only what the device reports beforehand, used for the policy and an early limit check; the
    // header later gets the number of bytes really read.
    const qint64 size = in->size() - in->pos();
    bool compress = shouldCompress(size);
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    // Negative window bits give raw deflate data without the zlib header, as ZIP expects.
    if (compress && deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        qWarning("RyxZip: Z_MEM_ERROR: Not enough memory to compress file, skipping");
        compress = false;
    }
    FileHeader header = makeHeader(File, name, compress);
    const LocalFileHeader placeholder = toLocalHeader(header.h);
    const qint64 dataStart = start_of_directory + qint64(sizeof(LocalFileHeader)) + name.size();
    bool ok = fitsArchive(fileName, size, dataStart) && writeAll(&placeholder, sizeof(placeholder))
              && writeAll(name.constData(), name.size());

    QByteArray input(kStreamChunk, Qt::Uninitialized);
    QByteArray output(compress ? kStreamChunk : 0, Qt::Uninitialized);
    uLong crc = crc32_z(0, nullptr, 0);
    qint64 read = 0;
    qint64 written = 0;
    bool end = false;
    while (ok && !end) {
        const qint64 n = in->read(input.data(), kStreamChunk);
        if (n < 0) {
            qWarning() << "RyxZip: read error, skipping" << fileName;
            fail(FileReadError);
            ok = false;
            break;
        }
        // The pass with n == 0 is still needed: it calls deflate() with Z_FINISH to get the rest
        // out. 600000 bytes are read as 262144, 262144, 75712 and 0.
        end = n == 0;
        read += n;
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(input.constData()), size_t(n));
        if (!compress) {
            ok = writeAll(input.constData(), n);
            written += n;
            continue;
        }
        zs.next_in = reinterpret_cast<Bytef *>(input.data());
        zs.avail_in = uInt(n);
        int rc = Z_OK;
        // A completely filled output buffer may mean that more is waiting, so deflate() is called
        // again until space is left over or the stream ends.
        do {
            zs.next_out = reinterpret_cast<Bytef *>(output.data());
            zs.avail_out = uInt(kStreamChunk);
            rc = ::deflate(&zs, end ? Z_FINISH : Z_NO_FLUSH);
            const qint64 got = kStreamChunk - qint64(zs.avail_out);
            ok = writeAll(output.constData(), got);
            written += got;
        } while (ok && zs.avail_out == 0 && rc != Z_STREAM_END);
    }
    // Reached after errors too, since they only leave the loop, so the stream is released in every
    // case.
    if (compress)
        deflateEnd(&zs);
    const qint64 entryEnd = dataStart + written;
    // Second check, now with the sizes really reached; deflate can also make data larger.
    ok = ok && fitsArchive(fileName, read, entryEnd);
    if (ok) {
        setSizes(&header.h, crc, written, read);
        const LocalFileHeader local = toLocalHeader(header.h);
        // CRC, compressed size and uncompressed size are three adjacent 4-byte fields from byte 14
        // of the local header, hence 12 bytes. The last seek returns to the end of the data for
        // the next entry.
        ok = device->seek(start_of_directory + 14) && writeAll(local.crc_32, 12) && device->seek(entryEnd);
        if (!ok)
            fail(FileWriteError);
    }
    if (!ok) {
        // The next entry (or the directory) goes where this one started.
        device->seek(start_of_directory);
        return;
    }
    fileHeaders.append(header);
    start_of_directory = entryEnd;
    dirtyFileTree = true;
}

void PackZipPrivate::finish()
{
    // An explicit close() and then the destructor both end up here; the second call does nothing.
    if (closed)
        return;
    closed = true;
    if (!(device->openMode() & QIODevice::WriteOnly)) {
        device->close();
        return;
    }
    if (!writeFailed && seekToDirectory()) {
        for (const FileHeader &header : qAsConst(fileHeaders)) {
            writeAll(&header.h, sizeof(header.h));
            writeAll(header.file_name.constData(), header.file_name.size());
            writeAll(header.extra_field.constData(), header.extra_field.size());
            writeAll(header.file_comment.constData(), header.file_comment.size());
        }
        qint64 dirSize = 0;
        // Must add up the same four parts as the loop above writes: 46 fixed bytes and the name
        // "a.txt" make 51.
        for (const FileHeader &header : qAsConst(fileHeaders))
            dirSize += qint64(sizeof(header.h)) + header.file_name.size() + header.extra_field.size()
                       + header.file_comment.size();
        if (dirSize >= kMaxZipSize || start_of_directory + dirSize >= kMaxZipSize) {
            qWarning("RyxZip: the central directory is larger than 4 GiB");
            fail(FileError);
        }
        EndOfDirectory eod;
        std::memset(&eod, 0, sizeof(eod));
        writeUInt(eod.signature, kEndOfDirectorySignature);
        writeUShort(eod.num_dir_entries_this_disk, ushort(fileHeaders.size()));
        writeUShort(eod.num_dir_entries, ushort(fileHeaders.size()));
        writeUInt(eod.directory_size, uint(dirSize));
        writeUInt(eod.dir_start_offset, uint(start_of_directory));
        writeUShort(eod.comment_length, ushort(comment.size()));
        writeAll(&eod, sizeof(eod));
        writeAll(comment.constData(), comment.size());
    }
    // A skipped entry may have left bytes past the end record.
    auto *file = qobject_cast<QFileDevice *>(device);
    // Readers search for the end record from the end of the file, so leftover bytes are cut off.
    if (file && !writeFailed && !file->isSequential() && file->size() > file->pos() && !file->resize(file->pos()))
        fail(FileWriteError);
    // Buffered file data reaches the disk only now: a failure here is a write error too.
    if (file && !file->flush())
        fail(FileWriteError);
    device->close();
    if (file && file->error() != QFileDevice::NoError)
        fail(FileWriteError);
}

PackZip::PackZip(QIODevice *device)
    : d(new PackZipPrivate(device, false))
{
}

PackZip::PackZip(const QString &fileName, QIODevice::OpenMode mode)
    : d(new PackZipPrivate(new QFile(fileName), true))
{
    d->status = openArchiveFile(static_cast<QFile *>(d->device), mode, true);
}

PackZip::~PackZip()
{
    // Errors at this point can no longer be read; call close() first and then status() to see
    // them.
    close();
}

void PackZip::addFile(const QString &fileName, const QByteArray &data)
{
    d->addEntry(PackZipPrivate::File, entryName(fileName), data);
}

// Streams when both devices can seek, because the archive needs its header patched and the source
// its size known; otherwise reads everything into memory. Starts at the device's current position
// and closes the device only if it was opened here.
void PackZip::addFile(const QString &fileName, QIODevice *device)
{
    bool opened = false;
    if (!(device->openMode() & QIODevice::ReadOnly)) {
        if (!device->open(QIODevice::ReadOnly)) {
            d->fail(FileOpenError);
            return;
        }
        opened = true;
    }
    if (!device->isSequential() && !d->device->isSequential()) {
        d->addStreamedFile(entryName(fileName), device);
        if (opened)
            device->close();
        return;
    }
    const bool tooLarge = !device->isSequential() && device->size() - device->pos() > kMaxInMemory;
    QByteArray contents;
    if (!tooLarge)
        contents = device->readAll();
    const auto *file = qobject_cast<QFileDevice *>(device);
    // readAll() has no error result, and close() can reset the error, so it is read in between.
    const bool readFailed = file && file->error() != QFileDevice::NoError;
    if (opened)
        device->close();
    if (tooLarge) {
        qWarning() << "RyxZip: file too large for a zip archive without ZIP64, skipping" << fileName;
        d->fail(FileError);
        return;
    }
    if (readFailed) {
        qWarning() << "RyxZip: read error, skipping" << fileName;
        d->fail(FileReadError);
        return;
    }
    addFile(fileName, contents);
}

// Stores the file under its base name only: "/a/b/c.txt" becomes "c.txt". A missing file is
// skipped without touching status, so compressFiles() does not fail on it.
void PackZip::addFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    QFile file(path);
    addFile(info.fileName(), &file);
}

void PackZip::addDirectory(const QString &dirName)
{
    QString name = entryName(dirName);
    // ZIP marks a folder by a slash at the end of the name.
    if (!name.endsWith(QLatin1Char('/')))
        name.append(QLatin1Char('/'));
    d->addEntry(PackZipPrivate::Directory, name, QByteArray());
}

void PackZip::addSymLink(const QString &fileName, const QString &destination)
{
    d->addEntry(PackZipPrivate::Symlink, entryName(fileName), QFile::encodeName(destination));
}

void PackZip::close()
{
    d->finish();
}

QIODevice *PackZip::device() const
{
    return d->device;
}

bool PackZip::exists() const
{
    return d->deviceExists();
}

Status PackZip::status() const
{
    return d->status;
}

void PackZip::setCompressionPolicy(CompressionPolicy policy)
{
    d->compressionPolicy = policy;
}

CompressionPolicy PackZip::compressionPolicy() const
{
    return d->compressionPolicy;
}

void PackZip::setCreationPermissions(QFile::Permissions permissions)
{
    d->permissions = permissions;
}

QFile::Permissions PackZip::creationPermissions() const
{
    return d->permissions;
}

// The first entry that cannot be added, or a failed close, removes the whole archive, so a true
// result means that no error was recorded.
bool compressFiles(const QString &zipPath, const QStringList &files)
{
    PackZip zip(zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
    if (zip.status() != NoError) {
        qWarning("RyxZip: create archive error");
        zip.close();
        return false;
    }
    for (const QString &path : files) {
        zip.addFile(path);
        if (zip.status() == NoError)
            continue;
        if (zip.status() == FileOpenError)
            qWarning() << "RyxZip: unable to create archive the file" << path << "cannot be opened for reading";
        else
            qWarning() << "RyxZip: unable to add" << path << "to the archive";
        zip.close();
        QFile::remove(zipPath);
        return false;
    }
    // Closed here rather than by the destructor, because the directory and buffered data are
    // written now and their errors must reach the result.
    zip.close();
    if (zip.status() != NoError) {
        qWarning() << "RyxZip: writing the archive failed:" << zipPath;
        QFile::remove(zipPath);
        return false;
    }
    return true;
}

} // namespace RyxZip
