/*
 * Keeps the server list twice, as JSON in m_array and as parsed records in m_servers: lookups use
 * the records, while the file is written from the array. The constructor settles the path and
 * loads an existing file. Adding or removing a server changes both copies and rewrites the whole
 * file, and an edit is a removal followed by an addition.
 */
#include "RyxServersLocalStorage.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// _rewriteJsonFile() yields 1 or 2 on failure; addServer() passes these on unchanged, while
// removeServer() turns them into 12 and 13.
enum Result {
    Done = 0,
    OpenFailed = 1,
    WriteFailed = 2,
    NotAnArray = 3,
    RemoveNotFound = 11,
    RemoveOpenFailed = 12,
    RemoveWriteFailed = 13,
    AlreadyStored = 21,
    EditNotFound = 31,
};

} // namespace

RyxServersLocalStorage::RyxServersLocalStorage(QObject *parent, const QString &fileName)
    : QObject(parent)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // If either folder check fails, m_filePath stays empty, so later rewrites return OpenFailed
    // and the list lives in memory only.
    if (folder.isEmpty()) {
        qCritical() << "Writable location cannot be determined";
        return;
    }
    if (!QDir().mkpath(folder)) {
        qCritical() << "Can't create DataLocation dir";
        return;
    }
    m_filePath = QDir(folder).filePath(fileName);
    qDebug() << "Servers list file path:" << m_filePath;
    if (QFile::exists(m_filePath))
        _loadServers();
}

int RyxServersLocalStorage::_loadServers()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Can't open servers list file" << "filepath:" << m_filePath;
        return OpenFailed;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        qWarning() << "Serves list file is empty";
        return WriteFailed;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // fromJson() gives a null document for malformed text, but valid JSON with an object at the
    // top is not null, so both are tested. Neither list has been touched yet at this point.
    if (document.isNull() || !document.isArray()) {
        qWarning() << "Erorr parse Serves list file to JSON" << document.isNull() << document.isArray();
        return NotAnArray;
    }
    m_array = document.array();
    m_servers.clear();
    if (!RyxServerInfo::fromJSON(m_array, m_servers))
        qCritical() << "Error parse servers list to storage";
    qDebug() << "Loaded" << m_array.size() << (m_array.size() == 1 ? "server" : "servers");
    return Done;
}

int RyxServersLocalStorage::_rewriteJsonFile()
{
    // The new contents go to a temporary file that replaces the old one only once whole.
    QSaveFile file(m_filePath);
    if (m_filePath.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        qWarning() << "Can't open servers list file" << "filepath:" << m_filePath;
        return OpenFailed;
    }
    const QByteArray bytes = QJsonDocument(m_array).toJson(QJsonDocument::Indented);
    // A short write can sit in the device's buffer until commit, which does not see it fail:
    // flush first and check.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError
        || !file.commit()) {
        // The chain of checks stops at the first failure, so commit() runs only after a complete,
        // flushed write. Without a commit, QSaveFile discards its temporary file when it is
        // destroyed.
        qCritical() << "Error write servers to file";
        return WriteFailed;
    }
    return Done;
}

bool RyxServersLocalStorage::isServerExists(const RyxServerInfo &record) const
{
    return m_servers.contains(record);
}

int RyxServersLocalStorage::addServer(const RyxServerInfo &record)
{
    if (isServerExists(record)) {
        qDebug() << "\n name: " << record.name() << " location: " << record.location() << " address: "
                 << record.address() << ":" << record.port() << " state: " << record.online()
                 << " ping: " << record.ping() << "already exists";
        return AlreadyStored;
    }
    m_array.append(record.toJSON());
    m_servers.append(record);
    emit changed();
    return _rewriteJsonFile();
}

int RyxServersLocalStorage::removeServer(const RyxServerInfo &record)
{
    const int found = m_servers.indexOf(record);
    if (found < 0) {
        qWarning() << "Server not found";
        return RemoveNotFound;
    }
    m_servers.remove(found);
    // Entries are matched by content, not by the position found above. The loop runs backwards
    // because removeAt() shifts the entries after it: with matches at 1 and 2, removing 2 first
    // leaves 1 in place, while a forward loop would remove 1 and step over the other.
    for (int i = m_array.size() - 1; i >= 0; i--) {
        RyxServerInfo stored;
        if (RyxServerInfo::fromJSON(m_array.at(i).toObject(), stored) && stored == record) {
            m_array.removeAt(i);
            qDebug() << "Removed from json object";
        }
    }
    const int result = _rewriteJsonFile();
    emit changed();
    switch (result) {
    case OpenFailed: return RemoveOpenFailed;
    case WriteFailed: return RemoveWriteFailed;
    default: return result;
    }
}

int RyxServersLocalStorage::removeServer(const QString &address, quint16 port)
{
    // Only address and port are filled in, so the match relies on operator== accepting a record
    // whose other fields have their defaults.
    RyxServerInfo record;
    record.setAddress(address);
    record.setPort(port);
    const int result = removeServer(record);
    if (result == Done)
        emit changed();
    return result;
}

int RyxServersLocalStorage::editServer(const RyxServerInfo &oldRecord, const RyxServerInfo &newRecord)
{
    const int removed = removeServer(oldRecord);
    if (removed == RemoveNotFound) {
        qCritical() << "Server for edit not found";
        return EditNotFound;
    }
    if (removed != Done)
        return removed;
    // addServer() appends, so an edited server moves to the end of the list.
    const int added = addServer(newRecord);
    if (added == Done)
        emit changed();
    return added;
}
