#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// Single values to and from byte arrays through a Qt data stream, a synchronous shell, and
// opening files that must be regular.
class RyxUtils
{
public:
    // Reads one value; a short, corrupt or implausible input is logged and gives the default
    // value (empty text, array or list, false).
    template <typename T>
    static T fromByteArray(const QByteArray &bytes);

    template <typename T>
    static QByteArray toByteArray(const T &value)
    {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(kStreamVersion);
        stream << value;
        return bytes;
    }

    // Runs the command through "sh" "-c" and returns its standard output without a final line
    // feed. A command still running after timeoutMs is killed with everything it started, and
    // gives the empty text.
    static QString shellCmd(const QString &command, int timeoutMs);

    enum class FileOpen { Opened, Missing, NotRegular, Unreadable };
    // Opens the regular file at the path (the file a link leads to included) for reading
    // without waiting: a pipe or a device is opened without blocking, seen for what it is
    // and closed again. Missing covers a dangling link and a missing folder on the way;
    // reason, when given, says why the file was not opened. The file is opened unbuffered:
    // its readers read in large pieces, or a few bytes at a place they seek to.
    static FileOpen openRegularFile(QFile &file, const QString &path, QString *reason = nullptr);
    // The same for a plain descriptor: the file's descriptor with its status in st, or -1 when
    // it is not opened (outcome and reason, when given, say why).
    static int openRegularFd(const QString &path, struct stat &st, FileOpen *outcome = nullptr,
                             QString *reason = nullptr);

    // The system temporary folder, or /tmp when that names no folder (a TMPDIR that names a
    // missing one leaves Qt's path empty).
    static QString tempFolder();

    static constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;
};

template <> QString RyxUtils::fromByteArray<QString>(const QByteArray &bytes);
template <> QByteArray RyxUtils::fromByteArray<QByteArray>(const QByteArray &bytes);
template <> QStringList RyxUtils::fromByteArray<QStringList>(const QByteArray &bytes);
template <> QJsonArray RyxUtils::fromByteArray<QJsonArray>(const QByteArray &bytes);
template <> bool RyxUtils::fromByteArray<bool>(const QByteArray &bytes);
