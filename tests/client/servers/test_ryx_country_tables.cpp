// Both country tables against Debian's iso-codes (ISO 3166-1 current codes, 3166-3 withdrawn ones).
#include "RyxAbstractServerList.h"
#include "RyxCountryTables.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// alpha_2 -> the entry, from one of iso-codes' JSON files.
QHash<QString, QJsonObject> isoEntries(const char *file, const char *key)
{
    // A failed open does not end the function. The test is marked as failed, nothing is read and
    // the hash comes back empty, so further failures in the same test may only follow from this
    // one.
    QFile json(QStringLiteral("/usr/share/iso-codes/json/%1").arg(QLatin1String(file)));
    EXPECT_TRUE(json.open(QIODevice::ReadOnly)) << file << " (package iso-codes)";
    QHash<QString, QJsonObject> entries;
    // The JSON file holds one array under the given key. Should a code occur twice in it, the
    // later entry replaces the earlier one.
    for (const QJsonValue &entry : QJsonDocument::fromJson(json.readAll()).object().value(QLatin1String(key)).toArray())
        entries.insert(entry.toObject().value(QLatin1String("alpha_2")).toString(), entry.toObject());
    return entries;
}

const QHash<QString, QJsonObject> &current()
{
    // The file is read at the first call and kept for the whole run, as the lookups below ask for
    // it once or more per row. The reference stays valid because the hash is static.
    static const QHash<QString, QJsonObject> entries = isoEntries("iso_3166-1.json", "3166-1");
    return entries;
}

QSet<QString> isoNames(const QJsonObject &entry)
{
    // An entry may have up to three spellings, and a table may use whichever it likes. Keys the
    // entry lacks are left out, so no empty name gets into the set.
    QSet<QString> names;
    for (const char *key : {"name", "common_name", "official_name"}) {
        if (entry.contains(QLatin1String(key)))
            names.insert(entry.value(QLatin1String(key)).toString());
    }
    return names;
}

template <typename Table>
QStringList codes(const Table &table)
{
    // One table is a hash and the other a map sorted by name, so their codes come out in different
    // orders. Sorting makes the lists comparable, and repeated codes stay in.
    QStringList out = table.values();
    out.sort();
    return out;
}

// Checks one table's names against iso-codes, but for the codes where it keeps an older or
// shorter spelling.
template <typename Table>
void expectIsoNames(const Table &table, const QSet<QString> &ownSpelling)
{
    // Rows are counted so that the check cannot pass by skipping: with an empty ISO list every row
    // would be passed over and no name compared.
    int checked = 0;
    for (auto row = table.cbegin(); row != table.cend(); ++row) {
        // The name is the key and the code is the value, so both exemptions go by code.
        if (ownSpelling.contains(row.value()) || !current().contains(row.value()))
            continue;
        EXPECT_TRUE(isoNames(current().value(row.value())).contains(row.key()))
            << row.value().toStdString() << " " << row.key().toStdString();
        checked++;
    }
    // 207 is the 209 rows less AN and EU, which are not current ISO codes. The first table has 9
    // own spellings, so 198 names are compared; the second has 13, so 194 are. Change this number
    // when a row is added or removed.
    EXPECT_EQ(checked, 207 - ownSpelling.size());
}

} // namespace

TEST(RyxCountryTables, BothHold209DistinctRowsWithTheSameCodes)
{
    const QHash<QString, QString> &first = RyxCountryTables::first();
    const QMap<QString, QString> &second = RyxCountryTables::second();
    EXPECT_EQ(first.size(), 209);
    EXPECT_EQ(second.size(), 209);
    const QStringList firstCodes = codes(first);
    // The set drops repeats, so 209 left means that each code occurs once. The comparison of the
    // sorted lists then proves the same for the second table.
    EXPECT_EQ(QSet<QString>(firstCodes.begin(), firstCodes.end()).size(), 209);
    EXPECT_EQ(firstCodes, codes(second));
    // Addresses are compared, not contents: the list class must hand out this very table and not a
    // copy.
    EXPECT_EQ(&RyxAbstractServerList::countryMap(), &first);

    int differing = 0;
    for (auto row = first.cbegin(); row != first.cend(); ++row)
        differing += second.contains(row.key()) ? 0 : 1;
    // 21 names of the first table are unknown to the second, which leaves 209 - 21 = 188 names in
    // both.
    EXPECT_EQ(differing, 21);
}

TEST(RyxCountryTables, CodesAreIsoCodesBesidesTwoOldOnes)
{
    const QHash<QString, QJsonObject> withdrawn = isoEntries("iso_3166-3.json", "3166-3");
    for (const QString &code : codes(RyxCountryTables::first())) {
        EXPECT_EQ(code, code.toUpper());
        if (code == "AN" || code == "EU")
            EXPECT_FALSE(current().contains(code)) << code.toStdString();
        else
            EXPECT_TRUE(current().contains(code)) << code.toStdString();
    }
    EXPECT_EQ(withdrawn.value("AN").value("name").toString(), "Netherlands Antilles");
    EXPECT_EQ(RyxCountryTables::first().value("Netherlands Antilles"), "AN");
    // EU is in neither ISO list, so it has no official name to compare with and is checked against
    // the tables alone.
    EXPECT_FALSE(withdrawn.contains("EU"));
    EXPECT_EQ(RyxCountryTables::first().value("Europe"), "EU");
    EXPECT_EQ(RyxCountryTables::second().value("Europe"), "EU");
}

TEST(RyxCountryTables, NamesAreIsoNamesExceptKnownOwnSpellings)
{
    // A listed code must be in the table and be a current ISO code, or the count in expectIsoNames
    // no longer adds up. The lists differ because the tables do: RU has its own spelling only in
    // the first.
    expectIsoNames(RyxCountryTables::first(), {"CD", "CV", "FK", "FM", "MO", "RU", "SH", "ST", "TR"});
    expectIsoNames(RyxCountryTables::second(),
                   {"CD", "CV", "FM", "IR", "KP", "KR", "MD", "MK", "SZ", "TR", "TW", "VE", "VG"});
}

TEST(RyxCountryTables, LookupsAreExactAndCaseSensitive)
{
    const QHash<QString, QString> &first = RyxCountryTables::first();
    const QMap<QString, QString> &second = RyxCountryTables::second();
    // An empty code means that the table lacks the name, since value() gives an empty string for
    // an unknown key. Some names are known to one table only, so a lookup has to use the table
    // that matches the source of the name.
    const struct {
        const char *name;
        const char *firstCode;
        const char *secondCode;
    } cases[] = {
        {"Germany", "DE", "DE"},
        {"GERMANY", "", ""},
        {"Russia", "RU", ""},
        {"Russian Federation", "", "RU"},
        {"Åland Islands", "AX", "AX"},
        {"Aland Islands", "", ""},
        {"Côte d'Ivoire", "CI", "CI"},
        {"São Tomé and Príncipe", "ST", ""},
        {"Sao Tome and Principe", "", "ST"},
        {"Guinea-Bissau", "GW", "GW"},
        {"Timor-Leste", "TL", "TL"},
        {"United States", "US", ""},
        {"United States of America", "", "US"},
        {"Atlantis", "", ""},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(first.value(name), QLatin1String(c.firstCode)) << c.name;
        EXPECT_EQ(second.value(name), QLatin1String(c.secondCode)) << c.name;
    }
    // The accented names are stored as precomposed characters.
    EXPECT_EQ(first.key("ST"), QString::fromUtf8("S\u00e3o Tom\u00e9 and Pr\u00edncipe"));
    // In decomposed form the name would start with a plain A followed by a combining ring. It
    // would look the same, but an exact lookup would miss it.
    EXPECT_EQ(first.key("AX").at(0), QChar(0x00c5));
}
