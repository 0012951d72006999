// Holds the settings store's guard against Qt itself. The input becomes the client's default
// settings file (or, by a flag, the organisation's file beside it); the store checks and mends
// it as on every start. Before Qt decodes anything, every value left must pass the guard;
// then every name the guard finds must be one Qt reads, with the value the guard's text of it
// gives. The first byte holds the flags: bit 0 puts a UTF-8 mark into the organisation's
// file, bit 1 makes the input the organisation's file.
#include "RyxBaseDataLocal.h"
#include "RyxSettingsGuard.h"
#include "fuzz_util.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

bool s_normalised(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('/')) &&
           !name.contains(QLatin1String("//"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool s_ready = [] {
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
        organisation.write(mark + (intoOrganisation ? input : QByteArray("[General]\n")));
    }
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
            QMap<QString, RyxSettingsGuard::Value> expected;
            QMap<QString, int> seen;
            for (const QByteArray &file : {organisation, client}) {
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
