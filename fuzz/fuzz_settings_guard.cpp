// Holds the settings store's guard against Qt itself. The input becomes the client's default
// settings file (or, by a flag, the organisation's file beside it, or values of every type the
// guard accepts that a real QSettings writes there); the store checks and mends its own file as
// on every start and only reads the organisation's. Before Qt decodes anything, every value Qt
// may read must pass the guard, and a refused value in the organisation's file must turn Qt's
// fallbacks off; that file must stay byte for byte. Then every name the guard finds must be one
// Qt reads, with the value the guard's text of it gives, and Qt's decoder must end each accepted
// stream where the guard ends it and read no accepted date-time as a time zone. What Qt writes
// must all pass. The first byte holds the flags: bit 0 puts a UTF-8 mark into the organisation's
// file, bit 1 makes the input the organisation's file, bit 2 (with bit 1) makes it the values
// that Qt writes there, bit 3 (with bit 2) has that QSettings save through a UTF-8 codec, as
// many Qt 5 programs do: read as Latin-1, its date-times are longer than Qt's reader takes,
// whose head must pass. libFuzzer's memory limit (scripts/fuzz) bounds what Qt's decoder may
// allocate; without the sanitizers the target sets an address-space limit of its own.
#include "RyxBaseDataLocal.h"
#include "RyxSettingsGuard.h"
#include "fuzz_util.h"

#include <QBitArray>
#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLine>
#include <QLocale>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

// AddressSanitizer's shadow memory alone takes more address space than the limit.
#if defined(__SANITIZE_ADDRESS__)
#define RYX_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RYX_FUZZ_ASAN 1
#endif
#endif

namespace {

void s_quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// The store with its settings object in reach.
struct Store : RyxBaseDataLocal {
    using RyxBaseDataLocal::settings;
};

[[noreturn]] void s_finding(const char *what, const QString &name, const QByteArray &detail = QByteArray())
{
    fprintf(stderr, "fuzz_settings_guard: %s: \"%s\" %s\n", what, name.toUtf8().constData(), detail.constData());
    abort();
}

QByteArray s_read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The arguments of "@Rect(1 2 3 4)" and its kin, split as Qt splits them.
QStringList s_arguments(const QString &s, int open)
{
    QStringList result;
    QString item;
    for (int i = open + 1; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char(')')) {
            result << item;
        } else if (c == QLatin1Char(' ')) {
            result << item;
            item.clear();
        } else {
            item += c;
        }
    }
    return result;
}

// What Qt makes of one entry's text. Streams are decoded only after the guard passed them.
QVariant s_expected(const QString &s)
{
    if (!s.startsWith(QLatin1Char('@')))
        return s;
    if (s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return s.mid(11, s.size() - 12).toLatin1();
        if (s.startsWith(QLatin1String("@String(")))
            return s.mid(8, s.size() - 9);
        const bool dateTime = s.startsWith(QLatin1String("@DateTime("));
        if (dateTime || s.startsWith(QLatin1String("@Variant("))) {
            QByteArray bytes = s.mid(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            // Qt's decoder ends where the guard does, before the closing bracket; it may stop
            // early only where it finds a value corrupt, or, in a date-time, before bytes it
            // never reads (a save through a UTF-8 codec lengthens them).
            const qint64 end = bytes.size() - 1, at = stream.device()->pos();
            if (stream.status() == QDataStream::ReadPastEnd ||
                (stream.status() == QDataStream::Ok && (dateTime ? at > end : at != end)))
                s_finding("Qt's decoder ends elsewhere than the guard's", s.left(40),
                          QByteArray::number(stream.device()->pos()) + " of " + QByteArray::number(bytes.size() - 1));
            // A zone date-time may lack its zone, and a save of it would crash Qt.
            if (dateTime && result.toDateTime().timeSpec() == Qt::TimeZone)
                s_finding("Qt reads a time zone the guard passed", s.left(40));
            return result;
        }
        const auto ints = [](const QStringList &args, int i) { return args.at(i).toInt(); };
        if (s.startsWith(QLatin1String("@Rect("))) {
            const QStringList args = s_arguments(s, 5);
            if (args.size() == 4)
                return QRect(ints(args, 0), ints(args, 1), ints(args, 2), ints(args, 3));
        } else if (s.startsWith(QLatin1String("@Size("))) {
            const QStringList args = s_arguments(s, 5);
            if (args.size() == 2)
                return QSize(ints(args, 0), ints(args, 1));
        } else if (s.startsWith(QLatin1String("@Point("))) {
            const QStringList args = s_arguments(s, 6);
            if (args.size() == 2)
                return QPoint(ints(args, 0), ints(args, 1));
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (s.startsWith(QLatin1String("@@")))
        return s.mid(1);
    return s;
}

QVariant s_expected(const RyxSettingsGuard::Value &value)
{
    if (value.strings.size() == 1)
        return s_expected(value.strings.first());
    // A list: texts, unless one entry is a form other than "@@", then every entry decoded.
    QStringList texts = value.strings;
    for (QString &text : texts) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (text.startsWith(QLatin1String("@@"))) {
            text.remove(0, 1);
            continue;
        }
        QVariantList variants;
        for (const QString &entry : value.strings)
            variants << s_expected(entry);
        return variants;
    }
    return texts;
}

QByteArray s_bytes(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

// Of one type, and equal or of the same stream bytes (a NaN equals itself; a null text an
// empty one).
bool s_same(const QVariant &a, const QVariant &b)
{
    return a.userType() == b.userType() && (a == b || s_bytes(a) == s_bytes(b));
}

// Values of every type the guard accepts, their contents taken from the input.
class Typed
{
public:
    explicit Typed(const QByteArray &input) : m_input(input) {}
    bool more() const { return m_at < m_input.size(); }

    QVariant value(int depth = 0)
    {
        switch (u8() % (depth < 2 ? 33 : 30)) {
        case 0: return bool(u8() & 1);
        case 1: return qint32(u32());
        case 2: return u32();
        case 3: return qlonglong(u64());
        case 4: return qulonglong(u64());
        case 5: return f64();
        case 6: return f32();
        case 7: return QChar(ushort(u32()));
        case 8: return text();
        case 9: return bytes();
        case 10: return QStringList{text(), text()};
        case 11: return QDate::fromJulianDay(qint64(qint32(u32())));
        case 12: return QTime::fromMSecsSinceStartOfDay(int(u32() % 86400000));
        case 13: return QDateTime(QDate::fromJulianDay(qint64(u32() % 5000000)), QTime::fromMSecsSinceStartOfDay(int(u32() % 86400000)),
                                  (u8() & 1) ? Qt::UTC : Qt::LocalTime);
        case 14: return QUrl(text());
        case 15: return QLocale(text());
        case 16: return QUuid::fromRfc4122(raw(16));
        case 17: return QRect(qint16(u32()), qint16(u32()), qint16(u32()), qint16(u32())); // Qt's own sums stay in range
        case 18: return QRectF(f64(), f64(), f64(), f64());
        case 19: return QSize(int(u32()), int(u32()));
        case 20: return QSizeF(f64(), f64());
        case 21: return QPoint(int(u32()), int(u32()));
        case 22: return QPointF(f64(), f64());
        case 23: return QLine(int(u32()), int(u32()), int(u32()), int(u32()));
        case 24: return QLineF(f64(), f64(), f64(), f64());
        case 25: {
            QBitArray bits{int(u8())};
            for (int i = 0; i < bits.size(); ++i)
                bits.setBit(i, (u8() & 1) != 0);
            return bits;
        }
        case 26: return QColor::fromRgba64(ushort(u32()), ushort(u32()), ushort(u32()), ushort(u32()));
        case 27: {
            QFont font(text(), int(u8() % 72) + 1, int(u8() % 100));
            font.setItalic(u8() & 1);
            return font;
        }
        case 28: return QVariant::fromValue(QByteArrayList{bytes(), bytes()});
        case 29: return QVariant();
        case 30: return QVariantList{value(depth + 1), value(depth + 1)};
        case 31: return QVariantMap{{text(), value(depth + 1)}, {text(), value(depth + 1)}};
        default: return QVariantHash{{text(), value(depth + 1)}};
        }
    }

private:
    QByteArray raw(int n)
    {
        const QByteArray taken = m_input.mid(m_at, n);
        m_at += n;
        return taken.leftJustified(n, '\0');
    }
    uchar u8() { return uchar(raw(1).at(0)); }
    quint32 u32() { return qFromBigEndian<quint32>(raw(4).constData()); }
    quint64 u64() { return qFromBigEndian<quint64>(raw(8).constData()); }
    double f64()
    {
        const quint64 bits = u64();
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    float f32()
    {
        const quint32 bits = u32();
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    QByteArray bytes() { return raw(u8() % 8); }
    QString text() { return QString::fromUtf8(bytes()); }

    QByteArray m_input;
    int m_at = 0;
};

bool s_normalised(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('/')) &&
           !name.contains(QLatin1String("//"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool s_ready = [] {
#ifndef RYX_FUZZ_ASAN
        const rlimit limit{rlim_t(1536) << 20, rlim_t(1536) << 20};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        ryx_fuzz::quiet_runtime_log();
        qInstallMessageHandler(s_quiet);
        QCoreApplication::setOrganizationName(QStringLiteral("FuzzOrg"));
        QCoreApplication::setApplicationName(QStringLiteral("FuzzClient"));
        return true;
    }();
    static QTemporaryDir *s_root = new QTemporaryDir;
    static quint64 s_run = 0;
    if (!s_ready || !s_root->isValid() || size < 1 || size > 65536)
        return 0;
    const bool organisationMark = data[0] & 1;
    const bool intoOrganisation = data[0] & 2;
    const bool typed = intoOrganisation && (data[0] & 4);
    const bool typedUtf8 = typed && (data[0] & 8);
    const QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));

    // A folder of its own each time: Qt caches files by name, size and time.
    const QString folder = s_root->filePath(QString::number(++s_run));
    QDir().mkpath(folder + QStringLiteral("/FuzzOrg"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    const QString clientFile = folder + QStringLiteral("/FuzzOrg/FuzzClient.conf");
    const QString organisationFile = folder + QStringLiteral("/FuzzOrg.conf");
    const QByteArray mark = organisationMark ? "\xef\xbb\xbf" : "";
    const QByteArray plainFile = "[General]\nplain=1\n";
    {
        QFile client(clientFile), organisation(organisationFile);
        if (!client.open(QIODevice::WriteOnly) || !organisation.open(QIODevice::WriteOnly))
            return 0;
        client.write(intoOrganisation ? plainFile : input);
        organisation.write(mark + (intoOrganisation && !typed ? input : QByteArray("[General]\n")));
    }
    if (typed) {
        // Written under another name: Qt's cache of the file would otherwise hand the store
        // the values themselves, not their text.
        const QString written = folder + QStringLiteral("/written.conf");
        {
            QSettings writer(written, QSettings::IniFormat);
            if (typedUtf8)
                writer.setIniCodec("UTF-8");
            Typed values(input);
            for (int i = 0; values.more() && i < 64; ++i)
                writer.setValue(QStringLiteral("typed/k%1").arg(i), values.value());
        }
        QFile organisation(organisationFile);
        if (!organisation.open(QIODevice::WriteOnly))
            return 0;
        organisation.write(mark + s_read(written));
    }
    const QByteArray organisationBefore = s_read(organisationFile);
    {
        Store store;
        store.initSettings(QString());
        QSettings *settings = store.settings();
        if (settings->fileName() == clientFile) {
            // What is left, read as Qt reads it: a mark in either file makes both UTF-8.
            const QByteArray client = s_read(clientFile), organisation = s_read(organisationFile);
            QTextCodec *codec = client.startsWith("\xef\xbb\xbf") || organisation.startsWith("\xef\xbb\xbf")
                                    ? QTextCodec::codecForName("UTF-8")
                                    : nullptr;
            if (organisation != organisationBefore)
                s_finding("the organisation's file was written", organisationFile);
            bool organisationRefused = false;
            for (const RyxSettingsGuard::Value &value : RyxSettingsGuard::values(organisation, codec))
                organisationRefused = organisationRefused || !RyxSettingsGuard::valueIsSafe(value, false);
            // Read through another codec, a date-time's bytes may shift a time zone's spec into
            // place, which stays refused.
            if (typed && organisationRefused && (!typedUtf8 || codec))
                s_finding("the guard refuses what Qt writes", organisationFile);
            if (organisationRefused && settings->fallbacksEnabled())
                s_finding("refused value of the organisation's file left for Qt", organisationFile);
            QList<QByteArray> files{client};
            if (settings->fallbacksEnabled())
                files.prepend(organisation);
            QMap<QString, RyxSettingsGuard::Value> expected;
            QMap<QString, int> seen;
            for (const QByteArray &file : qAsConst(files)) {
                QMap<QString, int> inFile;
                for (const RyxSettingsGuard::Value &value : RyxSettingsGuard::values(file, codec)) {
                    if (!RyxSettingsGuard::valueIsSafe(value, false))
                        s_finding("refused value left for Qt", value.name);
                    expected.insert(value.name, value); // the client's file comes last and wins
                    if (++inFile[value.name] > 1)
                        seen[value.name] = 2; // Qt's choice among repeats is its own
                }
                for (auto it = inFile.cbegin(); it != inFile.cend(); ++it)
                    seen[it.key()] = qMax(seen.value(it.key()), it.value());
            }
            QStringList names = expected.keys();
            QStringList qtNames = settings->allKeys();
            names.sort();
            qtNames.sort();
            bool plainNames = true;
            for (const QString &name : qAsConst(names))
                plainNames = plainNames && s_normalised(name);
            if (plainNames && names != qtNames)
                s_finding("names differ from Qt's", names.join(QLatin1Char(',')) + QLatin1String(" / ") +
                                                        qtNames.join(QLatin1Char(',')));
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                if (seen.value(it.key()) > 1 || !s_normalised(it.key()))
                    continue;
                const QVariant read = settings->value(it.key()), expected = s_expected(it.value());
                if (!s_same(read, expected))
                    s_finding("Qt reads another value", it.key(),
                              "(Qt's stream " + s_bytes(read).toHex() + ", the guard's " +
                                  s_bytes(expected).toHex() + ")");
            }
        }
    }
    QDir(folder).removeRecursively();
    return 0;
}
