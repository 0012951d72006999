/*
 * Stateless helpers that turn raw values into display text and pull numbers or text out of strings
 * and files. isNewerVersion() compares through getNumberVersion(), and getTextFromFile() hands its
 * bytes to textUpToZero(); the others stand alone. Input that cannot be read comes back as 0 or an
 * empty text, not as an error.
 */
#include "Utils.h"

#include <QFile>
#include <QStringList>

QRegularExpression Utils::regularEmail()
{
    return QRegularExpression(QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"),
                              QRegularExpression::CaseInsensitiveOption);
}

QString Utils::getOSName()
{
    return QStringLiteral("linux");
}

int Utils::toIntValue(const QString &text)
{
    // Takes the first run of digits and skips what stands before it: "port 443 of 80" gives 443,
    // and "-5" gives 5. A run too large for int gives 0, because toInt() fails.
    static const QRegularExpression digits(QStringLiteral("(\\d+)"));
    const QRegularExpressionMatch match = digits.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString Utils::convertByte(quint64 bytes)
{
    static const struct {
        quint64 unit;
        const char *name;
    } units[] = {
        {Q_UINT64_C(1) << 40, "Tb"},
        {Q_UINT64_C(1) << 30, "Gb"},
        {Q_UINT64_C(1) << 20, "Mb"},
        {Q_UINT64_C(1) << 10, "Kb"},
    };
    // Largest unit first, so the first hit is the biggest unit that fits: 5242880 gives "5.000
    // Mb", while 1048575 is still "1023.999 Kb".
    for (const auto &u : units) {
        if (bytes >= u.unit)
            return QStringLiteral("%1 %2").arg(QString::number(double(bytes) / double(u.unit), 'f', 3),
                                               QLatin1String(u.name));
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString Utils::toNativeLanguageName(QLocale::Language language)
{
    // Stops the build if the Qt in use numbers these languages differently.
    static_assert(QLocale::Khmer == 23 && QLocale::Chinese == 25 && QLocale::English == 31 && QLocale::French == 37
                      && QLocale::Korean == 66 && QLocale::Russian == 96 && QLocale::Thai == 120
                      && QLocale::Ukrainian == 129,
                  "Qt language numbers");
    switch (language) {
    case QLocale::Khmer: return QStringLiteral("ខ្មែរ");
    case QLocale::Chinese: return QStringLiteral("中文");
    case QLocale::English: return QStringLiteral("English");
    case QLocale::French: return QStringLiteral("Française");
    case QLocale::Korean: return QStringLiteral("한국어");
    case QLocale::Russian: return QStringLiteral("Русский");
    case QLocale::Thai: return QStringLiteral("ไทย");
    case QLocale::Ukrainian: return QStringLiteral("Український");
    default: return QString();
    }
}

int Utils::getNumberVersion(const QString &version, int type)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    // split() returns at least one part even for an empty text, so at(0) exists. "1.4-12" fills
    // {1, 4, 12}.
    int levels[3] = {parts.at(0).toInt(), 0, 0};
    if (parts.size() >= 2) {
        const QStringList pieces = parts.at(1).split(QLatin1Char('-'));
        levels[Minor] = pieces.at(0).toInt();
        if (pieces.size() >= 2)
            levels[Patch] = pieces.at(1).toInt();
    }
    return type >= Major && type <= Patch ? levels[type] : 0;
}

bool Utils::isNewerVersion(const QString &a, const QString &b)
{
    for (int level : {Major, Minor, Patch}) {
        const int numberA = getNumberVersion(a, level);
        const int numberB = getNumberVersion(b, level);
        // The first level that differs decides, compared as numbers: "1.10-0" is newer than
        // "1.9-7". Equal versions fall through to false.
        if (numberB < numberA)
            return true;
        if (numberA < numberB)
            return false;
    }
    return false;
}

QString Utils::getTextFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return textUpToZero(file.readAll());
}

QString Utils::textUpToZero(const QByteArray &bytes)
{
    // The size bounds the search, so bytes without a zero are converted whole.
    return QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}
