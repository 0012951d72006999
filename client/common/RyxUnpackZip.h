#pragma once

#include "RyxZipFormat.h"

#include <QIODevice>
#include <QString>
#include <QVector>

#include <memory>

namespace RyxZip {

class UnpackZipPrivate;

// Reads a zip archive: stored and deflated entries, no ZIP64, no encryption.
// The index of the central directory is built once, on the first query.
// Every entry read is checked against its CRC-32 and exact size; entries larger than
// entrySizeLimit() and archives whose entries add up to more than archiveSizeLimit()
// are refused.
class UnpackZip
{
public:
    static constexpr qint64 kDefaultEntrySizeLimit = qint64(1) << 30;
    static constexpr qint64 kDefaultArchiveSizeLimit = qint64(4) << 30;

    // Reads from a device the caller owns.
    explicit UnpackZip(QIODevice *device);
    // Creates and owns a file opened with the mode; a failure is kept in status().
    UnpackZip(const QString &fileName, QIODevice::OpenMode mode);
    ~UnpackZip();
    UnpackZip(const UnpackZip &) = delete;
    UnpackZip &operator=(const UnpackZip &) = delete;

    QIODevice *device() const;
    bool isReadable() const;
    bool exists() const;
    Status status() const;
    void close();

    int count() const;
    ZipFileInfo entryInfoAt(int index) const;
    QVector<ZipFileInfo> fileInfoList() const;

    // Contents of the first entry stored under the name; empty when missing or unreadable.
    QByteArray fileData(const QString &fileName) const;
    // Contents of entry index; empty when out of range or unreadable.
    QByteArray entryData(int index) const;
    // Writes every entry below the folder (made when missing), all or nothing: each file is
    // written once into a staging folder there and checked, and only when every entry has
    // passed do they take their places (see RyxZipExtract.h). False (with a warning) on the
    // first failure, which leaves the folder as it was; only a process killed while the
    // entries take their places can leave it half done.
    bool extractAll(const QString &destinationDir) const;

    void setEntrySizeLimit(qint64 bytes);
    qint64 entrySizeLimit() const;
    void setArchiveSizeLimit(qint64 bytes);
    qint64 archiveSizeLimit() const;

private:
    std::unique_ptr<UnpackZipPrivate> d;
};

// Opens the archive and extracts it into the folder (created when missing).
bool fileDecompression(const QString &archivePath, const QString &destinationDir);

} // namespace RyxZip
