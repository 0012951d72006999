#pragma once

#include "RyxServerInfo.h"

#include <QJsonArray>
#include <QObject>
#include <QVector>

// The servers the user added by hand, kept as one JSON array in a file of the application's
// data folder. Every change rewrites the whole file through a temporary file in the same
// folder, so a failed write keeps the old file. Operations return a result code:
// 0 done; 1 file cannot be opened; 2 write failed (or, loading, the file is empty); 3 not a
// JSON array; 11/12/13 remove: not found / cannot open / write failed; 21 add: already
// stored; 31 edit: not found.
class RyxServersLocalStorage : public QObject
{
    Q_OBJECT
public:
    RyxServersLocalStorage(QObject *parent, const QString &fileName);

    QString filePath() const { return m_filePath; }
    const QVector<RyxServerInfo> &servers() const { return m_servers; }

    bool isServerExists(const RyxServerInfo &record) const;
    int addServer(const RyxServerInfo &record);
    int removeServer(const RyxServerInfo &record);
    int removeServer(const QString &address, quint16 port);
    int editServer(const RyxServerInfo &oldRecord, const RyxServerInfo &newRecord);

signals:
    void changed();

private:
    int _loadServers();
    int _rewriteJsonFile();

    QString m_filePath;
    QJsonArray m_array;
    QVector<RyxServerInfo> m_servers;
};
