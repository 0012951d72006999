// Settings files the store did not write whole: hostile values, unreadable files and values,
// and saves cut short by a kill.
#include "RyxBaseDataLocal.h"
#include "RyxSettingsGuard.h"
#include "log_capture.h"
#include "store_fixture.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


using ryx_test::LogCapture;
using ryx_test::StoreTest;
using ryx_test::startStore;
using ryx_test::statusOfChild;
using ryx_test::keptCopies;
using ryx_test::readFile;
using ryx_test::be32;
using ryx_test::escaped;
using ryx_test::ReachableStore;

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(":/hostile/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing fixture");
}

// Runs `hook` once, in the logging thread, at the first warning whose text holds `text`.
class OnWarning
{
public:
    OnWarning(const QString &text, std::function<void()> hook)
    {
        s_text = text;
        s_hook = std::move(hook);
        s_previous = qInstallMessageHandler(handle);
    }
    ~OnWarning()
    {
        qInstallMessageHandler(s_previous);
        s_hook = nullptr;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_previous)
            s_previous(type, context, message);
        if (type != QtWarningMsg || !s_hook || !message.contains(s_text))
            return;
        const std::function<void()> hook = std::move(s_hook);
        s_hook = nullptr;
        hook();
    }

    static inline QString s_text;
    static inline std::function<void()> s_hook;
    static inline QtMessageHandler s_previous = nullptr;
};

// Qt's reading of each name of an INI file, by the other program: "plain", "zone" (a zone
// date-time) or "crash" (reading it or writing it again ended the reader).
QMap<QString, QString> readByQt(const QString &file, const QStringList &names)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList asan = env.value(QStringLiteral("ASAN_OPTIONS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    asan << QStringLiteral("handle_segv=0"); // a crash ends the reader at once, without a report
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan.join(QLatin1Char(':')));
    QProcess judge;
    judge.setProcessEnvironment(env);
    judge.start(QStringLiteral(RYX_SETTINGS_OTHER_PROGRAM), QStringList{QStringLiteral("judge"), file} + names);
    QMap<QString, QString> verdicts;
    if (!judge.waitForFinished(60000) || judge.exitCode() != 0)
        return verdicts;
    for (const QByteArray &line : judge.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            verdicts.insert(QString::fromUtf8(line.left(line.lastIndexOf(' '))),
                            QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1)));
    return verdicts;
}

// Holds the guard to Qt's reading: each value passes exactly when Qt reads it plainly. Returns
// the names the guard refuses.
QStringList refusedAsQtReads(const QVector<RyxSettingsGuard::Value> &values, const QMap<QString, QString> &qt)
{
    QStringList refused;
    for (const RyxSettingsGuard::Value &v : values) {
        const bool safe = RyxSettingsGuard::valueIsSafe(v, false);
        EXPECT_EQ(safe, qt.value(v.name) == QLatin1String("plain"))
            << v.name.toStdString() << " reads as " << qt.value(v.name).toStdString();
        if (!safe)
            refused << v.name;
    }
    return refused;
}

} // namespace

using SettingsHostile = StoreTest;

TEST_F(SettingsHostile, ValuesQtMustNotDecodeAreRefusedByName)
{
    const QByteArray original = fixture("hostile-values.ini");
    dir.write(QStringLiteral("store.ini"), original);
    LogCapture log;
    {
        RyxBaseDataLocal store;
        startStore(store, iniPath()); // reads every value: a 2^31-entry list would abort here
        const char *refused[] = {"password", "routingexceptionslist", "tx_out", "lastSelectedServer",
                                 "login",    "Country_code",          "extra/nested"};
        for (const char *name : refused) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(store.getValueSetting(QLatin1String(name)).isValid());
            EXPECT_EQ(log.lines(QStringLiteral("WRN"))
                          .filter(QStringLiteral("Setting refused, its stored value is not of its kind: \"%1\"")
                                      .arg(QLatin1String(name)))
                          .size(),
                      1);
        }
        // The rest is read as it was: the install key, a text, a JSON object and a map.
        EXPECT_EQ(store.getValueSetting(QStringLiteral("key")).toString(),
                  QStringLiteral("Invented0install0key0abcdefghij012345678"));
        EXPECT_EQ(store.getValueSetting(QStringLiteral("language")).toString(), QStringLiteral("fr"));
        EXPECT_EQ(store.getValueSetting(QStringLiteral("rouExcMode")).toJsonObject().value(QStringLiteral("a")).toInt(), 1);
        EXPECT_TRUE(store.getValueSetting(QStringLiteral("NoCdbData")).toMap().contains(QStringLiteral("n")));
        EXPECT_EQ(store.login(), QString());
    }
    // The file no longer holds them, and what it held is kept beside it, private.
    EXPECT_FALSE(readFile(iniPath()).contains("@DateTime("));
    EXPECT_TRUE(isPrivate(iniPath()));
    const QStringList copies = keptCopies(iniPath());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(copies.first()), original);
    EXPECT_TRUE(isPrivate(copies.first()));

    // The next start reads the mended file without a word.
    log.clear();
    RyxBaseDataLocal again;
    startStore(again, iniPath());
    EXPECT_TRUE(log.lines(QStringLiteral("WRN")).isEmpty()) << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(keptCopies(iniPath()).size(), 1);
}

TEST_F(SettingsHostile, ScanReadsValuesAsQtDoes)
{
    // Quoting, escapes, lists, comments, continued lines and sections: every value the scan
    // finds is the text Qt reads for that name. Behind a UTF-8 mark Qt decodes the raw bytes
    // between escapes, quotes and commas as UTF-8, each stretch on its own, and the first key
    // before any section begins with the mark's three bytes.
    const QByteArray ini = "lead = before any section\n"
                           "[General]\n"
                           "plain = spaced text  \n"
                           "quoted=\"a, b\" \n"
                           "list=one,  two ,\"three\"\n"
                           "escapes=\\x41\\102\\tq\\\"\\\\\n"
                           "continued=first \\\n second\n"
                           "; a comment=not a value\n"
                           "multi=\"line one\nline two\"\n"
                           "bytes=@ByteArray(\\0\\x1\\xff\\x63)\n"
                           "high=\xe4\xf6\n"
                           "utf8=Gr\xc3\xbc\xc3\x9f" "e\n"
                           "cut=\xc3\\t\xbc,\xc3\"\xbc\"\n"
                           "marked=\"\xef\xbb\xbfq\"\n"
                           "[Section%20One]\n"
                           "inner%3Dkey=inside\n"
                           "ending=spaced \\"; // a backslash that ends the file
    for (const QByteArray &mark : {QByteArray(), QByteArray("\xef\xbb\xbf")}) {
        SCOPED_TRACE(mark.isEmpty() ? "without a mark" : "behind a mark");
        const QString name = mark.isEmpty() ? QStringLiteral("scan.ini") : QStringLiteral("scan-marked.ini");
        dir.write(name, mark + ini);
        QSettings qt(dir.filePath(name), QSettings::IniFormat);
        const QVector<RyxSettingsGuard::Value> values = RyxSettingsGuard::values(mark + ini);
        QStringList names;
        for (const RyxSettingsGuard::Value &v : values) {
            SCOPED_TRACE(v.name.toStdString());
            names << v.name;
            const QVariant read = qt.value(v.name);
            if (v.strings.size() > 1)
                EXPECT_EQ(read.toStringList(), v.strings);
            else if (v.strings.first().startsWith(QLatin1String("@ByteArray(")))
                EXPECT_EQ(read.toByteArray(), v.strings.first().mid(11, v.strings.first().size() - 12).toLatin1());
            else
                EXPECT_EQ(read.toString(), v.strings.first());
        }
        names.sort();
        EXPECT_EQ(names, qt.allKeys());
    }
}

TEST_F(SettingsHostile, VariantCheckBoundsEveryCount)
{
    // Lists nested this deep around an int, as Qt writes them into a settings file.
    const auto nested = [](int levels) {
        QVariant value = 1;
        for (int i = 0; i < levels; ++i)
            value = QVariantList{value};
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        stream << value;
        return bytes;
    };
    const struct {
        const char *what;
        QByteArray stream;
        bool safe;
    } cases[] = {
        {"list of 2^31", QByteArray("\0\0\0\x09\x7f\xff\xff\xff", 8), false},
        {"text list of 2^31", QByteArray("\0\0\0\x0b\x7f\xff\xff\xff", 8), false},
        {"map of 16, empty", QByteArray("\0\0\0\x08\0\0\0\x10", 8), false},
        {"text longer than the rest", QByteArray("\0\0\0\x0a\0\0\0\x08\0x", 10), false},
        {"odd text length", QByteArray("\0\0\0\x0a\0\0\0\x01\0", 9), false},
        {"user type by name", QByteArray("\0\0\0\x7f\0\0\0\x01X", 9), false},
        // Qt builds a type by its name: a list, then reserves the 2^31 entries it claims.
        {"list by name, claiming 2^31 entries in 16 bytes",
         be32(127) + be32(13) + QByteArray("QVariantList\0", 13) + be32(0x7fffffff) + QByteArray(12, '\0'), false},
        {"UUID by name", be32(127) + be32(6) + QByteArray("QUuid\0", 6) + QByteArray(16, '\x5a'), true},
        // Qt sums (bits + 7) / 8 in 32 bits: it would read no byte, and index the empty array.
        {"bit array of 2^32 - 1 bits", be32(13) + be32(0xffffffff), false},
        {"trailing bytes", QByteArray("\0\0\0\x02\0\0\0\x05\0", 9), false},
        {"int", QByteArray("\0\0\0\x02\0\0\0\x05", 8), true},
        {"list of one double", QByteArray("\0\0\0\x09\0\0\0\x01\0\0\0\x06\x40\x04\0\0\0\0\0\0", 20), true},
        {"JSON object", QByteArray("\0\0\0\x8f\0\0\0\x02{}", 10), true},
        {"null text", QByteArray("\0\0\0\x0a\xff\xff\xff\xff", 8), true},
        {"lists nested 8 deep", nested(8), true},
        {"lists nested 9 deep", nested(9), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RyxSettingsGuard::variantIsSafe(c.stream), c.safe) << c.what;

    // What Qt itself writes for the plain kinds passes.
    QSettings qt(dir.filePath(QStringLiteral("qt.ini")), QSettings::IniFormat);
    qt.setValue(QStringLiteral("map"), QVariantMap{{QStringLiteral("n"), QVariant::fromValue(nullptr)},
                                                   {QStringLiteral("l"), QVariantList{1, QStringLiteral("x"), true, 2.5}},
                                                   {QStringLiteral("s"), QStringList{QStringLiteral("a")}},
                                                   {QStringLiteral("b"), QByteArray("\0\1", 2)}});
    qt.setValue(QStringLiteral("json"), QJsonObject{{QStringLiteral("a"), 1}});
    const QDate date(2026, 1, 2);
    const QTime time(3, 4, 5);
    qt.setValue(QStringLiteral("utc"), QDateTime(date, time, Qt::UTC));
    qt.setValue(QStringLiteral("offset"), QDateTime(date, time, Qt::OffsetFromUTC, 3600));
    // Date-times inside a "@Variant(" stream, in its Qt 4.0 form: a list (of one list, as a
    // list of two would be written as two "@DateTime(" entries) and a map.
    const QDateTime utc(date, time, Qt::UTC), local(date.addDays(400), time);
    qt.setValue(QStringLiteral("dates"), QVariantList{QVariantList{utc, local}});
    qt.setValue(QStringLiteral("dateMap"), QVariantMap{{QStringLiteral("at"), local}});
    qt.sync();
    const QVector<RyxSettingsGuard::Value> values = RyxSettingsGuard::values(readFile(qt.fileName()));
    ASSERT_EQ(values.size(), 6);
    QByteArray dateMap;
    for (const RyxSettingsGuard::Value &v : values) {
        SCOPED_TRACE(v.name.toStdString());
        EXPECT_TRUE(RyxSettingsGuard::valueIsSafe(v, false));
        // Qt's decoder ends each one where the guard ends it, before the closing bracket.
        const QString &s = v.strings.first();
        const bool dateTime = s.startsWith(QLatin1String("@DateTime("));
        QByteArray bytes = s.mid(dateTime ? 10 : 9).toLatin1();
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        QVariant read;
        stream >> read;
        EXPECT_EQ(stream.status(), QDataStream::Ok);
        EXPECT_EQ(stream.device()->pos(), bytes.size() - 1);
        if (v.name == QLatin1String("dateMap"))
            dateMap = bytes.left(bytes.size() - 1);
    }
    ASSERT_TRUE(RyxSettingsGuard::variantIsSafe(dateMap));
    dateMap.chop(1); // the date-time's spec byte, which ends the map
    EXPECT_FALSE(RyxSettingsGuard::variantIsSafe(dateMap)) << "a byte missing";
}

TEST_F(SettingsHostile, ValuesBehindAMarkAreCheckedAsQtDecodesThem)
{
    // Eight raw C3 BF pairs are 16 bytes read as Latin-1 but 8 bytes (FF) read as UTF-8. The
    // first entry of these lists then swallows the head of the second (or, from Latin-1, leaves
    // it), and Qt reads what follows as a new variant: a list claiming 2^31 entries, or lists
    // nested 30000 deep.
    const QByteArray pairs = QByteArray("\xc3\xbf").repeated(8);
    const QByteArray hugeList = be32(9) + be32(0x7fffffff);
    const QByteArray deepLists = (be32(9) + be32(1)).repeated(30000) + be32(2) + be32(0);
    const auto shifted = [&](const QByteArray &hidden) {
        return "@Variant(" + escaped(be32(9) + be32(2) + be32(12) + be32(16)) + pairs +
               escaped(be32(12) + be32(quint32(hidden.size())) + hidden) + ")";
    };
    const QByteArray hiddenFromLatin1 = "@Variant(" + escaped(be32(9) + be32(2) + be32(12) + be32(16)) + pairs +
                                        escaped(hugeList + be32(12) + be32(0)) + ")";
    const QByteArray umlauts = "Gr\xc3\xbc\xc3\x9f" "e";
    const struct {
        const char *what;
        QByteArray value;
        QVariant withoutMark; // what the store reads; invalid when it refuses the value
        QVariant behindMark;
    } cases[] = {
        {"list hiding a list of 2^31", shifted(hugeList), QVariantList{pairs, hugeList}, QVariant()},
        {"list hiding deep lists", shifted(deepLists), QVariantList{pairs, deepLists}, QVariant()},
        {"list hiding a list of 2^31 from Latin-1", hiddenFromLatin1, QVariant(),
         QVariantList{QByteArray(8, '\xff') + hugeList, QByteArray()}},
        {"byte array of raw UTF-8", "@Variant(" + escaped(be32(12) + be32(1)) + "\xc3\xbf)", QVariant(),
         QByteArray("\xff")},
        {"text of raw UTF-8", umlauts, QString::fromLatin1(umlauts), QString::fromUtf8(umlauts)},
    };
    enum Mark { None, OwnFile, OrganisationFile };
    const struct {
        Mark mark;
        bool mended; // a refused line beside the value: the file is rewritten before Qt reads it
    } columns[] = {{None, false}, {None, true}, {OwnFile, false}, {OrganisationFile, false}, {OrganisationFile, true}};
    const QByteArray refused = "refused=@Variant(" + escaped(hugeList) + ")\n";
    const QByteArray installKey = "Invented0install0key0abcdefghij012345678";
    for (const auto &c : cases) {
        for (const auto &column : columns) {
            SCOPED_TRACE(std::string(c.what) +
                         (column.mark == None      ? ""
                          : column.mark == OwnFile ? ", own mark"
                                                   : ", organisation's mark") +
                         (column.mended ? ", mended" : ""));
            // The client's default file and the organisation's, which Qt reads for the names
            // the client's lacks; a mark in either switches both to UTF-8. The mended file
            // must read as it did before.
            dir.write(QStringLiteral("ExampleOrg.conf"), (column.mark == OrganisationFile ? "\xef\xbb\xbf" : "") +
                                                             QByteArray("[General]\norg=1\ninherited=") + c.value +
                                                             "\n");
            dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"),
                      (column.mark == OwnFile ? "\xef\xbb\xbf" : "") +
                          QByteArray("[General]\nkey=" + installKey + "\nColorTheme=1\n") +
                          (column.mended ? refused : QByteArray()) + "victim=" + c.value + "\n");
            const QVariant expected = column.mark == None ? c.withoutMark : c.behindMark;
            const int status = statusOfChild([&]() -> int {
                RyxBaseDataLocal store;
                startStore(store, QString());
                // A refused value in the organisation's file keeps Qt from reading that file.
                const QVariant org = expected.isValid() ? QVariant(QStringLiteral("1")) : QVariant();
                const bool same =
                    store.getValueSetting(QStringLiteral("ColorTheme")) == QVariant(QStringLiteral("1")) &&
                    store.getValueSetting(QStringLiteral("org")) == org &&
                    !store.getValueSetting(QStringLiteral("refused")).isValid() &&
                    store.getValueSetting(QStringLiteral("victim")) == expected &&
                    store.getValueSetting(QStringLiteral("inherited")) == expected;
                ::_exit(same ? 0 : 3);
            });
            EXPECT_EQ(status, 0) << (status == 3 ? "read otherwise" : "ended abnormally");
        }
    }
}

TEST_F(SettingsHostile, OrganisationFileWithARefusedValueIsNotReadNorWritten)
{
    // Qt reads the organisation's file for every name the client's lacks; other programs
    // keep their values there.
    const QByteArray original = "[General]\nanything=@Variant(" + escaped(be32(9) + be32(0x7fffffff)) +
                                ")\norg=1\n[Other]\nname=kept\n";
    const QString organisationFile = dir.write(QStringLiteral("ExampleOrg.conf"), original);
    dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), "[General]\nColorTheme=1\n");
    const int status = statusOfChild([&]() -> int {
        RyxBaseDataLocal store;
        startStore(store, QString());
        const bool read = !store.getValueSetting(QStringLiteral("anything")).isValid() &&
                          !store.getValueSetting(QStringLiteral("org")).isValid() &&
                          store.getValueSetting(QStringLiteral("ColorTheme")) == QVariant(QStringLiteral("1"));
        ::_exit(read ? 0 : 3);
    });
    ASSERT_EQ(status, 0) << (status == 3 ? "read otherwise" : "ended abnormally");
    EXPECT_EQ(readFile(organisationFile), original);
    EXPECT_EQ(keptCopies(organisationFile), QStringList());
}

TEST_F(SettingsHostile, DatesOfAProgramSavingThroughUtf8AreRead)
{
    // Such a program writes the bytes of "@DateTime(" values of 0x80 and above as UTF-8; the
    // client reads them as Latin-1, as Qt does here, so the stream is longer than a date-time's
    // and Qt takes a wrong date from its head. Dates and times go as escaped "@Variant(" bytes.
    const QString other = QStringLiteral(RYX_SETTINGS_OTHER_PROGRAM);
    ASSERT_EQ(QProcess::execute(other, {QStringLiteral("write-utf8")}), 0);
    const QString organisationFile = dir.filePath(QStringLiteral("ExampleOrg.conf"));
    const QByteArray written = readFile(organisationFile);
    ASSERT_TRUE(written.contains("@DateTime(")) << written.constData();
    ASSERT_TRUE(written.contains("\xc2\x8c")) << written.constData(); // the date's 0x8c
    dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), "[General]\nColorTheme=dark\n");
    LogCapture log;
    {
        ReachableStore store;
        startStore(store, QString());
        // Nothing is refused: Qt goes on reading the organisation's names.
        EXPECT_TRUE(store.settings()->fallbacksEnabled());
        EXPECT_EQ(store.getValueSetting(QStringLiteral("Dated/date")), QVariant(QDate(2024, 12, 31)));
        EXPECT_EQ(store.getValueSetting(QStringLiteral("Dated/time")), QVariant(QTime(23, 59, 58, 7)));
        for (const char *name : {"Dated/datetime", "Dated/localdatetime"})
            EXPECT_EQ(store.getValueSetting(QLatin1String(name)).userType(), int(QMetaType::QDateTime)) << name;
        EXPECT_EQ(store.getValueSetting(QStringLiteral("ColorTheme")), QVariant(QStringLiteral("dark")));
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(organisationFile).size(), 0)
            << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(readFile(organisationFile), written);
    EXPECT_EQ(QProcess::execute(other, {QStringLiteral("check-utf8")}), 0); // it names what reads otherwise
}

TEST_F(SettingsHostile, DateTimesQtReadsAsAZoneAreRefused)
{
    // Every spec byte after a date and a time, then 4 bytes that Qt reads as an offset after
    // the byte 2. Qt judges each value: one it reads as a zone date-time, or that crashes it
    // when it writes the value again, must be refused; every other must pass.
    QByteArray ini;
    QStringList names;
    for (int spec = 0; spec < 256; ++spec) {
        QByteArray stream;
        QDataStream out(&stream, QIODevice::WriteOnly);
        out << quint32(QMetaType::QDateTime) << quint8(0) << qint64(QDate(2023, 2, 7).toJulianDay())
            << quint32(QTime(21, 16, 2, 385).msecsSinceStartOfDay()) << quint8(spec) << qint32(3600);
        ini += "[s" + QByteArray::number(spec) + "]\nv=@DateTime(" + escaped(stream) + ")\n";
        names << QStringLiteral("s%1/v").arg(spec);
    }
    const QMap<QString, QString> qt = readByQt(dir.write(QStringLiteral("specs.ini"), ini), names);
    ASSERT_EQ(qt.size(), 256);
    const QVector<RyxSettingsGuard::Value> values = RyxSettingsGuard::values(ini);
    ASSERT_EQ(values.size(), 256);
    const QStringList refused = refusedAsQtReads(values, qt);
    EXPECT_FALSE(refused.isEmpty());
    EXPECT_LT(refused.size(), 256);
}

TEST_F(SettingsHostile, DateTimesOfQtWritersAreRefusedWhereQtReadsAZone)
{
    // The other program saves one moment in every time spec, its zone the system's (a named
    // one here), as the client reads it and through a UTF-8 codec, whose longer bytes the
    // client reads as Latin-1. Qt judges each value as above.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    const QStringList names{QStringLiteral("Specs/local"), QStringLiteral("Specs/utc"), QStringLiteral("Specs/offset"),
                            QStringLiteral("Specs/zone")};
    const struct {
        bool utf8;
        QStringList refused;
    } cases[] = {
        {false, {QStringLiteral("Specs/zone")}},
        // The time's bytes 0x90 and 0xd1 grow to two each and put 0x3f, a zone's spec as Qt
        // reads it, in the time spec's place; the zone's longer head puts 0x2e there, which Qt
        // reads as an offset date-time of offset 0 (it reads an offset after the byte 2 alone).
        {true, {QStringLiteral("Specs/local"), QStringLiteral("Specs/utc")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.utf8 ? "through UTF-8" : "as the client reads");
        const QString path = dir.filePath(QStringLiteral("ExampleOrg.conf"));
        QFile::remove(path);
        QProcess writer;
        writer.setProcessEnvironment(env);
        writer.start(QStringLiteral(RYX_SETTINGS_OTHER_PROGRAM),
                     c.utf8 ? QStringList{QStringLiteral("write-specs"), QStringLiteral("utf8")}
                            : QStringList{QStringLiteral("write-specs")});
        ASSERT_TRUE(writer.waitForFinished(30000));
        ASSERT_EQ(writer.exitCode(), 0);
        const QByteArray ini = readFile(path);
        const QVector<RyxSettingsGuard::Value> values = RyxSettingsGuard::values(ini);
        ASSERT_EQ(values.size(), names.size());
        ASSERT_TRUE(values.last().strings.first().contains(QString::fromLatin1("\0B\0e\0r\0l\0i\0n", 12)))
            << ini.constData(); // the zone's name, in UTF-16
        const QMap<QString, QString> qt = readByQt(path, names);
        ASSERT_EQ(qt.size(), names.size());
        EXPECT_EQ(refusedAsQtReads(values, qt), c.refused);
    }
}

TEST_F(SettingsHostile, MendingKeepsASaveThatLandsWhileItWaitsForQtsLock)
{
    // Another program holds Qt's lock of the client's file. The store reads the file, finds a
    // refused value and waits for the lock; meanwhile the other program saves the file with a
    // new name and lets the lock go. The mending starts from the file as it is then.
    const QString path = dir.write(QStringLiteral("store.ini"), "[General]\nrefused=@Variant(" +
                                                                    escaped(be32(9) + be32(0x7fffffff)) +
                                                                    ")\nname=kept\n");
    QProcess holder;
    holder.start(QStringLiteral(RYX_SETTINGS_OTHER_PROGRAM), {QStringLiteral("hold"), path, QStringLiteral("added")});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine(), QByteArray("locked\n"));
    LogCapture log;
    {
        // The refusal is named after the first read, before the store asks for the lock.
        OnWarning saveMeanwhile(QStringLiteral("Setting refused"), [&holder] { holder.closeWriteChannel(); });
        ReachableStore store;
        startStore(store, path);
        EXPECT_EQ(store.settings()->fileName(), path);
        EXPECT_EQ(store.getValueSetting(QStringLiteral("added")), QVariant(QStringLiteral("1")));
        EXPECT_EQ(store.getValueSetting(QStringLiteral("name")), QVariant(QStringLiteral("kept")));
        EXPECT_FALSE(store.getValueSetting(QStringLiteral("refused")).isValid());
    }
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(holder.exitCode(), 0);
    const QByteArray mended = readFile(path);
    EXPECT_TRUE(mended.contains("\nadded=1\n")) << mended.constData();
    EXPECT_TRUE(mended.contains("\nname=kept\n")) << mended.constData();
    EXPECT_FALSE(mended.contains("refused")) << mended.constData();
}

TEST_F(SettingsHostile, RefusedValuesStayAwayFromQtWhenTheFileCannotBeMended)
{
    // A folder its owner may not write: no file can be made beside the settings file (nor its
    // lock), or, when the client's file is a link, beside the file it names, where the mending
    // writes. Root writes anyway, so the store runs as nobody then.
    const bool root = ::geteuid() == 0;
    const QByteArray hostile = "@Variant(" + escaped(be32(9) + be32(0x7fffffff)) + ")";
    const struct {
        const char *what;
        const char *folder; // made read-only
        QByteArray clientFile;
        QByteArray organisationFile;
        bool ownFileUsed; // the client's clean file keeps the run's settings
        bool linked;      // the client's file is a link to "shared/ExampleClient.conf"
    } cases[] = {
        {"client's folder", "ExampleOrg", "[General]\nvictim=" + hostile + "\n", "[General]\n", false, false},
        {"organisation's folder", ".", "[General]\nColorTheme=1\n", "[General]\nvictim=" + hostile + "\n", true,
         false},
        {"client's folder, both files hostile", "ExampleOrg", "[General]\nvictim=" + hostile + "\n",
         "[General]\nother=" + hostile + "\n", false, false},
        {"folder of the file the client's links to", "shared", "[General]\nvictim=" + hostile + "\n", "[General]\n",
         false, true},
    };
    { LogCapture opened; } // the log file, which nobody writes to as well
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(LogCapture::capturePath()).constData(), 65534, 65534), 0);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString clientFile = dir.filePath(QStringLiteral("ExampleOrg/ExampleClient.conf"));
        QFile::remove(clientFile);
        const QString written = dir.write(c.linked ? QStringLiteral("shared/ExampleClient.conf")
                                                   : QStringLiteral("ExampleOrg/ExampleClient.conf"),
                                          c.clientFile);
        if (c.linked) {
            QDir().mkpath(dir.filePath(QStringLiteral("ExampleOrg")));
            ASSERT_EQ(::symlink("../shared/ExampleClient.conf", QFile::encodeName(clientFile).constData()), 0);
        }
        const QString organisationFile = dir.write(QStringLiteral("ExampleOrg.conf"), c.organisationFile);
        const QString folder = QDir(dir.path()).filePath(QLatin1String(c.folder));
        if (root) {
            for (const QString &path : {dir.path(), dir.filePath(QStringLiteral("ExampleOrg")), written,
                                        QFileInfo(written).absolutePath(), organisationFile})
                ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
        const int status = statusOfChild([&]() -> int {
            if (!ryx_test::becomeNobody())
                ::_exit(4);
            LogCapture log;
            RyxBaseDataLocal store;
            startStore(store, QString());
            const bool refused = !store.getValueSetting(QStringLiteral("victim")).isValid();
            // The run keeps its settings elsewhere, or in the client's own file when only the
            // organisation's holds the refused value.
            store.saveValueSetting(QStringLiteral("language"), QStringLiteral("fr"));
            const bool kept = store.getValueSetting(QStringLiteral("language")) == QVariant(QStringLiteral("fr"));
            // Said once, when the client's own file cannot be mended.
            const int said = log.lines().filter(QStringLiteral("cannot be rewritten without the refused values")).size();
            ::_exit(!refused || !kept ? 3 : said != (c.ownFileUsed ? 0 : 1) ? 5 : 0);
        });
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        EXPECT_EQ(status, 0) << (status == 3   ? "read otherwise"
                                 : status == 4 ? "not nobody"
                                 : status == 5 ? "not said once"
                                               : "ended abnormally");
        // The files stay as they were.
        if (c.ownFileUsed)
            EXPECT_TRUE(readFile(clientFile).contains("\nlanguage=fr\n"));
        else
            EXPECT_EQ(readFile(clientFile), c.clientFile);
        EXPECT_EQ(readFile(organisationFile), c.organisationFile);
    }
}

TEST_F(SettingsHostile, RefusedFirstLineIsCutAlone)
{
    // The refused value is the file's first line, before any section, with or without a mark
    // before it: the mended file keeps the rest and the mark, so the next start reads the same.
    const QByteArray umlauts = "Gr\xc3\xbc\xc3\x9f" "e";
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "behind a mark" : "without a mark");
        const QString path = dir.write(QStringLiteral("store.ini"),
                                       (marked ? "\xef\xbb\xbf" : "") + QByteArray("refused=@Variant(") +
                                           escaped(be32(9) + be32(0x7fffffff)) +
                                           ")\nkey=Invented0install0key0abcdefghij012345678\nname=" + umlauts + "\n");
        const QVariant expected = marked ? QString::fromUtf8(umlauts) : QString::fromLatin1(umlauts);
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            const int status = statusOfChild([&]() -> int {
                RyxBaseDataLocal store;
                startStore(store, path);
                ::_exit(store.getValueSetting(QStringLiteral("name")) == expected ? 0 : 3);
            });
            EXPECT_EQ(status, 0) << (status == 3 ? "read otherwise" : "ended abnormally");
        }
        for (const QString &copy : keptCopies(path))
            QFile::remove(copy);
    }
}

TEST_F(SettingsHostile, UnreadableFileIsKeptBeforeANewKey)
{
    const struct {
        const char *fixture;
        bool warned;
        bool kept;
    } cases[] = {{nullptr, false, false}, // a first start
                 {"empty.ini", true, false},
                 {"garbage.ini", true, true},
                 {"keyless.ini", true, true},
                 {"keyempty.ini", true, true},
                 {"keyless-refused.ini", true, true}}; // kept once, before it is mended
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture ? c.fixture : "absent");
        const QString path = dir.filePath(QStringLiteral("case-") + QLatin1String(c.fixture ? c.fixture : "absent.ini"));
        const QByteArray original = c.fixture ? fixture(c.fixture) : QByteArray();
        if (c.fixture)
            dir.write(QFileInfo(path).fileName(), original);
        LogCapture log;
        {
            RyxBaseDataLocal store;
            startStore(store, path);
            EXPECT_EQ(store.getValueSetting(QStringLiteral("key")).toString().size(), 40);
        }
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(path).isEmpty(), !c.warned)
            << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
        const QStringList copies = keptCopies(path);
        ASSERT_EQ(copies.size(), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(readFile(copies.first()), original);
            EXPECT_TRUE(isPrivate(copies.first()));
        }
    }
}

TEST_F(SettingsHostile, StartsThatDieBeforeTheKeyIsWrittenKeepOneCopy)
{
    const QByteArray original = fixture("keyless.ini");
    for (int start = 0; start < 6; ++start) {
        SCOPED_TRACE(start);
        // The new key is written at once, after the copy: each start finds the file as a start
        // killed between the two left it.
        dir.write(QStringLiteral("store.ini"), original);
        ASSERT_EQ(statusOfChild([&]() -> int {
                      RyxBaseDataLocal store;
                      startStore(store, iniPath());
                      ::_exit(0);
                  }),
                  0);
        ASSERT_EQ(QSettings(iniPath(), QSettings::IniFormat).value(QStringLiteral("key")).toString().size(), 40);
    }
    const QStringList copies = keptCopies(iniPath());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(copies.first()), original);

    // Other bytes are kept again, beside the first copy.
    const QByteArray changed = original + "language=de\n";
    dir.write(QStringLiteral("store.ini"), changed);
    {
        RyxBaseDataLocal store;
        startStore(store, iniPath());
    }
    QStringList contents;
    for (const QString &copy : keptCopies(iniPath()))
        contents << QString::fromLatin1(readFile(copy));
    contents.sort();
    QStringList both{QString::fromLatin1(original), QString::fromLatin1(changed)};
    both.sort();
    EXPECT_EQ(contents, both);
}

TEST_F(SettingsHostile, ValuesThatDoNotDecryptAreNamed)
{
    // A fixed install key makes every ciphertext below, and what it decrypts to under the
    // shortened key, the same on every run.
    QSettings(iniPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("key"), QStringLiteral("Invented0Install0Key0Text0For0This0Test0"));
    {
        RyxBaseDataLocal store;
        startStore(store, iniPath());
        store.setLogin(QStringLiteral("someone@example.test"));
        store.setPassword(QStringLiteral("invented pass phrase"));
        store.saveAuthorizationData();
    }
    const auto refusedNames = [](const LogCapture &log) {
        QStringList names;
        for (const QString &line : log.lines(QStringLiteral("WRN")).filter(QStringLiteral("cannot be decrypted")))
            names << line.section(QLatin1Char('"'), 1, 1);
        return names;
    };
    {
        // The password takes two blocks. The first block's last byte changed: CBC carries the
        // change into the last byte of the second, the padding count (12 ^ 0x5a, outside 1..16).
        // Damage inside the last block would be random instead, and one time in 256 its
        // padding reads right.
        QSettings raw(iniPath(), QSettings::IniFormat);
        QByteArray cipher = raw.value(QStringLiteral("password")).toByteArray();
        ASSERT_EQ(cipher.size(), 32);
        cipher[15] = char(cipher.at(15) ^ 0x5a);
        raw.setValue(QStringLiteral("password"), cipher);
    }
    LogCapture log;
    {
        RyxBaseDataLocal store;
        startStore(store, iniPath());
        EXPECT_EQ(store.login(), QStringLiteral("someone@example.test"));
        EXPECT_EQ(store.password(), QString());
        EXPECT_EQ(refusedNames(log), QStringList{QStringLiteral("password")});
    }
    {
        QSettings raw(iniPath(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("key"), raw.value(QStringLiteral("key")).toString().left(39));
    }
    log.clear();
    RyxBaseDataLocal store;
    startStore(store, iniPath());
    EXPECT_EQ(store.login(), QString());
    EXPECT_EQ(refusedNames(log), (QStringList{QStringLiteral("login"), QStringLiteral("password")}));
    EXPECT_GE(log.indexOf(QStringLiteral("Per-install key is not 40 characters long")), 0);
}

TEST_F(SettingsHostile, ImportCannotRemoveTheInstallKeyOrTheStoredHistory)
{
    for (const bool throughFromJson : {false, true}) {
        SCOPED_TRACE(throughFromJson ? "fromJson" : "setSettings");
        const QString path = dir.filePath(throughFromJson ? QStringLiteral("json.ini") : QStringLiteral("set.ini"));
        LogCapture log;
        {
            RyxBaseDataLocal store;
            startStore(store, path);
            store.setLogin(QStringLiteral("someone@example.test"));
            store.saveAuthorizationData();
            store.bugReportHistory()->slotNewReport(QStringLiteral("7"));
            for (const char *name : {"key", "bugreporthistory"}) {
                const QJsonObject removal{{QStringLiteral("remove"), QLatin1String(name)}};
                if (throughFromJson)
                    store.fromJson(QJsonObject{{QStringLiteral("settings"), removal}});
                else
                    store.setSettings(removal);
            }
            store.saveValueSetting(QStringLiteral("language"), QStringLiteral("fr")); // flushes the file
        }
        // Refused exactly as setting them is.
        for (const char *name : {"key", "bugreporthistory"})
            EXPECT_EQ(log.lines(QStringLiteral("WRN"))
                          .filter(QStringLiteral("[RyxBaseDataLocal][setSettings] Import of setting refused: \"%1\"")
                                      .arg(QLatin1String(name)))
                          .size(),
                      1)
                << name;
        RyxBaseDataLocal restarted;
        startStore(restarted, path);
        EXPECT_EQ(restarted.login(), QStringLiteral("someone@example.test"));
        EXPECT_EQ(restarted.bugReportHistory()->size(), 1);
    }
}

TEST_F(SettingsHostile, KilledSavesLeaveTheOldPairOrTheNew)
{
    {
        RyxBaseDataLocal store;
        startStore(store, iniPath());
        store.setLogin(QStringLiteral("login-0"));
        store.setPassword(QStringLiteral("password-0"));
        store.saveAuthorizationData();
    }
    QRandomGenerator rng(29);
    int newer = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            RyxBaseDataLocal store;
            startStore(store, iniPath());
            for (int i = 1;; ++i) {
                store.setLogin(QStringLiteral("login-%1").arg(i));
                store.setPassword(QStringLiteral("password-%1").arg(i));
                store.saveAuthorizationData();
                if (i == 1 && ::write(ready[1], "r", 1) == 1) // the kills fall among the saves
                    ::close(ready[1]);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::usleep(rng.bounded(0, 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        RyxBaseDataLocal store;
        startStore(store, iniPath());
        const QString login = store.login().section(QLatin1Char('-'), 1);
        ASSERT_FALSE(login.isEmpty());
        ASSERT_EQ(store.password().section(QLatin1Char('-'), 1), login);
        newer += login != QLatin1String("0");
        // The next round starts from this pair.
        store.setLogin(QStringLiteral("login-0"));
        store.setPassword(QStringLiteral("password-0"));
        store.saveAuthorizationData();
    }
    EXPECT_GT(newer, 0); // the kills did land during saves
}
