#include "RyxUnpackZip_p.h"
#include "RyxZipExtract.h"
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

bool UnpackZip::extractAll(const QString &destinationDir) const
{
    ZipExtraction extraction(d.get(), QFile::encodeName(destinationDir));
    return extraction.run();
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
