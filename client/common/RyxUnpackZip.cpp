#include "RyxUnpackZip.h"
#include "ryx_file_utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RyxZip {

namespace {

constexpr qint64 kInputChunk = 64 * 1024;
constexpr qint64 kOutputChunk = 256 * 1024;
constexpr qint64 kMaxLinkTarget = PATH_MAX;

using Sink = std::function<bool(const char *data, qint64 size)>;

// The CRC-32 of entry data goes on with libdeflate's, the same as zlib's but several times as
// fast where the processor has carry-less multiplication or CRC instructions (no state, no
// memory of its own).
uLong crcUpdate(uLong crc, const void *data, size_t size)
{
    return libdeflate_crc32(uint32_t(crc), data, size);
}

constexpr ushort kExtraZip64 = 0x0001;
constexpr ushort kExtraUnicodePath = 0x7075;

// Finds the first block with the id in an extra field and its data (cut at the field's end).
bool extraBlock(const QByteArray &extra, ushort id, QByteArray *data = nullptr)
{
    const auto *p = reinterpret_cast<const uchar *>(extra.constData());
    for (int pos = 0; pos + 4 <= extra.size(); pos += 4 + readUShort(p + pos + 2)) {
        if (readUShort(p + pos) == id) {
            if (data)
                *data = extra.mid(pos + 4, readUShort(p + pos + 2));
            return true;
        }
    }
    return false;
}

quint64 readUInt64(const char *data)
{
    const auto *p = reinterpret_cast<const uchar *>(data);
    return quint64(readUInt(p)) | quint64(readUInt(p + 4)) << 32;
}

// The name a header's Unicode path field holds (version 1, with the CRC-32 of the stored
// name), as unzip, 7-Zip and bsdtar use it, with the UTF-8 flag set; else the stored name.
QByteArray unicodeName(const QByteArray &stored, const QByteArray &extra, uint *flags)
{
    QByteArray block;
    if (!extraBlock(extra, kExtraUnicodePath, &block) || block.size() < 5 || block.at(0) != 1
        || readUInt(reinterpret_cast<const uchar *>(block.constData()) + 1)
               != uint(crc32_z(0, reinterpret_cast<const Bytef *>(stored.constData()), size_t(stored.size()))))
        return stored;
    *flags |= kFlagUtf8;
    return block.mid(5);
}

} // namespace

class UnpackZipPrivate : public ZipBase
{
public:
    using ZipBase::ZipBase;

    // Where an entry's data lies and how it is stored.
    struct EntryLayout {
        qint64 dataStart;
        qint64 compressed;
        qint64 uncompressed;
        int method;
        bool descriptor; // a data descriptor follows, as either header says
    };
    // An entry's local header with the name and extra field that follow it; fault tells
    // what is wrong with it (nullptr: nothing).
    struct LocalHeader {
        LocalFileHeader h;
        QByteArray name;
        QByteArray extra;
        qint64 dataStart = -1;
        const char *fault = nullptr;
    };

    void scanFiles();
    bool entriesApart(qint64 directoryStart);
    // Bytes of the data descriptor that follows an entry's data at dataEnd; -1 when none
    // there holds the central CRC-32 and sizes.
    qint64 descriptorSize(const CentralFileHeader &central, qint64 dataEnd, qint64 directoryStart);
    // Reads at the position: from the file's handle where the reader owns the file (no seek,
    // no buffering), else through the device, seeking only when it is elsewhere.
    bool readAt(qint64 pos, void *data, qint64 size);
    // Reads the local header of entry index; what is wrong with it, or nullptr.
    const char *readLocalHeader(int index, LocalHeader *local);
    // The local header of entry index, as read once with the index.
    const char *localHeader(int index, LocalHeader *local);
    // Reads the local header of entry index and checks that it agrees with the central
    // one; false with a warning.
    bool checkLocalHeader(int index, LocalHeader *local);
    // Checks everything about entry index that can refuse it short of reading its data
    // (version, method, ZIP64, encryption, size limit, local header); false with a warning.
    bool checkEntry(int index, qint64 sizeLimit, EntryLayout *layout);
    // Streams the uncompressed contents of entry index to the sink in chunks, checking
    // bounds, size and CRC-32, and searching stored data before a data descriptor for a
    // descriptor of its own (see copyEntry), all in one pass; false (with a warning) on any
    // fault.
    bool readEntry(int index, qint64 sizeLimit, const Sink &sink);
    // The same for an entry that checkEntry has cleared with the layout.
    bool readCheckedEntry(int index, const EntryLayout &layout, const Sink &sink);
    bool inflateEntry(qint64 dataStart, qint64 compressed, qint64 uncompressed, uLong *crc, const Sink &sink);
    bool copyEntry(qint64 dataStart, qint64 size, bool search, uLong *crc, const Sink &sink);
    QByteArray entryData(int index, qint64 sizeLimit);
    // A folder's data is nothing or an empty deflate stream; false with a warning.
    bool checkFolder(int index);

    // The names as stored, where a Unicode path field replaced them in fileHeaders.
    QVector<QByteArray> storedNames;
    // Each entry's local header, read once while the index is built.
    QVector<LocalHeader> localHeaders;
    qint64 archiveSize = 0;
    // The handle of the file the reader owns and reads with pread; -1: read through the device.
    int fd = -1;
    // Buffers and inflate state kept from entry to entry.
    QByteArray inputBuffer;
    QByteArray outputBuffer;
    z_stream inflater;
    bool inflaterReady = false;
    ~UnpackZipPrivate() override
    {
        if (inflaterReady)
            inflateEnd(&inflater);
    }

    bool indexComplete = false;
    qint64 entrySizeLimit = UnpackZip::kDefaultEntrySizeLimit;
    qint64 archiveSizeLimit = UnpackZip::kDefaultArchiveSizeLimit;
};

bool UnpackZipPrivate::readAt(qint64 pos, void *data, qint64 size)
{
    if (pos < 0 || size < 0)
        return false;
    if (fd >= 0 && device->isOpen()) {
        auto *bytes = static_cast<char *>(data);
        while (size > 0) {
            const ssize_t n = ::pread(fd, bytes, size_t(std::min<qint64>(size, SSIZE_MAX)), off_t(pos));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            pos += n;
            size -= n;
        }
        return true;
    }
    return (device->pos() == pos || device->seek(pos)) && device->read(static_cast<char *>(data), size) == size;
}

void UnpackZipPrivate::scanFiles()
{
    if (!dirtyFileTree)
        return;
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) {
        status = FileOpenError;
        return;
    }
    if (!(device->openMode() & QIODevice::ReadOnly)) {
        status = FileReadError;
        return;
    }
    dirtyFileTree = false;
    // pread needs a 64-bit offset for archives past 2 GiB on 32-bit systems.
    static_assert(sizeof(off_t) == 8, "off_t is 64 bits");
    const auto *file = qobject_cast<QFile *>(device);
    if (ownDevice && file && file->handle() >= 0)
        fd = file->handle();

    const qint64 size = device->size();
    archiveSize = size;
    uchar start[4] = {0, 0, 0, 0};
    if (!readAt(0, start, 4) || readUInt(start) != kLocalHeaderSignature) {
        // An archive without entries is only its end record.
        if (size == qint64(sizeof(EndOfDirectory)) && readUInt(start) == kEndOfDirectorySignature)
            indexComplete = true;
        else
            qWarning("RyxZip: not a zip file!");
        return;
    }

    // The end record lies within the last 22 + 65535 bytes: read them once and search back.
    const qint64 tailSize = std::min<qint64>(size, qint64(sizeof(EndOfDirectory)) + 0xFFFF);
    QByteArray tail(int(tailSize), Qt::Uninitialized);
    if (!readAt(size - tailSize, tail.data(), tailSize)) {
        qWarning("RyxZip: EndOfDirectory not found");
        return;
    }
    const auto *tailData = reinterpret_cast<const uchar *>(tail.constData());
    qint64 found = -1;
    int i = 0;
    for (; i <= 0xFFFF; i++) {
        const qint64 pos = tailSize - qint64(sizeof(EndOfDirectory)) - i;
        if (pos < 0)
            break;
        if (readUInt(tailData + pos) == kEndOfDirectorySignature) {
            found = pos;
            break;
        }
    }
    if (found < 0) {
        qWarning("RyxZip: EndOfDirectory not found");
        return;
    }
    // An archive with more entries or bytes than the end record can count (as Python and
    // Info-ZIP write them past 65535 entries) has a ZIP64 locator before it: its counts
    // here are only markers or wrapped values, so the index would silently miss entries.
    if (found >= kZip64LocatorSize && readUInt(tailData + found - kZip64LocatorSize) == kZip64LocatorSignature) {
        qWarning("RyxZip: ZIP64 archives are not supported, nothing read");
        return;
    }
    EndOfDirectory eod;
    std::memcpy(&eod, tailData + found, sizeof(eod));
    const qint64 endRecordPos = size - tailSize + found;
    const qint64 directorySize = readUInt(eod.directory_size);
    const uint start_of_directory = readUInt(eod.dir_start_offset);
    const int num_dir_entries = readUShort(eod.num_dir_entries);
    const int comment_length = readUShort(eod.comment_length);
    qDebug("start_of_directory at %u, num_dir_entries=%d", start_of_directory, num_dir_entries);
    if (comment_length != i)
        qWarning("RyxZip: failed to parse zip file.");
    comment = tail.mid(int(found) + int(sizeof(eod)), std::min(comment_length, i));

    if (!device->seek(start_of_directory)) {
        qWarning("RyxZip: Failed to read complete header, index may be incomplete");
        return;
    }
    for (int n = 0; n < num_dir_entries; n++) {
        FileHeader header;
        if (device->read(reinterpret_cast<char *>(&header.h), sizeof(header.h)) != qint64(sizeof(header.h))) {
            qWarning("RyxZip: Failed to read complete header, index may be incomplete");
            return;
        }
        if (readUInt(header.h.signature) != kCentralHeaderSignature) {
            qWarning("RyxZip: invalid header signature, index may be incomplete");
            return;
        }
        const int nameLength = readUShort(header.h.file_name_length);
        const int extraLength = readUShort(header.h.extra_field_length);
        const int commentLength = readUShort(header.h.file_comment_length);
        header.file_name = device->read(nameLength);
        if (header.file_name.size() != nameLength) {
            qWarning("RyxZip: Failed to read filename from zip index, index may be incomplete");
            return;
        }
        header.extra_field = device->read(extraLength);
        if (header.extra_field.size() != extraLength) {
            qWarning("RyxZip: Failed to read extra field in zip file, skipping file, index may be incomplete");
            return;
        }
        header.file_comment = device->read(commentLength);
        if (header.file_comment.size() != commentLength) {
            qWarning("RyxZip: Failed to read read file comment, index may be incomplete");
            return;
        }
        qDebug("found file '%s'", header.file_name.constData());
        storedNames.append(header.file_name);
        uint flags = readUShort(header.h.general_purpose_bits);
        header.file_name = unicodeName(header.file_name, header.extra_field, &flags);
        writeUShort(header.h.general_purpose_bits, ushort(flags));
        fileHeaders.append(header);
    }
    // The entries read must fill the directory exactly up to the end record: a count that
    // wrapped or was cut leaves entries unread.
    if (device->pos() != qint64(start_of_directory) + directorySize || device->pos() > endRecordPos) {
        qWarning("RyxZip: the central directory does not end where the end record says, index refused");
        fileHeaders.clear();
        storedNames.clear();
        return;
    }
    if (!entriesApart(start_of_directory)) {
        fileHeaders.clear();
        storedNames.clear();
        return;
    }
    indexComplete = true;
}

// Each byte from the start of the archive to the central directory belongs to exactly one
// entry: entries whose data would overlap (several directory entries sharing one local
// header, or one entry's data running into the next local header) are refused, and so are
// bytes that no entry accounts for, before, between or after the entries. A streaming
// reader walks the local headers one after the other and would find entries there that the
// directory does not name. An entry spans its local header with the local name and extra
// field (the local extra field may differ from the central one), its data and its data
// descriptor. An entry whose local header cannot be read is left out here (reading it
// fails), and so is what follows it up to the next entry.
bool UnpackZipPrivate::entriesApart(qint64 directoryStart)
{
    struct Span {
        qint64 start;
        qint64 end; // -1: unknown, the local header cannot be read
    };
    QVector<Span> spans;
    spans.reserve(fileHeaders.size());
    localHeaders.clear();
    localHeaders.reserve(fileHeaders.size());
    for (int i = 0; i < fileHeaders.size(); i++) {
        const CentralFileHeader &central = fileHeaders.at(i).h;
        const qint64 start = readUInt(central.offset_local_header);
        localHeaders.append(LocalHeader());
        LocalHeader &local = localHeaders.last();
        local.fault = readLocalHeader(i, &local);
        if (local.fault) {
            spans.append({start, -1});
            continue;
        }
        const qint64 dataEnd = local.dataStart + qint64(readUInt(central.compressed_size));
        qint64 end = dataEnd;
        // The descriptor's flag may be set in either header; one set in the central header
        // only refuses the entry when it is read.
        if ((readUShort(local.h.general_purpose_bits) | readUShort(central.general_purpose_bits))
            & kFlagDataDescriptor) {
            const qint64 descriptor = descriptorSize(central, dataEnd, directoryStart);
            if (descriptor < 0) {
                qWarning("RyxZip: the data descriptor disagrees with the central directory, index refused");
                return false;
            }
            end += descriptor;
        }
        if (end > directoryStart) {
            qWarning("RyxZip: entry data runs into the central directory, index refused");
            return false;
        }
        spans.append({start, end});
    }
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    const auto unaccounted = [] {
        qWarning("RyxZip: bytes that no entry accounts for lie before the central directory, index refused");
        return false;
    };
    qint64 covered = 0;
    bool unknownEnd = false; // after an entry whose local header cannot be read
    for (const Span &span : qAsConst(spans)) {
        if (span.start < covered) {
            qWarning("RyxZip: entries overlap in the archive, index refused");
            return false;
        }
        if (span.start > covered && !unknownEnd)
            return unaccounted();
        unknownEnd = span.end < 0;
        if (!unknownEnd)
            covered = span.end;
    }
    return unknownEnd || covered == directoryStart || unaccounted();
}

// A data descriptor is the CRC-32 and the two sizes, with or without a signature before
// them; a CRC-32 may equal the signature, so the form is told by the values that follow:
// 16 bytes when the signature is followed by the central CRC-32 and sizes, else 12 when
// they follow at once. Streaming readers take their sizes from it, so either form must hold
// the central values.
qint64 UnpackZipPrivate::descriptorSize(const CentralFileHeader &central, qint64 dataEnd, qint64 directoryStart)
{
    const auto holdsCentral = [&central](const uchar *values) {
        return std::memcmp(values, central.crc_32, 4) == 0 && std::memcmp(values + 4, central.compressed_size, 4) == 0
               && std::memcmp(values + 8, central.uncompressed_size, 4) == 0;
    };
    uchar descriptor[16];
    const qint64 available = std::min<qint64>(sizeof(descriptor), directoryStart - dataEnd);
    if (available < kDataDescriptorSize || !readAt(dataEnd, descriptor, available))
        return -1;
    if (available == qint64(sizeof(descriptor)) && readUInt(descriptor) == kDataDescriptorSignature
        && holdsCentral(descriptor + 4))
        return sizeof(descriptor);
    return holdsCentral(descriptor) ? kDataDescriptorSize : -1;
}

// Copies stored data to the sink in chunks, with its CRC-32. With search (stored data before
// a data descriptor) it also looks for what a streaming reader takes for the end of the data:
// a signed descriptor whose CRC-32 is that of the bytes before it. The search covers the data
// and the 7 bytes after it (a signature may start in the last bytes of the data, or of a
// chunk) in the same pass; the CRC-32 is carried along to each signature found.
bool UnpackZipPrivate::copyEntry(qint64 dataStart, qint64 size, bool search, uLong *crc, const Sink &sink)
{
    const qint64 tail = search ? 7 : 0; // a signature and CRC-32 are 8 bytes
    const qint64 readable = std::min(size + tail, archiveSize - dataStart);
    if (readable < size) {
        qWarning("RyxZip: entry data lies outside the archive");
        return false;
    }
    if (inputBuffer.size() < int(kInputChunk + tail))
        inputBuffer.resize(int(kInputChunk + tail));
    auto *bytes = reinterpret_cast<uchar *>(inputBuffer.data());
    qint64 start = 0;   // data offset of bytes[0]
    qint64 held = 0;    // bytes in the buffer
    qint64 crcEnd = 0;  // data offset up to which crc is computed
    qint64 scanned = 0; // data offset up to which signatures are searched
    const auto crcTo = [&](qint64 upTo) {
        if (upTo > crcEnd)
            *crc = crcUpdate(*crc, bytes + (crcEnd - start), size_t(upTo - crcEnd));
        crcEnd = std::max(crcEnd, upTo);
    };
    while (start + held < readable) {
        const qint64 from = start + held;
        const qint64 n = std::min(kInputChunk, readable - from);
        if (!readAt(dataStart + from, bytes + held, n)) {
            qWarning("RyxZip: read error in entry data");
            return false;
        }
        held += n;
        const qint64 end = start + held;
        if (search) {
            const qint64 scanEnd = std::min(size, end - tail);
            const uchar *p = bytes + (scanned - start);
            const uchar *const stop = bytes + (std::max(scanned, scanEnd) - start);
            // Signatures starting before stop; the 7 bytes after it are in the buffer. (memchr
            // for the first byte beats memmem for all four on incompressible data.)
            while (p < stop && (p = static_cast<const uchar *>(std::memchr(p, 'P', size_t(stop - p))))) {
                if (readUInt(p) == kDataDescriptorSignature) {
                    crcTo(start + (p - bytes));
                    if (readUInt(p + 4) == uint(*crc)) {
                        qWarning("RyxZip: stored data holds a data descriptor that ends it early for a "
                                 "streaming reader, refused");
                        return false;
                    }
                }
                p++;
            }
            scanned = std::max(scanned, scanEnd);
        }
        if (from < size && !sink(reinterpret_cast<const char *>(bytes + (from - start)), std::min(end, size) - from))
            return false;
        if (end == readable)
            break;
        // Keep the last bytes for the search; the CRC-32 covers what is dropped.
        const qint64 keepFrom = end - tail;
        crcTo(std::min(keepFrom, size));
        std::memmove(bytes, bytes + (keepFrom - start), size_t(tail));
        start = keepFrom;
        held = tail;
    }
    crcTo(size);
    return true;
}

bool UnpackZipPrivate::inflateEntry(qint64 dataStart, qint64 compressed, qint64 uncompressed, uLong *crc,
                                    const Sink &sink)
{
    z_stream &zs = inflater;
    if (!inflaterReady) {
        std::memset(&zs, 0, sizeof(zs));
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
            qWarning("RyxZip: Z_MEM_ERROR: Not enough memory");
            return false;
        }
        inflaterReady = true;
    } else if (inflateReset(&zs) != Z_OK) {
        qWarning("RyxZip: inflate failed");
        return false;
    }
    zs.avail_in = 0;
    if (inputBuffer.size() < int(kInputChunk))
        inputBuffer.resize(int(kInputChunk));
    if (outputBuffer.size() < int(kOutputChunk))
        outputBuffer.resize(int(kOutputChunk));
    QByteArray &in = inputBuffer;
    QByteArray &out = outputBuffer;
    qint64 left = compressed;
    qint64 produced = 0;
    bool ok = false;
    for (;;) {
        if (zs.avail_in == 0 && left > 0) {
            const qint64 n = std::min(left, kInputChunk);
            if (!readAt(dataStart + compressed - left, in.data(), n)) {
                qWarning("RyxZip: read error in entry data");
                break;
            }
            left -= n;
            zs.next_in = reinterpret_cast<Bytef *>(in.data());
            zs.avail_in = uInt(n);
        }
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = uInt(kOutputChunk);
        const int rc = ::inflate(&zs, Z_NO_FLUSH);
        const qint64 got = kOutputChunk - qint64(zs.avail_out);
        produced += got;
        if (produced > uncompressed) {
            qWarning("RyxZip: entry inflates past its declared size, refused");
            break;
        }
        *crc = crcUpdate(*crc, out.constData(), size_t(got));
        if (got > 0 && !sink(out.constData(), got))
            break;
        if (rc == Z_STREAM_END) {
            // Bytes after the stream's end would be read by a streaming reader as what
            // follows the entry.
            ok = left == 0 && zs.avail_in == 0;
            if (!ok)
                qWarning("RyxZip: the deflate stream ends before the entry's compressed size, refused");
            break;
        }
        if (rc == Z_MEM_ERROR) {
            qWarning("RyxZip: Z_MEM_ERROR: Not enough memory");
            break;
        }
        // A dictionary request, bad data, or no progress with all input used up.
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || (rc == Z_BUF_ERROR && left == 0 && zs.avail_in == 0)) {
            qWarning("RyxZip: Z_DATA_ERROR: Input data is corrupted");
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            qWarning("RyxZip: inflate failed (%d)", rc);
            break;
        }
    }
    return ok;
}

const char *UnpackZipPrivate::readLocalHeader(int index, LocalHeader *local)
{
    static const char outside[] = "RyxZip: local header lies outside the archive";
    const FileHeader &header = fileHeaders.at(index);
    const qint64 offset = readUInt(header.h.offset_local_header);
    const qint64 size = archiveSize;
    constexpr qint64 kFixed = sizeof(local->h);
    // One read for the header, its name and an extra field as long as writers make them.
    QByteArray head(int(std::min<qint64>(std::max<qint64>(size - offset, 0),
                                         kFixed + readUShort(header.h.file_name_length) + 256)),
                    Qt::Uninitialized);
    if (head.size() < kFixed || !readAt(offset, head.data(), head.size()))
        return outside;
    std::memcpy(&local->h, head.constData(), sizeof(local->h));
    if (readUInt(local->h.signature) != kLocalHeaderSignature)
        return "RyxZip: invalid local header signature";
    const int nameLength = readUShort(local->h.file_name_length);
    const int extraLength = readUShort(local->h.extra_field_length);
    local->dataStart = offset + kFixed + nameLength + extraLength;
    if (local->dataStart > size)
        return outside;
    const int have = head.size();
    head.resize(int(kFixed) + nameLength + extraLength);
    if (head.size() > have && !readAt(offset + have, head.data() + have, head.size() - have))
        return outside;
    local->name = head.mid(int(kFixed), nameLength);
    local->extra = head.mid(int(kFixed) + nameLength, extraLength);
    return nullptr;
}

const char *UnpackZipPrivate::localHeader(int index, LocalHeader *local)
{
    if (index < localHeaders.size()) {
        *local = localHeaders.at(index);
        return local->fault;
    }
    return readLocalHeader(index, local);
}

// Other readers go by the local header where we go by the directory (unzip takes the
// compressed size from it, streaming readers everything), so the two must tell the same
// entry: name (as stored and as its Unicode path field gives it), method, whether a data
// descriptor follows and, unless one does (the local values are then zero or partly
// filled in), CRC-32 and sizes. A streaming writer sets the descriptor flag in the local
// header only, with zeros there: accepted when each local value is zero or the central
// one (the descriptor, checked with the index, holds the central values). The extra fields
// may differ (Info-ZIP writes a longer one locally). The directory may not hold ZIP64
// sizes; a local ZIP64 block (as Python writes it when told to) must hold the central
// sizes, folders' too: a streaming reader takes them over the local ones and skips what
// they cover.
bool UnpackZipPrivate::checkLocalHeader(int index, LocalHeader *local)
{
    if (const char *fault = localHeader(index, local)) {
        qWarning("%s", fault);
        return false;
    }
    const FileHeader &header = fileHeaders.at(index);
    QByteArray localZip64;
    const bool hasLocalZip64 = extraBlock(local->extra, kExtraZip64, &localZip64);
    if (extraBlock(header.extra_field, kExtraZip64)
        || (hasLocalZip64
            && (localZip64.size() < 16 || readUInt64(localZip64.constData()) != readUInt(header.h.uncompressed_size)
                || readUInt64(localZip64.constData() + 8) != readUInt(header.h.compressed_size)))) {
        qWarning("RyxZip: ZIP64 entries are not supported");
        return false;
    }
    const uint flags = readUShort(header.h.general_purpose_bits);
    const uint localFlags = readUShort(local->h.general_purpose_bits);
    uint localNameFlags = localFlags;
    const QByteArray localName = unicodeName(local->name, local->extra, &localNameFlags);
    // Each local value is the central one, or zero where the local header alone announces a
    // data descriptor, or the ZIP64 marker where the local ZIP64 block holds the size.
    const bool localDescriptorOnly = (localFlags & kFlagDataDescriptor) && !(flags & kFlagDataDescriptor);
    const auto agrees = [&](const uchar *localValue, const uchar *centralValue, bool size) {
        const uint value = readUInt(localValue);
        return value == readUInt(centralValue) || (localDescriptorOnly && value == 0)
               || (size && value == kMaxZipSize && hasLocalZip64);
    };
    const bool valuesAgree = agrees(local->h.crc_32, header.h.crc_32, false)
                             && agrees(local->h.compressed_size, header.h.compressed_size, true)
                             && agrees(local->h.uncompressed_size, header.h.uncompressed_size, true);
    const char *differs = nullptr;
    if (local->name != storedNames.at(index) || localName != header.file_name
        || decodeEntryName(localNameFlags, localName) != decodeEntryName(flags, header.file_name))
        differs = "name";
    else if (readUShort(local->h.compression_method) != readUShort(header.h.compression_method))
        differs = "compression method";
    else if ((flags & kFlagDataDescriptor) && !(localFlags & kFlagDataDescriptor))
        differs = "data descriptor flag";
    else if (localDescriptorOnly && !valuesAgree)
        differs = "data descriptor flag";
    else if (!(localFlags & kFlagDataDescriptor) && !valuesAgree)
        differs = "CRC-32 or sizes";
    if (differs) {
        qWarning("RyxZip: the local header disagrees with the central directory (%s)", differs);
        return false;
    }
    return true;
}

bool UnpackZipPrivate::checkEntry(int index, qint64 sizeLimit, EntryLayout *layout)
{
    const FileHeader &header = fileHeaders.at(index);
    const int needed = readUShort(header.h.version_needed) & 0xFF;
    if (needed > kVersionNeeded) {
        qWarning("RyxZip: .ZIP specification version %d implementationis needed to extract the data.", needed);
        return false;
    }
    const uint flags = readUShort(header.h.general_purpose_bits);
    const qint64 compressed = readUInt(header.h.compressed_size);
    const qint64 uncompressed = readUInt(header.h.uncompressed_size);
    const qint64 offset = readUInt(header.h.offset_local_header);
    if (compressed == kMaxZipSize || uncompressed == kMaxZipSize || offset == kMaxZipSize) {
        qWarning("RyxZip: ZIP64 entries are not supported");
        return false;
    }
    if (uncompressed > sizeLimit) {
        qWarning() << "RyxZip: entry of" << uncompressed << "bytes exceeds the limit of" << sizeLimit
                   << "bytes, refused:" << header.file_name;
        return false;
    }
    LocalHeader local;
    if (!checkLocalHeader(index, &local))
        return false;
    if (flags & kFlagEncrypted) {
        qWarning("RyxZip: Unsupported encryption method is needed to extract the data.");
        return false;
    }
    if (local.dataStart + compressed > archiveSize) {
        qWarning("RyxZip: entry data lies outside the archive");
        return false;
    }
    const int method = readUShort(local.h.compression_method);
    if (method == kMethodStored && compressed != uncompressed) {
        qWarning("RyxZip: stored entry whose sizes differ, refused");
        return false;
    }
    if (method != kMethodStored && method != kMethodDeflated) {
        qWarning("RyxZip: Unsupported compression method %d is needed to extract the data.", method);
        return false;
    }
    const bool descriptor = ((flags | readUShort(local.h.general_purpose_bits)) & kFlagDataDescriptor) != 0;
    *layout = EntryLayout{local.dataStart, compressed, uncompressed, method, descriptor};
    return true;
}

bool UnpackZipPrivate::readEntry(int index, qint64 sizeLimit, const Sink &sink)
{
    EntryLayout layout;
    return checkEntry(index, sizeLimit, &layout) && readCheckedEntry(index, layout, sink);
}

bool UnpackZipPrivate::readCheckedEntry(int index, const EntryLayout &layout, const Sink &sink)
{
    const FileHeader &header = fileHeaders.at(index);
    uLong crc = 0;
    qint64 produced = 0;
    const Sink counted = [&](const char *data, qint64 n) {
        produced += n;
        return sink(data, n);
    };
    const bool ok = layout.method == kMethodStored
                        ? copyEntry(layout.dataStart, layout.uncompressed, layout.descriptor, &crc, counted)
                        : inflateEntry(layout.dataStart, layout.compressed, layout.uncompressed, &crc, counted);
    if (!ok)
        return false;
    if (produced != layout.uncompressed) {
        qWarning() << "RyxZip: entry size mismatch:" << header.file_name;
        return false;
    }
    if (uint(crc) != readUInt(header.h.crc_32)) {
        qWarning() << "RyxZip: CRC-32 mismatch:" << header.file_name;
        return false;
    }
    return true;
}

QByteArray UnpackZipPrivate::entryData(int index, qint64 sizeLimit)
{
    QByteArray result;
    result.reserve(int(std::min<qint64>(readUInt(fileHeaders.at(index).h.uncompressed_size), sizeLimit)));
    const bool ok = readEntry(index, sizeLimit, [&result](const char *data, qint64 n) {
        result.append(data, int(n));
        return true;
    });
    return ok ? result : QByteArray();
}

bool UnpackZipPrivate::checkFolder(int index)
{
    LocalHeader local;
    if (!checkLocalHeader(index, &local))
        return false;
    const CentralFileHeader &central = fileHeaders.at(index).h;
    if (readUInt(central.compressed_size) == 0 && readUInt(central.uncompressed_size) == 0)
        return true;
    // Java writes folders as deflated empty streams.
    if (readUShort(central.compression_method) != kMethodDeflated || readUInt(central.uncompressed_size) != 0) {
        qWarning("RyxZip: folder entry holds data, refused");
        return false;
    }
    return readEntry(index, 0, [](const char *, qint64) { return true; });
}

UnpackZip::UnpackZip(QIODevice *device)
    : d(new UnpackZipPrivate(device, false))
{
}

UnpackZip::UnpackZip(const QString &fileName, QIODevice::OpenMode mode)
    : d(new UnpackZipPrivate(new QFile(fileName), true))
{
    d->status = openArchiveFile(static_cast<QFile *>(d->device), mode, false);
}

UnpackZip::~UnpackZip()
{
    close();
}

QIODevice *UnpackZip::device() const
{
    return d->device;
}

bool UnpackZip::isReadable() const
{
    return d->device->isReadable();
}

bool UnpackZip::exists() const
{
    return d->deviceExists();
}

Status UnpackZip::status() const
{
    return d->status;
}

void UnpackZip::close()
{
    d->fd = -1;
    d->device->close();
}

int UnpackZip::count() const
{
    d->scanFiles();
    return d->fileHeaders.size();
}

ZipFileInfo UnpackZip::entryInfoAt(int index) const
{
    d->scanFiles();
    if (index < 0 || index >= d->fileHeaders.size())
        return ZipFileInfo();
    return d->fillFileInfo(index);
}

QVector<ZipFileInfo> UnpackZip::fileInfoList() const
{
    d->scanFiles();
    QVector<ZipFileInfo> list;
    list.reserve(d->fileHeaders.size());
    for (int i = 0; i < d->fileHeaders.size(); i++)
        list.append(d->fillFileInfo(i));
    return list;
}

QByteArray UnpackZip::fileData(const QString &fileName) const
{
    d->scanFiles();
    for (int i = 0; i < d->fileHeaders.size(); i++) {
        const FileHeader &header = d->fileHeaders.at(i);
        if (decodeEntryName(header, header.file_name) == fileName)
            return d->entryData(i, d->entrySizeLimit);
    }
    return QByteArray();
}

QByteArray UnpackZip::entryData(int index) const
{
    d->scanFiles();
    if (index < 0 || index >= d->fileHeaders.size())
        return QByteArray();
    return d->entryData(index, d->entrySizeLimit);
}

void UnpackZip::setEntrySizeLimit(qint64 bytes)
{
    d->entrySizeLimit = bytes;
}

qint64 UnpackZip::entrySizeLimit() const
{
    return d->entrySizeLimit;
}

void UnpackZip::setArchiveSizeLimit(qint64 bytes)
{
    d->archiveSizeLimit = bytes;
}

qint64 UnpackZip::archiveSizeLimit() const
{
    return d->archiveSizeLimit;
}


namespace {

// The staging folder of an extraction: this prefix and mkdtemp's six letters and digits.
constexpr char kStagingPrefix[] = ".ryxzip-";
constexpr int kStagingPrefixLength = sizeof(kStagingPrefix) - 1;
constexpr int kStagingRandomLength = 6;

bool hasParentComponent(const QByteArray &path)
{
    const QList<QByteArray> parts = path.split('/');
    return std::any_of(parts.cbegin(), parts.cend(), [](const QByteArray &p) { return p == ".."; });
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

bool isInside(const QByteArray &root, const QByteArray &path)
{
    if (root == "/")
        return path.startsWith('/');
    return path == root || path.startsWith(root + '/');
}

QByteArray realPath(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return QByteArray();
    QByteArray result(resolved);
    std::free(resolved);
    return result;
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
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return true;
}

// Removes the open staging folder name of root (open as rootFd) when it holds nothing but
// what an extraction puts there: entries named by a number (files, links, and folders with
// what the archive holds below them); false, leaving it whole, otherwise.
bool removeStagingFolder(const QByteArray &root, int rootFd, const QByteArray &name, int fd)
{
    QVector<QByteArray> names;
    if (!folderNames(fd, &names))
        return false;
    if (!std::all_of(names.cbegin(), names.cend(), [](const QByteArray &n) {
            return std::all_of(n.cbegin(), n.cend(), [](char c) { return c >= '0' && c <= '9'; });
        }))
        return false;
    for (const QByteArray &n : qAsConst(names))
        ryx_rm_rf((root + '/' + name + '/' + n).constData()); // links removed, never followed
    return ::unlinkat(rootFd, name.constData(), AT_REMOVEDIR) == 0;
}

// Opens a folder of rootFd that this process's user owns (never through a link); -1 otherwise.
int openOwnFolder(int rootFd, const char *name, struct stat *st)
{
    const int fd = ::openat(rootFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISDIR(st->st_mode) || st->st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the staging folders that killed extractions left below rootFd: of the staging
// name form, owned by this user, holding nothing but temporaries and not locked by a running
// extraction (each holds a lock on its own as long as it runs).
void removeLeftStaging(const QByteArray &root, int rootFd)
{
    QVector<QByteArray> names;
    if (!folderNames(rootFd, &names))
        return;
    for (const QByteArray &name : qAsConst(names)) {
        if (!isStagingName(name.constData()))
            continue;
        struct stat st;
        const int fd = openOwnFolder(rootFd, name.constData(), &st);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && removeStagingFolder(root, rootFd, name, fd))
            qInfo() << "RyxZip: removed the staging folder a stopped extraction left:" << name;
        ::close(fd);
    }
}

// What one extraction changed on disk so far, undone unless it is finished: the folders it
// made (for the destination and below it, in the order made) and its staging folder, where
// the entries wait (named by their number) until all of them have passed.
class Extraction
{
public:
    Extraction() = default;
    Extraction(const Extraction &) = delete;
    Extraction &operator=(const Extraction &) = delete;
    ~Extraction()
    {
        removeStaging();
        if (!m_finished) {
            for (auto it = m_made.crbegin(); it != m_made.crend(); ++it)
                ::rmdir(it->constData());
        }
        if (m_rootFd >= 0)
            ::close(m_rootFd);
    }

    // Makes the missing folders of the absolute path, as mkdir -p does (mode 0755 less the
    // umask); a folder or a link to one there already will do.
    bool makeDestination(const QByteArray &path)
    {
        QByteArray prefix;
        for (const QByteArray &part : pathComponents(path)) {
            prefix += '/' + part;
            struct stat st;
            if (::mkdir(prefix.constData(), 0755) == 0)
                m_made.append(prefix);
            else if (::stat(prefix.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
        }
        return true;
    }

    // Makes the staging folder (mode 0700) in root, and first removes those that stopped
    // runs left there.
    bool makeStaging(const QByteArray &root)
    {
        m_root = root;
        m_rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_rootFd < 0)
            return false;
        removeLeftStaging(root, m_rootFd);
        // A run that cleans up at the same moment can take a new folder for a left one before
        // it is locked: then it is gone, and another is made.
        for (int attempt = 0; attempt < 4; attempt++) {
            QByteArray path = root + '/' + kStagingPrefix + QByteArray(kStagingRandomLength, 'X');
            if (!::mkdtemp(path.data()))
                return false;
            const QByteArray name = path.mid(root.size() + 1);
            struct stat st, atPath;
            const int fd = openOwnFolder(m_rootFd, name.constData(), &st);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0
                && ::fstatat(m_rootFd, name.constData(), &atPath, AT_SYMLINK_NOFOLLOW) == 0
                && atPath.st_ino == st.st_ino && atPath.st_dev == st.st_dev) {
                m_stagingFd = fd;
                m_stagingName = name;
                m_stagingDevice = st.st_dev;
                return true;
            }
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

    int stagingFd() const { return m_stagingFd; }
    dev_t stagingDevice() const { return m_stagingDevice; }

    // Keeps what was made and removes the staging folder.
    void finish()
    {
        m_finished = true;
        removeStaging();
    }

private:
    void removeStaging()
    {
        if (m_stagingFd < 0)
            return;
        if (!removeStagingFolder(m_root, m_rootFd, m_stagingName, m_stagingFd))
            qWarning() << "RyxZip: cannot remove the staging folder" << m_stagingName;
        ::close(m_stagingFd);
        m_stagingFd = -1;
    }

    QVector<QByteArray> m_made;
    QByteArray m_root;
    int m_rootFd = -1;
    int m_stagingFd = -1;
    QByteArray m_stagingName;
    dev_t m_stagingDevice = 0;
    bool m_finished = false;
};

struct PlannedEntry {
    int index;
    ZipFileInfo info;
    QByteArray path; // cleaned stored name relative to the destination, without "." components
    QByteArray linkTarget;
    UnpackZipPrivate::EntryLayout layout; // a file's, as checked
};

// Where a folder an entry needs lies: its real path, whether the extraction makes it, and
// its file system.
struct PlannedFolder {
    QByteArray real;
    bool toMake = false;
    dev_t device = 0;
    QByteArray staged; // where a folder to make is made, in the staging folder
};

QByteArray parentOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

QByteArray leafOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Resolves each folder (parents first) below root as the target holds it now, without
// changing anything: an existing folder, a link inside root to one, or a folder to make.
// False with a warning when a file or a link elsewhere is in the way.
bool planFolders(const QByteArray &root, const QVector<QByteArray> &folders, QHash<QByteArray, PlannedFolder> *planned)
{
    struct stat st;
    if (::stat(root.constData(), &st) != 0)
        return false;
    planned->insert(QByteArray(), PlannedFolder{root, false, st.st_dev, QByteArray()});
    for (const QByteArray &folder : folders) {
        const PlannedFolder parent = planned->value(parentOf(folder));
        PlannedFolder f{parent.real + '/' + leafOf(folder), true, parent.device, QByteArray()};
        if (!parent.toMake) {
            if (::lstat(f.real.constData(), &st) == 0) {
                if (S_ISLNK(st.st_mode)) {
                    f.real = realPath(f.real);
                    if (f.real.isEmpty() || !isInside(root, f.real) || ::stat(f.real.constData(), &st) != 0)
                        f.real.clear();
                }
                if (f.real.isEmpty() || !S_ISDIR(st.st_mode)) {
                    qWarning() << "RyxZip: cannot create folder" << folder << ", nothing extracted";
                    return false;
                }
                f.toMake = false;
                f.device = st.st_dev;
            } else if (errno != ENOENT) {
                qWarning() << "RyxZip: cannot create folder" << folder << ", nothing extracted";
                return false;
            }
        }
        planned->insert(folder, f);
    }
    return true;
}

} // namespace

// Extracting is all or nothing up to the moment the first entry takes its place. Planning
// refuses what the archive rules out by itself before anything is read: names that climb out,
// entries whose paths clash, name components the file system cannot take. Then every file is
// written once, into a staging folder in the destination, and checked as it is written (size,
// CRC-32, a data descriptor inside stored data); links and the folders the target lacks are
// made there too. Only when all have passed, and the target holds nothing in their way, do the
// new folders (with what they hold), then links, then files take their places (renamed,
// within one file system), and the folders' modes are set. A failure before that leaves the
// target as it was: the staging folder and every folder made go again.
bool UnpackZip::extractAll(const QString &destinationDir) const
{
    d->scanFiles();
    QVector<ZipFileInfo> infos;
    infos.reserve(d->fileHeaders.size());
    for (int i = 0; i < d->fileHeaders.size(); i++)
        infos.append(d->fillFileInfo(i, false));
    if (d->status != NoError || !d->indexComplete) {
        qWarning("RyxZip: the archive index could not be read, nothing extracted");
        return false;
    }

    QVector<PlannedEntry> entries;
    entries.reserve(infos.size());
    QVector<QByteArray> folders; // every folder an entry is or needs, parents first
    QSet<QByteArray> folderSet;
    QHash<QByteArray, int> lastEntry; // a file's or link's path: the last of its entries
    qint64 total = 0;
    for (int i = 0; i < infos.size(); i++) {
        const FileHeader &header = d->fileHeaders.at(i);
        const QList<QByteArray> parts = pathComponents(entryNameBytes(header, cleanEntryName(header.file_name)));
        PlannedEntry e{i, infos.at(i), parts.join('/'), QByteArray(), {}};
        total += e.info.size;
        if (!e.info.isDir && !e.info.isFile && !e.info.isSymLink) {
            qWarning() << "RyxZip: entry of an unsupported kind, nothing extracted:" << e.path;
            return false;
        }
        if (hasParentComponent(e.path)) {
            qWarning() << "RyxZip: entry path climbs out of the destination, nothing extracted:" << e.path;
            return false;
        }
        if (e.path.isEmpty() && !e.info.isDir) {
            qWarning("RyxZip: entry without a name, nothing extracted");
            return false;
        }
        QByteArray prefix;
        for (int k = 0; k < parts.size() - (e.info.isDir ? 0 : 1); k++) {
            prefix += (k ? "/" : "") + parts.at(k);
            if (!folderSet.contains(prefix)) {
                folderSet.insert(prefix);
                folders.append(prefix);
            }
        }
        if (!e.info.isDir)
            lastEntry.insert(e.path, entries.size());
        entries.append(e);
    }
    for (const PlannedEntry &e : qAsConst(entries)) {
        if (!e.info.isDir && folderSet.contains(e.path)) {
            qWarning() << "RyxZip: entries clash: a file or link where another entry needs a folder, nothing extracted:"
                       << e.path;
            return false;
        }
    }
    if (total > d->archiveSizeLimit) {
        qWarning() << "RyxZip: archive of" << total << "bytes exceeds the limit of" << d->archiveSizeLimit
                   << "bytes, nothing extracted";
        return false;
    }

    Extraction extraction;
    if (!extraction.makeDestination(QFile::encodeName(QDir(destinationDir).absolutePath()))) {
        qWarning() << "RyxZip: cannot create" << destinationDir;
        return false;
    }
    const QByteArray root = realPath(QFile::encodeName(destinationDir));
    if (root.isEmpty()) {
        qWarning() << "RyxZip: cannot resolve" << destinationDir;
        return false;
    }
    const long nameMax = ::pathconf(root.constData(), _PC_NAME_MAX);
    for (const PlannedEntry &e : qAsConst(entries)) {
        const QList<QByteArray> parts = e.path.split('/');
        if (std::any_of(parts.cbegin(), parts.cend(),
                        [nameMax](const QByteArray &p) { return p.size() > (nameMax > 0 ? nameMax : NAME_MAX); })) {
            qWarning() << "RyxZip: entry name with a component longer than the file system allows, nothing extracted:"
                       << e.path;
            return false;
        }
    }

    // What refuses an entry short of its data, and the links' targets.
    for (PlannedEntry &e : entries) {
        // Folders hold no more than an empty stream.
        if ((e.info.isFile && !d->checkEntry(e.index, d->entrySizeLimit, &e.layout)) || (e.info.isDir && !d->checkFolder(e.index))) {
            qWarning() << "RyxZip: entry refused, nothing extracted:" << e.path;
            return false;
        }
        if (e.info.isSymLink) {
            e.linkTarget = d->entryData(e.index, kMaxLinkTarget);
            if (e.linkTarget.isEmpty() || e.linkTarget.startsWith('/') || hasParentComponent(e.linkTarget)
                || e.linkTarget.contains('\0')) {
                qWarning() << "RyxZip: symbolic link leads out of the destination, nothing extracted:" << e.path
                           << "->" << e.linkTarget;
                return false;
            }
        }
    }

    // Where each entry goes, as the target holds it now. Nothing may be in the way: a folder
    // where a file or link goes, a file where a folder goes, a folder on another file system
    // than the staging folder (a rename cannot cross one).
    QHash<QByteArray, PlannedFolder> planned;
    if (!planFolders(root, folders, &planned))
        return false;
    if (!extraction.makeStaging(root)) {
        qWarning() << "RyxZip: cannot create a staging folder in" << destinationDir;
        return false;
    }
    // A rename cannot cross file systems: what goes into a folder the target has needs that
    // folder on the staging folder's.
    const auto onStagingDevice = [&](const QByteArray &path) {
        const PlannedFolder parent = planned.value(parentOf(path));
        if (parent.toMake || parent.device == extraction.stagingDevice())
            return true;
        qWarning() << "RyxZip: entry on another file system than the destination, nothing extracted:" << path;
        return false;
    };
    const auto inTheWay = [&](const QByteArray &path) {
        const PlannedFolder parent = planned.value(parentOf(path));
        struct stat st;
        if (!parent.toMake && ::lstat((parent.real + '/' + leafOf(path)).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            qWarning() << "RyxZip: entry" << path << "is a folder in the target, nothing extracted";
            return true;
        }
        return false;
    };
    const int staging = extraction.stagingFd();
    // A folder the target lacks is made in the staging folder: one whose parent exists under a
    // number of its own (after the entries' numbers), the folders below it and their files
    // and links under their own names inside it, so that it takes its place whole.
    QVector<QByteArray> newRoots;
    for (const QByteArray &folder : qAsConst(folders)) {
        PlannedFolder &f = planned[folder];
        if (!f.toMake)
            continue;
        const PlannedFolder &parent = planned[parentOf(folder)];
        if (parent.toMake) {
            f.staged = parent.staged + '/' + leafOf(folder);
        } else {
            if (!onStagingDevice(folder))
                return false;
            f.staged = QByteArray::number(entries.size() + newRoots.size());
            newRoots.append(folder);
        }
        if (::mkdirat(staging, f.staged.constData(), 0755) != 0) {
            qWarning() << "RyxZip: cannot create folder" << folder << ", nothing extracted";
            return false;
        }
    }
    // Where entry k waits: inside its new folder, or under its number.
    const auto stagedName = [&](int k) {
        const PlannedEntry &e = entries.at(k);
        const PlannedFolder &parent = planned[parentOf(e.path)];
        return parent.toMake && lastEntry.value(e.path) == k ? parent.staged + '/' + leafOf(e.path)
                                                              : QByteArray::number(k);
    };

    for (int k = 0; k < entries.size(); k++) {
        const PlannedEntry &e = entries.at(k);
        if (!e.info.isDir && lastEntry.value(e.path) == k && !onStagingDevice(e.path))
            return false;
    }

    // Every file and link into the staging folder, each file read once and checked as written.
    const mode_t umask = processUmask();
    for (int k = 0; k < entries.size(); k++) {
        const PlannedEntry &e = entries.at(k);
        const QByteArray name = stagedName(k);
        if (e.info.isSymLink && ::symlinkat(e.linkTarget.constData(), staging, name.constData()) != 0) {
            qWarning() << "RyxZip: cannot create symbolic link" << e.path;
            return false;
        }
        if (!e.info.isFile)
            continue;
        // Created with its mode (the umask already taken off); in the 0700 staging folder no one
        // else reaches it meanwhile.
        const int fd = ::openat(staging, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                mode_t(entryMode(e.info, umask)));
        bool written = fd >= 0 && d->readCheckedEntry(e.index, e.layout, [fd](const char *data, qint64 n) {
            return n >= 0 && ryx_file_write_all(fd, data, size_t(n)) == 0;
        });
        written = (fd < 0 || ::close(fd) == 0) && written;
        if (!written) {
            qWarning() << "RyxZip: cannot extract" << e.path;
            return false;
        }
    }

    // Looked at again now that all has passed, since the target may have changed meanwhile.
    for (int k = 0; k < entries.size(); k++) {
        const PlannedEntry &e = entries.at(k);
        if (!e.info.isDir && lastEntry.value(e.path) == k && inTheWay(e.path))
            return false;
    }

    // All passed: the new folders with what they hold, then links, then files into place;
    // then the folders' modes. A new folder never replaces what has appeared in its place.
    bool placed = true;
    for (int n = 0; n < newRoots.size() && placed; n++) {
        const PlannedFolder &f = planned[newRoots.at(n)];
        placed = ::renameat2(staging, f.staged.constData(), AT_FDCWD, f.real.constData(), RENAME_NOREPLACE) == 0;
        if (!placed && errno == EINVAL) { // a file system without RENAME_NOREPLACE
            struct stat st;
            placed = ::lstat(f.real.constData(), &st) != 0 && errno == ENOENT
                     && ::renameat(staging, f.staged.constData(), AT_FDCWD, f.real.constData()) == 0;
        }
        if (!placed) {
            qWarning() << "RyxZip: cannot move folder" << newRoots.at(n) << "into place:" << std::strerror(errno);
            if (n == 0)
                return false; // nothing has taken its place yet
        }
    }
    QByteArray parent; // the folder parentFd is open on: entries mostly come folder by folder
    int parentFd = -1;
    for (const bool links : {true, false}) {
        for (int k = 0; k < entries.size() && placed; k++) {
            const PlannedEntry &e = entries.at(k);
            if (e.info.isDir || e.info.isSymLink != links || lastEntry.value(e.path) != k
                || planned.value(parentOf(e.path)).toMake)
                continue;
            if (parentFd < 0 || parentOf(e.path) != parent) {
                if (parentFd >= 0)
                    ::close(parentFd);
                parent = parentOf(e.path);
                parentFd = ::open(planned.value(parent).real.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            placed = parentFd >= 0
                     && ::renameat(staging, QByteArray::number(k).constData(), parentFd, leafOf(e.path).constData()) == 0;
            if (!placed)
                qWarning() << "RyxZip: cannot move" << e.path << "into place:" << std::strerror(errno);
        }
    }
    if (parentFd >= 0)
        ::close(parentFd);
    extraction.finish();
    if (!placed)
        return false;

    QMap<QByteArray, uint> folderModes; // real path: mode
    for (const PlannedEntry &e : qAsConst(entries)) {
        if (e.info.isDir && !e.path.isEmpty()) // "./" names the destination itself, whose permissions stay
            folderModes.insert(planned.value(e.path).real, entryMode(e.info, umask));
    }
    QVector<QPair<QByteArray, uint>> byDepth;
    for (auto it = folderModes.cbegin(); it != folderModes.cend(); ++it)
        byDepth.append(qMakePair(it.key(), it.value()));
    std::stable_sort(byDepth.begin(), byDepth.end(), [](const QPair<QByteArray, uint> &a, const QPair<QByteArray, uint> &b) {
        return a.first.count('/') > b.first.count('/');
    });
    for (const auto &folder : qAsConst(byDepth)) {
        if (::chmod(folder.first.constData(), folder.second) != 0) {
            qWarning() << "RyxZip: cannot set the permissions of" << folder.first;
            return false;
        }
    }
    return true;
}

bool fileDecompression(const QString &archivePath, const QString &destinationDir)
{
    UnpackZip zip(archivePath, QIODevice::ReadOnly);
    if (zip.status() != NoError) {
        qWarning("RyxZip: open archive error");
        zip.close();
        return false;
    }
    // The destination is made by the extraction, and removed again when it fails.
    return zip.extractAll(destinationDir);
}

} // namespace RyxZip
