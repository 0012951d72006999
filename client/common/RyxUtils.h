#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QJsonArray>
#include <QString>
#include <QStringList>

// Single values to and from byte arrays through a Qt data stream, and a synchronous shell.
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

    static constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;
};

template <> QString RyxUtils::fromByteArray<QString>(const QByteArray &bytes);
template <> QByteArray RyxUtils::fromByteArray<QByteArray>(const QByteArray &bytes);
template <> QStringList RyxUtils::fromByteArray<QStringList>(const QByteArray &bytes);
template <> QJsonArray RyxUtils::fromByteArray<QJsonArray>(const QByteArray &bytes);
template <> bool RyxUtils::fromByteArray<bool>(const QByteArray &bytes);
