#pragma once

#include "RyxZipFormat.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

namespace RyxZip {

class PackZipPrivate;

// Writes a zip archive (stored or raw-deflated entries, no ZIP64, no encryption).
// Entries are written as they are added; close() writes the central directory.
class PackZip
{
public:
    // Writes to a device the caller owns.
    explicit PackZip(QIODevice *device);
    // Creates and owns a file opened with the mode; a failure is kept in status().
    PackZip(const QString &fileName, QIODevice::OpenMode mode);
    ~PackZip();
    PackZip(const PackZip &) = delete;
    PackZip &operator=(const PackZip &) = delete;

    void addFile(const QString &fileName, const QByteArray &data);
    void addFile(const QString &fileName, QIODevice *device);
    // Adds the file on disk under its base name; a path that does not exist is skipped.
    void addFile(const QString &path);
    void addDirectory(const QString &dirName);
    void addSymLink(const QString &fileName, const QString &destination);

    void close();

    QIODevice *device() const;
    bool exists() const;
    Status status() const;

    void setCompressionPolicy(CompressionPolicy policy);
    CompressionPolicy compressionPolicy() const;
    void setCreationPermissions(QFile::Permissions permissions);
    QFile::Permissions creationPermissions() const;

private:
    std::unique_ptr<PackZipPrivate> d;
};

// Packs the files (each under its base name) into a new archive at zipPath. Missing paths
// are skipped; any other failure removes the archive and returns false.
bool compressFiles(const QString &zipPath, const QStringList &files);

} // namespace RyxZip
