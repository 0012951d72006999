#pragma once

// Zip archive layout shared by the writer (RyxPackZip.h) and the reader (RyxUnpackZip.h).
// All integers are little-endian; records are kept as byte arrays so that their layout is exact.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QVector>

#include <cstdint>


namespace RyxZip {

enum Status {
    NoError = 0,
    FileReadError = 1,
    FileWriteError = 2,
    FileOpenError = 3,
    FilePermissionsError = 4,
    FileError = 5,
};

enum CompressionPolicy {
    AlwaysCompress = 0,
    NeverCompress = 1,
    AutoCompress = 2, // compress contents of 64 bytes or more
};

constexpr uint kLocalHeaderSignature = 0x04034B50;
constexpr uint kCentralHeaderSignature = 0x02014B50;
constexpr uint kEndOfDirectorySignature = 0x06054B50;
// The ZIP64 end-of-central-directory locator, 20 bytes, right before the end record.
constexpr uint kZip64LocatorSignature = 0x07064B50;
constexpr int kZip64LocatorSize = 20;
// The data descriptor: CRC-32 and the two sizes, with or without this signature before them.
constexpr uint kDataDescriptorSignature = 0x08074B50;
constexpr int kDataDescriptorSize = 12;

constexpr ushort kFlagEncrypted = 0x0001;
// CRC-32 and sizes follow the data (and the central header), not in the local header.
constexpr ushort kFlagDataDescriptor = 0x0008;
constexpr ushort kFlagUtf8 = 0x0800;
constexpr ushort kMethodStored = 0;
constexpr ushort kMethodDeflated = 8;
constexpr ushort kVersionNeeded = 20;
constexpr ushort kVersionMadeByUnix = 0x0300;

// No ZIP64: every size and offset must fit in 32 bits, counts in 16 bits.
constexpr qint64 kMaxZipSize = 0xFFFFFFFFLL;
constexpr int kMaxEntries = 0xFFFF;
constexpr int kMaxNameLength = 0xFFFF;

constexpr uint kModeDirectory = 0x4000;
constexpr uint kModeFile = 0x8000;
constexpr uint kModeSymlink = 0xA000;
constexpr uint kModeTypeMask = 0xF000;

struct LocalFileHeader {
    uchar signature[4];
    uchar version_needed[2];
    uchar general_purpose_bits[2];
    uchar compression_method[2];
    uchar last_mod_file[4]; // time, then date
    uchar crc_32[4];
    uchar compressed_size[4];
    uchar uncompressed_size[4];
    uchar file_name_length[2];
    uchar extra_field_length[2];
};
static_assert(sizeof(LocalFileHeader) == 30, "local file header is 30 bytes");

struct CentralFileHeader {
    uchar signature[4];
    uchar version_made[2];
    uchar version_needed[2];
    uchar general_purpose_bits[2];
    uchar compression_method[2];
    uchar last_mod_file[4]; // time, then date
    uchar crc_32[4];
    uchar compressed_size[4];
    uchar uncompressed_size[4];
    uchar file_name_length[2];
    uchar extra_field_length[2];
    uchar file_comment_length[2];
    uchar disk_start[2];
    uchar internal_file_attributes[2];
    uchar external_file_attributes[4];
    uchar offset_local_header[4];
};
static_assert(sizeof(CentralFileHeader) == 46, "central file header is 46 bytes");

struct EndOfDirectory {
    uchar signature[4];
    uchar this_disk[2];
    uchar start_of_directory_disk[2];
    uchar num_dir_entries_this_disk[2];
    uchar num_dir_entries[2];
    uchar directory_size[4];
    uchar dir_start_offset[4];
    uchar comment_length[2];
};
static_assert(sizeof(EndOfDirectory) == 22, "end of central directory record is 22 bytes");

// One directory entry: its central header and the three variable fields that follow it.
struct FileHeader {
    CentralFileHeader h;
    QByteArray file_name;
    QByteArray extra_field;
    QByteArray file_comment;
};

uint readUInt(const uchar *data);
ushort readUShort(const uchar *data);
void writeUInt(uchar *data, uint value);
void writeUShort(uchar *data, ushort value);
void copyUInt(uchar *dest, const uchar *src);
void copyUShort(uchar *dest, const uchar *src);

LocalFileHeader toLocalHeader(const CentralFileHeader &ch);

// Qt file permissions <-> the nine Unix permission bits.
uint permissionsToMode(QFile::Permissions perms);
// A folder's mode: the execute (search) bit added wherever the read bit is set, so that a
// folder its owner can read can also be entered.
uint folderMode(uint mode);
QFile::Permissions modeToPermissions(uint mode);

// DOS time (first two bytes) and date (next two) of a local date-time, clamped to
// 1980-01-01 .. 2107-12-31; an invalid date-time gives four zero bytes.
void writeMSDosDate(uchar *dest, const QDateTime &dt);
QDateTime readMSDosDate(const uchar *src);

// Raw deflate (zlib default level, window bits -15, memory level 8, default strategy)
// of the whole input. Returns a zlib code: Z_OK with the stream in out, or the failure.
int deflate(const QByteArray &in, QByteArray *out);

// Cuts a name to at most maxBytes without splitting a UTF-8 character.
QByteArray truncateUtf8(const QByteArray &name, int maxBytes);

// Opens an archive file with the mode; its status for the writer (writing) or the reader.
Status openArchiveFile(QFile *file, QIODevice::OpenMode mode, bool writing);

} // namespace RyxZip

namespace RyxZip {

// Description of one archive entry.
struct ZipFileInfo {
    QString filePath;
    bool isDir = false;
    bool isFile = false;
    bool isSymLink = false;
    QFile::Permissions permissions;
    uint crc = 0;
    qint64 size = 0;
    QDateTime lastModified;
};

// What the writer and the reader share: the device, the directory and the status.
struct ZipBase {
    ZipBase(QIODevice *device, bool ownDevice);
    virtual ~ZipBase();
    ZipBase(const ZipBase &) = delete;
    ZipBase &operator=(const ZipBase &) = delete;

    // The description of directory entry index (an empty one for unsupported hosts); without
    // withDate, lastModified stays invalid (a local time costs a look at the time zone).
    ZipFileInfo fillFileInfo(int index, bool withDate = true) const;
    bool deviceExists() const;

    QIODevice *device;
    bool ownDevice;
    bool dirtyFileTree = true;
    QVector<FileHeader> fileHeaders;
    QByteArray comment;
    Status status = NoError;
};

// The stored name cleaned for use below a folder: "\" becomes "/", leading "/" and "./"
// segments and trailing "/" are removed. Works on the raw bytes of the name.
QByteArray cleanEntryName(const QByteArray &name);
// True when a stored name ("/" separators) starts with "/" or has a ".." component: it
// would name a path outside the folder the archive is extracted into. The writer refuses to
// store such a name; the reader refuses a ".." component.
bool leavesFolder(const QByteArray &name);
// A name of the entry (stored or cleaned) as text: UTF-8 when the entry's flags say so,
// else code page 437.
QString decodeEntryName(const FileHeader &header, const QByteArray &name);
QString decodeEntryName(uint flags, const QByteArray &name);
// The same name as the bytes of a file name on this system (UTF-8): a UTF-8 name as it
// is stored, a code page 437 one converted.
QByteArray entryNameBytes(const FileHeader &header, const QByteArray &name);

} // namespace RyxZip
