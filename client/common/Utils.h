#pragma once

#include <QByteArray>
#include <QLocale>
#include <QRegularExpression>
#include <QString>

// Small text helpers of the client.
class Utils
{
public:
    enum TypeVersion { Major = 0, Minor = 1, Patch = 2 };

    static QRegularExpression regularEmail();
    static QString getOSName();
    static int toIntValue(const QString &text);
    // A byte count in powers of 1024: "1023 bytes", "1.500 Kb", "2.000 Gb".
    static QString convertByte(quint64 bytes);
    // The language's own name for the interface languages; empty for any other.
    static QString toNativeLanguageName(QLocale::Language language);
    // One level of a "major.minor-patch" version text; 0 for a missing or bad level.
    static int getNumberVersion(const QString &version, int type);
    static bool isNewerVersion(const QString &a, const QString &b);
    static QString getTextFromFile(const QString &path);
    // UTF-8 text up to the first zero byte.
    static QString textUpToZero(const QByteArray &bytes);
};
