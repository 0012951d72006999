/*
 * Turns zip header fields into host values and back, and holds the name, date, permission and raw
 * deflate conversions that go with them. Apart from ZipBase, the functions keep no state and work
 * on what the caller passes in. fillFileInfo brings them together: it takes a central header from
 * fileHeaders, works out the entry's kind and permissions from the host system that wrote it, then
 * cleans the stored name and decodes it. Cleaning comes before decoding, so the folder test on a
 * trailing separator has to look at the stored name.
 */
#include "RyxZipFormat.h"

#include <QDebug>
#include <QFile>
#include <QIODevice>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace RyxZip {

// The bytes are widened to uint before the shift, as a top byte of 0x80 or more shifted by 24
// would not fit an int. The bytes 50 4B 03 04 give 0x04034B50, whatever the host's byte order or
// the alignment of data.
uint readUInt(const uchar *data)
{
    return uint(data[0]) | (uint(data[1]) << 8) | (uint(data[2]) << 16) | (uint(data[3]) << 24);
}

ushort readUShort(const uchar *data)
{
    return ushort(data[0] | (data[1] << 8));
}

void writeUInt(uchar *data, uint value)
{
    data[0] = uchar(value);
    data[1] = uchar(value >> 8);
    data[2] = uchar(value >> 16);
    data[3] = uchar(value >> 24);
}

void writeUShort(uchar *data, ushort value)
{
    data[0] = uchar(value);
    data[1] = uchar(value >> 8);
}

void copyUInt(uchar *dest, const uchar *src)
{
    std::memcpy(dest, src, 4);
}

void copyUShort(uchar *dest, const uchar *src)
{
    std::memcpy(dest, src, 2);
}

// The CRC, sizes and both lengths are taken as they stand in ch, so they must be final before this
// call, and the name and extra field written after the header must have those lengths.
LocalFileHeader toLocalHeader(const CentralFileHeader &ch)
{
    LocalFileHeader h;
    writeUInt(h.signature, kLocalHeaderSignature);
    copyUShort(h.version_needed, ch.version_needed);
    copyUShort(h.general_purpose_bits, ch.general_purpose_bits);
    copyUShort(h.compression_method, ch.compression_method);
    copyUInt(h.last_mod_file, ch.last_mod_file);
    copyUInt(h.crc_32, ch.crc_32);
    copyUInt(h.compressed_size, ch.compressed_size);
    copyUInt(h.uncompressed_size, ch.uncompressed_size);
    copyUShort(h.file_name_length, ch.file_name_length);
    copyUShort(h.extra_field_length, ch.extra_field_length);
    return h;
}

namespace {

struct PermissionBit {
    QFile::Permissions perms;
    uint mode;
};

// Qt has separate Owner and User flags where Unix has one bit. Either flag sets the bit in
// permissionsToMode, and the bit sets both flags in modeToPermissions.
const PermissionBit s_permissionBits[] = {
    {QFile::ReadOwner | QFile::ReadUser, 0x100},
    {QFile::WriteOwner | QFile::WriteUser, 0x080},
    {QFile::ExeOwner | QFile::ExeUser, 0x040},
    {QFile::ReadGroup, 0x020},
    {QFile::WriteGroup, 0x010},
    {QFile::ExeGroup, 0x008},
    {QFile::ReadOther, 0x004},
    {QFile::WriteOther, 0x002},
    {QFile::ExeOther, 0x001},
};

} // namespace

uint permissionsToMode(QFile::Permissions perms)
{
    uint mode = 0;
    for (const PermissionBit &bit : s_permissionBits) {
        if (perms & bit.perms)
            mode |= bit.mode;
    }
    return mode;
}

uint folderMode(uint mode)
{
    // Read bits sit two places above execute bits in each group of three: 0640 & 0444 is 0440,
    // shifted it is 0110, and the result is 0750.
    return mode | ((mode & 0444) >> 2);
}

QFile::Permissions modeToPermissions(uint mode)
{
    QFile::Permissions perms;
    for (const PermissionBit &bit : s_permissionBits) {
        if (mode & bit.mode)
            perms |= bit.perms;
    }
    return perms;
}

void writeMSDosDate(uchar *dest, const QDateTime &dt)
{
    if (!dt.isValid()) {
        std::memset(dest, 0, 4);
        return;
    }
    QDate date = dt.date();
    QTime time = dt.time();
    // The year has seven bits counted from 1980, so 2107 is the last that fits; a year outside
    // would spill into or corrupt the packed fields.
    if (date.year() < 1980) {
        date = QDate(1980, 1, 1);
        time = QTime(0, 0, 0);
    } else if (date.year() > 2107) {
        date = QDate(2107, 12, 31);
        time = QTime(23, 59, 58);
    }
    // Seconds are stored halved, so an odd second is lost. 13:45:31 gives 15 + 45 * 32 + 13 * 2048
    // = 28079, and 2024-03-15 gives 15 + 3 * 32 + 44 * 512 = 22639.
    writeUShort(dest, ushort(time.second() / 2 + time.minute() * 32 + time.hour() * 2048));
    writeUShort(dest + 2, ushort(date.day() + date.month() * 32 + (date.year() - 1980) * 512));
}

// The fields are not range-checked here: a month or day of 0, as in the four zero bytes of an
// invalid date, makes an invalid QDate and so an invalid result.
QDateTime readMSDosDate(const uchar *src)
{
    const uint time = readUShort(src);
    const uint date = readUShort(src + 2);
    const QDate d(int(date >> 9) + 1980, int((date >> 5) & 0x0F), int(date & 0x1F));
    const QTime t(int(time >> 11), int((time >> 5) & 0x3F), int(time & 0x1F) * 2);
    return QDateTime(d, t, Qt::LocalTime);
}

int deflate(const QByteArray &in, QByteArray *out)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    // Negative window bits leave out the zlib header and checksum, as zip entries hold the bare
    // deflate stream.
    int rc = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK)
        return rc;
    const qint64 n = in.size();
    // A first guess with a little room for data that does not shrink: 10000 bytes give 10000 + 2 +
    // 0 + 11 = 10013. The loop below doubles it when it falls short.
    qint64 capacity = n + n / 4096 + n / 16384 + 11;
    // in and out must be different arrays, since out is emptied before the input is read.
    out->clear();
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    zs.avail_in = uInt(n);
    qint64 produced = 0;
    for (;;) {
        if (capacity > INT_MAX) {
            rc = Z_MEM_ERROR;
            break;
        }
        out->resize(int(capacity));
        // Set again on each round because resize may move the buffer; the bytes already produced
        // are kept and the output goes on after them.
        zs.next_out = reinterpret_cast<Bytef *>(out->data()) + produced;
        zs.avail_out = uInt(capacity - produced);
        rc = ::deflate(&zs, Z_FINISH);
        produced = qint64(zs.total_out);
        if (rc == Z_STREAM_END) {
            rc = Z_OK;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;
        // The buffer was too small: grow it and let deflate go on where it stopped.
        capacity *= 2;
    }
    deflateEnd(&zs);
    if (rc == Z_OK)
        out->resize(int(produced));
    else
        out->clear();
    return rc;
}

QByteArray truncateUtf8(const QByteArray &name, int maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    int cut = maxBytes;
    // Steps back over continuation bytes (10xxxxxx) to the start of a character. For 61 C3 A9 cut
    // to 2 bytes, the byte at 2 is A9, so cut drops to 1 and only 61 stays. Reading at cut is in
    // range, as the name is longer than maxBytes.
    while (cut > 0 && (uchar(name.at(cut)) & 0xC0) == 0x80)
        cut--;
    return name.left(cut);
}

Status openArchiveFile(QFile *file, QIODevice::OpenMode mode, bool writing)
{
    const bool opened = file->open(mode);
    // The file's error decides, not only the result of open. An error of the opposite direction,
    // such as a read error while writing, becomes the general FileError.
    switch (file->error()) {
    case QFileDevice::NoError:
        return opened ? NoError : FileError;
    case QFileDevice::ReadError:
        return writing ? FileError : FileReadError;
    case QFileDevice::WriteError:
        return writing ? FileWriteError : FileError;
    case QFileDevice::OpenError:
        return FileOpenError;
    case QFileDevice::PermissionsError:
        return FilePermissionsError;
    default:
        return FileError;
    }
}

ZipBase::ZipBase(QIODevice *dev, bool own)
    : device(dev)
    , ownDevice(own)
{
}

ZipBase::~ZipBase()
{
    if (ownDevice)
        delete device;
}

bool ZipBase::deviceExists() const
{
    const auto *file = qobject_cast<const QFile *>(device);
    // A device that is not a QFile has no path to look up and counts as existing.
    return !file || file->exists();
}

QByteArray cleanEntryName(const QByteArray &name)
{
    QByteArray path = name;
    path.replace('\\', '/');
    // Repeated because removing one prefix can bare another: "/.//a" becomes ".//a", "/a", then
    // "a". A ".." component is left in place for leavesFolder to find, and a name made only of
    // separators ends up empty.
    for (;;) {
        if (path.startsWith('/'))
            path.remove(0, 1);
        else if (path.startsWith("./"))
            path.remove(0, 2);
        else if (path == ".")
            path.clear();
        else
            break;
    }
    while (path.endsWith('/'))
        path.chop(1);
    return path;
}

bool leavesFolder(const QByteArray &name)
{
    if (name.startsWith('/'))
        return true;
    const QList<QByteArray> parts = name.split('/');
    // Only a whole component counts: "a/../b" matches, "a..b" does not.
    return std::any_of(parts.cbegin(), parts.cend(), [](const QByteArray &p) { return p == ".."; });
}

namespace {

// The upper half of code page 437, the encoding of names stored without the
// UTF-8 flag; the lower half is ASCII.
const char16_t s_cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

QString fromCp437(const QByteArray &name)
{
    QString text;
    text.reserve(name.size());
    for (const char c : name) {
        // char may be signed, and a negative value would pass the ASCII test or index outside the
        // table. Byte 0x81 reads index 1, U+00FC.
        const uchar b = uchar(c);
        text.append(b < 0x80 ? QChar(b) : QChar(s_cp437High[b - 0x80]));
    }
    return text;
}

} // namespace

QString decodeEntryName(uint flags, const QByteArray &name)
{
    return (flags & kFlagUtf8) ? QString::fromUtf8(name) : fromCp437(name);
}

QString decodeEntryName(const FileHeader &header, const QByteArray &name)
{
    return decodeEntryName(readUShort(header.h.general_purpose_bits), name);
}

// A UTF-8 name skips the round trip through QString, which would replace malformed sequences and
// change the bytes.
QByteArray entryNameBytes(const FileHeader &header, const QByteArray &name)
{
    if (readUShort(header.h.general_purpose_bits) & kFlagUtf8)
        return name;
    return fromCp437(name).toUtf8();
}

ZipFileInfo ZipBase::fillFileInfo(int index, bool withDate) const
{
    const FileHeader &header = fileHeaders.at(index);
    const uint hostOS = readUShort(header.h.version_made) >> 8;
    const uint attributes = readUInt(header.h.external_file_attributes);
    // Tested on the stored name because cleanEntryName strips the trailing separator that marks a
    // folder.
    const bool dirName = header.file_name.endsWith('/') || header.file_name.endsWith('\\');
    ZipFileInfo info;
    switch (hostOS) {
    case 3: { // Unix
        // The upper 16 bits hold the Unix mode: 0x81A40000 gives 0x81A4, a regular file with 0644.
        const uint mode = attributes >> 16;
        const uint type = mode & kModeTypeMask;
        // A trailing separator makes a folder even when the mode has no type, but a symlink type
        // wins over it. Whatever is neither folder nor link counts as a file.
        info.isDir = type == kModeDirectory || (dirName && type != kModeSymlink);
        info.isSymLink = !info.isDir && type == kModeSymlink;
        info.isFile = !info.isDir && !info.isSymLink;
        info.permissions = modeToPermissions(mode);
        break;
    }
    case 0: // FAT
    case 6: // HPFS
    case 11: // NTFS
    case 14: // VFAT
        info.isDir = (attributes & 0x90) == 0x10 || dirName;
        info.isFile = !info.isDir;
        info.permissions = QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
        if (!(attributes & 0x01))
            info.permissions |= QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
        // Without the execute bits a folder could not be entered.
        if (info.isDir)
            info.permissions |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        break;
    default:
        qWarning("RyxZip: Zip entry format at %d is not supported.", index);
        // The empty result has isDir, isFile and isSymLink all false, which no supported host
        // gives, so callers can tell it apart.
        return ZipFileInfo();
    }
    info.filePath = decodeEntryName(header, cleanEntryName(header.file_name));
    info.crc = readUInt(header.h.crc_32);
    info.size = readUInt(header.h.uncompressed_size);
    if (withDate)
        info.lastModified = readMSDosDate(header.h.last_mod_file);
    return info;
}

} // namespace RyxZip
