#pragma once
// The reader's private part, shared by the reader (RyxUnpackZip.cpp) and the extraction
// (RyxZipExtract.cpp).
#include "RyxUnpackZip.h"

#include <zlib.h>

#include <functional>

namespace RyxZip {

// Receives an entry's uncompressed data chunk by chunk; false stops the reading.
using Sink = std::function<bool(const char *data, qint64 size)>;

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

} // namespace RyxZip
