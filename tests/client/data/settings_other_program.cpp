// Another program of the same organisation: it keeps values of Qt's ordinary types in the
// organisation's settings file, as a Qt program with a user interface does.
//   write          one value of each type into group "Other"
//   check          reads them back: exit 0 when every one is as written
//   write-utf8     dates, times and date-times into group "Dated", saved through a UTF-8
//                  codec as many Qt 5 programs save (setIniCodec("UTF-8"))
//   check-utf8     reads those back through the same codec: exit 0 when every one is as written
//   write-specs [utf8]
//                  a date-time of each time spec into group "Specs" (the zone is the system's,
//                  which must be valid), through a UTF-8 codec with "utf8"
//   judge <file> <name>...
//                  reads each name from the INI file as the client does (Latin-1), each in a
//                  child of its own, and writes its value through a data stream as a save does;
//                  prints "<name> plain", "<name> zone" (a zone date-time) or "<name> crash"
//   sync <n>       n syncs, each adding the key "sync/k<i>"
//   hold <file> [<name>]
//                  holds Qt's lock of the file ("<file>.lock") until its input ends; with a
//                  name, it then saves the file with "<name>=1" added, as a save of its own
//                  would, before it lets the lock go
//   set <name=value>...  stores each text under its name at the file's top level
//   set-bytes <name=hex>...
//                  stores each byte array (given in hex) under its name at the top level
//   append <file> <text>
//                  appends the text and a line feed to the file as it stands, as an editor or
//                  a script would (no lock)
#include <QBitArray>
#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QLine>
#include <QLocale>
#include <QLockFile>
#include <QRect>
#include <QSaveFile>
#include <QSettings>
#include <QTextStream>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QVector<QPair<QString, QVariant>> ordinaryValues()
{
    QBitArray bits(11);
    bits.setBit(0);
    bits.setBit(9);
    QFont font(QStringLiteral("Example Sans"), 11);
    font.setBold(true);
    return {
        {QStringLiteral("bool"), true},
        {QStringLiteral("int"), -42},
        {QStringLiteral("uint"), 42u},
        {QStringLiteral("longlong"), -(qlonglong(1) << 40)},
        {QStringLiteral("ulonglong"), qulonglong(1) << 63},
        {QStringLiteral("double"), 2.5},
        {QStringLiteral("string"), QStringLiteral("Gr\u00fc\u00dfe, world")},
        {QStringLiteral("stringlist"), QStringList{QStringLiteral("one"), QStringLiteral("two")}},
        {QStringLiteral("bytearray"), QByteArray("\x01\x02zz", 4)},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("x"), QDate(2024, 2, 29)}},
        {QStringLiteral("map"), QVariantMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QColor(1, 2, 3)}}},
        {QStringLiteral("hash"), QVariantHash{{QStringLiteral("c"), 2.0f}}},
        {QStringLiteral("datetime"), QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC)},
        {QStringLiteral("localdatetime"), QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7))},
        {QStringLiteral("rect"), QRect(1, 2, 3, 4)},
        {QStringLiteral("size"), QSize(5, 6)},
        {QStringLiteral("point"), QPoint(7, 8)},
        {QStringLiteral("color"), QColor(10, 20, 30, 40)},
        {QStringLiteral("font"), font},
        {QStringLiteral("date"), QDate(2024, 12, 31)},
        {QStringLiteral("time"), QTime(23, 59, 58, 7)},
        {QStringLiteral("url"), QUrl(QStringLiteral("https://example.test/a?b=c"))},
        {QStringLiteral("uuid"), QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"))},
        {QStringLiteral("float"), 1.25f},
        {QStringLiteral("char"), QChar(0x263a)},
        {QStringLiteral("locale"), QLocale(QLocale::German, QLocale::Austria)},
        {QStringLiteral("rectf"), QRectF(0.5, 1.5, 2.5, 3.5)},
        {QStringLiteral("sizef"), QSizeF(4.5, 5.5)},
        {QStringLiteral("pointf"), QPointF(6.5, 7.5)},
        {QStringLiteral("line"), QLine(1, 2, 3, 4)},
        {QStringLiteral("linef"), QLineF(1.5, 2.5, 3.5, 4.5)},
        {QStringLiteral("bitarray"), bits},
    };
}

// A date-time, a date and a time whose streams hold bytes of 0x80 and above.
QVector<QPair<QString, QVariant>> datedValues()
{
    return {
        {QStringLiteral("datetime"), QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC)},
        {QStringLiteral("localdatetime"), QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7))},
        {QStringLiteral("date"), QDate(2024, 12, 31)},
        {QStringLiteral("time"), QTime(23, 59, 58, 7)},
    };
}

// The same moment in each time spec, as a program of the organisation saved it.
QVector<QPair<QString, QVariant>> specValues()
{
    const QDateTime utc(QDate(2023, 2, 7), QTime(21, 16, 2, 385), Qt::UTC);
    return {
        {QStringLiteral("local"), QDateTime(utc.date(), utc.time())},
        {QStringLiteral("utc"), utc},
        {QStringLiteral("offset"), utc.toOffsetFromUtc(3600)},
        {QStringLiteral("zone"), utc.toTimeZone(QTimeZone::systemTimeZone())},
    };
}

// Reads the name in a child of its own, which writes the value as a save of it would.
const char *judged(const QString &file, const QString &name)
{
    enum { Plain = 20, Zone = 21 };
    const pid_t pid = fork();
    if (pid == 0) {
        const QVariant value = QSettings(file, QSettings::IniFormat).value(name);
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_6); // the "@DateTime(" form
        stream << value;
        _exit(value.toDateTime().timeSpec() == Qt::TimeZone ? Zone : Plain);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "crash";
    return WEXITSTATUS(status) == Plain ? "plain" : WEXITSTATUS(status) == Zone ? "zone" : "crash";
}

QSettings &organisation()
{
    static QSettings settings(QStringLiteral("ExampleOrg"));
    return settings;
}

int check(const QVector<QPair<QString, QVariant>> &values, const QString &group)
{
    int wrong = 0;
    for (const auto &value : values) {
        const QVariant read = organisation().value(group + value.first);
        if (read != value.second) {
            fprintf(stderr, "%s reads otherwise\n", qPrintable(value.first));
            ++wrong;
        }
    }
    return wrong ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("write")) {
        for (const auto &value : ordinaryValues())
            organisation().setValue(QStringLiteral("Other/") + value.first, value.second);
        organisation().sync();
        return organisation().status() == QSettings::NoError ? 0 : 1;
    }
    if (mode == QLatin1String("check"))
        return check(ordinaryValues(), QStringLiteral("Other/"));
    if (mode == QLatin1String("write-utf8") || mode == QLatin1String("check-utf8")) {
        organisation().setIniCodec("UTF-8");
        if (mode == QLatin1String("check-utf8"))
            return check(datedValues(), QStringLiteral("Dated/"));
        for (const auto &value : datedValues())
            organisation().setValue(QStringLiteral("Dated/") + value.first, value.second);
        organisation().sync();
        return organisation().status() == QSettings::NoError ? 0 : 1;
    }
    if (mode == QLatin1String("write-specs")) {
        if (args.value(1) == QLatin1String("utf8"))
            organisation().setIniCodec("UTF-8");
        if (!QTimeZone::systemTimeZone().isValid())
            return 1;
        for (const auto &value : specValues())
            organisation().setValue(QStringLiteral("Specs/") + value.first, value.second);
        organisation().sync();
        return organisation().status() == QSettings::NoError ? 0 : 1;
    }
    if (mode == QLatin1String("judge")) {
        // Qt's cache then holds the file's sections, undecoded, for every child.
        const QSettings read(args.value(1), QSettings::IniFormat);
        for (const QString &name : args.mid(2))
            printf("%s %s\n", qPrintable(name), judged(args.value(1), name));
        return 0;
    }
    if (mode == QLatin1String("sync")) {
        const int count = args.value(1).toInt();
        for (int i = 0; i < count; ++i) {
            organisation().setValue(QStringLiteral("sync/k%1").arg(i), i);
            organisation().sync();
        }
        return organisation().status() == QSettings::NoError ? 0 : 1;
    }
    if (mode == QLatin1String("set") || mode == QLatin1String("set-bytes")) {
        for (const QString &arg : args.mid(1)) {
            const QString value = arg.section(QLatin1Char('='), 1);
            organisation().setValue(arg.section(QLatin1Char('='), 0, 0),
                                    mode == QLatin1String("set") ? QVariant(value)
                                                                 : QVariant(QByteArray::fromHex(value.toLatin1())));
        }
        organisation().sync();
        return organisation().status() == QSettings::NoError ? 0 : 1;
    }
    if (mode == QLatin1String("append")) {
        QFile file(args.value(1));
        const QByteArray line = args.value(2).toLatin1() + '\n';
        return file.open(QIODevice::Append) && file.write(line) == line.size() ? 0 : 1;
    }
    if (mode == QLatin1String("hold")) {
        QLockFile lock(args.value(1) + QLatin1String(".lock"));
        if (!lock.lock())
            return 1;
        printf("locked\n");
        fflush(stdout);
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        in.readAll();
        if (args.size() < 3)
            return 0;
        QFile current(args.value(1));
        if (!current.open(QIODevice::ReadOnly))
            return 1;
        QSaveFile saved(args.value(1));
        if (!saved.open(QIODevice::WriteOnly))
            return 1;
        saved.write(current.readAll() + args.value(2).toUtf8() + "=1\n");
        return saved.commit() ? 0 : 1;
    }
    return 2;
}
