// The JSON exchange of the settings store with the service, and the notification trim.
#include "RyxBaseDataLocal.h"
#include "RyxUtils.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QLocale>

namespace {

// Turns the store's deployment values, credentials, update data, bug reports and settings into one
// JSON object, and applies such an object back. On the way out toJson collects the members and
// settingsToJson encodes each stored key; when the result exceeds MAX_BUFFER_SIZE, the
// notification history is cut first and the bug reports are dropped next. On the way in fromJson
// passes each member to its setter, and setSettings decodes the keys. The two directions are
// pairs: a member name or encoding changed on one side must change on the other.
const QString kDateFormat = QStringLiteral("dd.MM.yyyy");
const QString kDateTimeFormat = QStringLiteral("hh:mm:ss dd.MM.yyyy");
// Entry cap for the second attempt in toJson, used when the whole export is over its limit. No
// byte cap goes with it.
constexpr int kReducedNotificationEntries = 20;

// Counts the UTF-8 bytes of the compact form, not characters. The object is serialised in full for
// each call, and an indented form of it would be larger than the size returned here.
int compactSize(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

// Dates are read in the C locale, so the user's locale never changes what is kept.
bool keptByDate(const QJsonObject &entry, const QDate &cutoff)
{
    const QLocale c = QLocale::c();
    // A title carries a plain day under "date", any other entry a time and day under "created", so
    // each needs its own format. A missing flag reads as false. An entry whose text is missing or
    // does not parse gets an invalid date and is dropped, and so is an array element that is no
    // object.
    if (entry.value(QStringLiteral("isTitle")).toBool()) {
        const QString text = entry.value(QStringLiteral("date")).toString();
        const QDate date = text.isEmpty() ? QDate() : c.toDate(text, kDateFormat);
        return date.isValid() && date >= cutoff;
    }
    const QString text = entry.value(QStringLiteral("created")).toString();
    const QDateTime created = text.isEmpty() ? QDateTime() : c.toDateTime(text, kDateTimeFormat);
    // The time of day plays no part: with a cutoff of 07.03.2024, "00:00:01 07.03.2024" is kept
    // and "23:59:59 06.03.2024" is not.
    return created.isValid() && created.date() >= cutoff;
}

// Walks the array from the front and keeps its order, so when the cap is hit it is the later
// elements that are lost. atLimit must point to a bool, as it is written without a test. It
// reports that the cap was reached, which is also the case when exactly maxEntries entries
// qualify.
QJsonArray keepRecent(const QJsonArray &entries, int maxEntries, bool *atLimit)
{
    // The cutoff day itself still counts: on 10.03 it is 07.03, so entries of the 7th, 8th, 9th
    // and 10th pass. There is no upper bound, so a later date passes too.
    const QDate cutoff = QDate::currentDate().addDays(-3);
    QJsonArray kept;
    *atLimit = false;
    for (const QJsonValue &value : entries) {
        if (!keptByDate(value.toObject(), cutoff))
            continue;
        kept.append(value);
        if (kept.size() >= maxEntries) {
            *atLimit = true;
            break;
        }
    }
    return kept;
}

// Keys that settingsToJson leaves out. They are compared whole and with case, so a key must be
// listed exactly as it is stored. Bug reports travel from m_bugReportHistory as a member of their
// own instead.
const QStringList kNeverExported = {QStringLiteral("bugreporthistory"), QStringLiteral("last_nodelist_update"),
                                    QStringLiteral("last_nodelist_update_time"), QStringLiteral("ColorTheme"),
                                    QStringLiteral("key")};

} // namespace

// Cuts in two stages: first by date and entry count, then by the byte size of the compact JSON,
// taking entries off the end. A maxBytes of zero or less switches the second stage off. The input
// is left as it is, and the result may be empty.
QJsonArray RyxBaseDataLocal::trimNotificationHistory(const QJsonArray &entries, int maxEntries, int maxBytes,
                                                     const TrimLog &log)
{
    bool atLimit = false;
    QJsonArray kept = keepRecent(entries, maxEntries, &atLimit);
    if (atLimit && log.logAtEntryLimit)
        qDebug() << log.truncated << maxEntries << "entries";
    if (maxBytes <= 0)
        return kept;
    int size = QJsonDocument(kept).toJson(QJsonDocument::Compact).size();
    if (size <= maxBytes)
        return kept;
    qWarning() << log.tooLarge << size << " bytes), truncating further";
    // The size is measured again after every removal because entries differ in length; the entry
    // cap already applied bounds the number of passes. The test for an empty array ends the loop
    // when maxBytes is 1, since even "[]" takes 2 bytes.
    while (size > maxBytes && !kept.isEmpty()) {
        kept.removeLast();
        size = QJsonDocument(kept).toJson(QJsonDocument::Compact).size();
    }
    qDebug() << log.truncated << kept.size() << "entries, size:" << size << "bytes";
    return kept;
}

// Leaves out untouched when there is no store or the value cannot be decoded. Callers here pass an
// empty array, so a failure reads as empty bytes, which parse to an empty JSON array.
void RyxBaseDataLocal::loadFromSettingsBase(const QString &name, QByteArray &out)
{
    QByteArray decoded;
    if (!settings() || !decodeStored(name, ownSettings()->value(name), decoded))
        return;
    out = RyxUtils::fromByteArray<QByteArray>(decoded);
}

// Gives each key the encoding that setSettings expects for it; a key that needs special treatment
// must have a branch in both. Without a store the result is an empty object. Nothing is written:
// the stored notification history stays at full length and only the exported copy is trimmed.
QJsonObject RyxBaseDataLocal::settingsToJson()
{
    QJsonObject object;
    if (!settings())
        return object;
    // The names stored in the client's file: another program's names in the fallbacks are not
    // the client's to send.
    QSettings *const own = ownSettings();
    // Keys inside a group are listed with their path, as "group/name", and become flat members
    // under that full name.
    const QStringList names = own->allKeys();
    qDebug() << "[RyxBaseDataLocal][settingsToJson] setting keys: " << names;
    for (const QString &name : names) {
        if (kNeverExported.contains(name))
            continue;
        if (name == NOTIFICATION_HISTORY) {
            QByteArray stored;
            loadFromSettingsBase(name, stored);
            const QJsonArray trimmed = trimNotificationHistory(
                QJsonDocument::fromJson(stored).array(), kNotificationMaxEntries, kNotificationMaxBytes,
                {QStringLiteral("[RyxBaseDataLocal][settingsToJson] Notification history truncated to"),
                 QStringLiteral("[RyxBaseDataLocal][settingsToJson] Notification history JSON too large ("), true});
            object.insert(name, compact(trimmed));
        } else if (name == NODE_ORDER_HISTORY) {
            QByteArray stored;
            loadFromSettingsBase(name, stored);
            // This history goes out as its stored text, with no trimming by date or size. If it
            // could not be read the text is empty, and setSettings then saves empty bytes.
            object.insert(name, QString::fromUtf8(stored));
        } else if (name == ROUTING_EXCEPTIONS_LIST) {
            // Travels as a JSON value rather than as text in a string, because the import reads it
            // with toObject().
            object.insert(name, QJsonValue::fromVariant(getValueSetting(name)));
        } else if (name == TEXT_LOGIN || name == TEXT_PASSWORD) {
            // Ciphertext read as text would not survive the trip: the plain value travels,
            // and the import encrypts it again.
            object.insert(name, getEncryptedSetting(name).toString());
        } else {
            // A type with no JSON counterpart goes out as its string form, so the receiving store
            // then holds text for it.
            object.insert(name, QJsonValue::fromVariant(own->value(name)));
        }
    }
    return object;
}

// Flattens the map: its key becomes "bugNumber" beside the two fields of the item, so key 7 with
// number 12 gives {"bugNumber":7,"number":12,"status":...}. setBugReportHistory rebuilds the map
// from the same three names.
QJsonArray RyxBaseDataLocal::bugReportHistoryToJson() const
{
    QJsonArray array;
    const auto &reports = m_bugReportHistory->reports();
    for (auto it = reports.constBegin(); it != reports.constEnd(); ++it)
        array.append(QJsonObject{{QStringLiteral("bugNumber"), it.key()},
                                 {QStringLiteral("number"), it.value().number},
                                 {QStringLiteral("status"), it.value().status}});
    qDebug() << "[RyxBaseDataLocal][bugReportHistoryToJson] the number of bug reports being moved: " << array.size();
    return array;
}

// The state travels as a word: 1 is "Download" and any other number is "Default", which
// setDataToUpdate reads back as 0.
QJsonObject RyxBaseDataLocal::dataToUpdateToJson() const
{
    return QJsonObject{
        {QStringLiteral("state"), m_dataToUpdate.state == 1 ? QStringLiteral("Download") : QStringLiteral("Default")},
        {QStringLiteral("version"), m_dataToUpdate.version},
        {QStringLiteral("URLUpdate"), m_dataToUpdate.urlUpdate},
        {QStringLiteral("showMessage"), m_dataToUpdate.showMessage},
        {QStringLiteral("forceDownload"), m_dataToUpdate.forceDownload},
        {QStringLiteral("forceInstall"), m_dataToUpdate.forceInstall}};
}

// Member names are shared with fromJson, including the spelling "coutryISO". The limit is a goal,
// not a guarantee: an object that is still too large after both reductions is returned with a
// warning, so a caller that depends on the limit has to check the size itself.
QJsonObject RyxBaseDataLocal::toJson()
{
    QJsonObject object{{QStringLiteral("tovmirPub"), m_tovmirPub},
                       {QStringLiteral("networkDefault"), m_networkDefault},
                       {QStringLiteral("urlSite"), m_urlSite},
                       {QStringLiteral("coutryISO"), m_countryISO},
                       {QStringLiteral("login"), m_login},
                       {QStringLiteral("password"), m_password},
                       {QStringLiteral("minDashboardVersion"), m_minDashboardVersion},
                       {QStringLiteral("minNodeVersion"), m_minNodeVersion},
                       {QStringLiteral("pubStage"), m_pubStage},
                       {QStringLiteral("dataToUpdate"), dataToUpdateToJson()},
                       {QStringLiteral("bugReportHistory"), bugReportHistoryToJson()},
                       {QStringLiteral("settings"), settingsToJson()}};
    int size = compactSize(object);
    if (size <= MAX_BUFFER_SIZE) {
        qDebug() << "[RyxBaseDataLocal][toJson] JSON size:" << size << "bytes (within limits)";
        return object;
    }
    qWarning() << "[RyxBaseDataLocal][toJson] Generated JSON is too large (" << size << " bytes), exceeds MAX_BUFFER_SIZE ("
               << MAX_BUFFER_SIZE << " bytes)";
    if (settings() && ownSettings()->contains(NOTIFICATION_HISTORY)) {
        qDebug() << "[RyxBaseDataLocal][toJson] Attempting to reduce notification history size";
        QByteArray stored;
        loadFromSettingsBase(NOTIFICATION_HISTORY, stored);
        bool atLimit = false;
        // Starts again from the stored history and calls keepRecent directly, so the date rule
        // still holds but at most 20 entries remain.
        const QJsonArray kept = keepRecent(QJsonDocument::fromJson(stored).array(), kReducedNotificationEntries, &atLimit);
        QJsonObject reduced = settingsToJson();
        reduced.insert(NOTIFICATION_HISTORY, compact(kept));
        // Inserting under an existing name replaces the member, so the first, larger settings
        // object is gone before the size is taken again.
        object.insert(QStringLiteral("settings"), reduced);
        size = compactSize(object);
        qDebug() << "[RyxBaseDataLocal][toJson] After notification reduction, JSON size:" << size;
    }
    // Tests the latest size: the reduced one, or the first one when the store had no notification
    // history to cut.
    if (size > MAX_BUFFER_SIZE) {
        qWarning() << "[RyxBaseDataLocal][toJson] JSON still too large after notification reduction, removing less "
                      "critical data";
        // fromJson skips members that are absent, so a receiver keeps the bug reports it has.
        object.remove(QStringLiteral("bugReportHistory"));
        size = compactSize(object);
        qDebug() << "[RyxBaseDataLocal][toJson] Removed bug report history, final size:" << size;
        if (size > MAX_BUFFER_SIZE)
            qWarning() << "[RyxBaseDataLocal][toJson] Export still exceeds MAX_BUFFER_SIZE:" << size << "bytes";
    }
    return object;
}

// Looks for the key at this level first and only then in nested objects, depth first; arrays are
// not searched. With an empty target, {"a":{"version":"2"}} and the key "version" give "2". A key
// found nowhere leaves the target as it was.
void RyxBaseDataLocal::jsonToValue(QString &target, const QJsonObject &object, const QString &key)
{
    if (object.contains(key)) {
        // A value that is not a string, such as the number 5, reads as empty text and replaces the
        // target.
        const QString text = object.value(key).toString();
        if (text != target)
            target = text;
        return;
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isObject())
            continue;
        jsonToValue(target, it.value().toObject(), key);
        if (!target.isEmpty())
            return;
    }
}

void RyxBaseDataLocal::jsonToValue(bool &target, const QJsonObject &object, const QString &key)
{
    if (object.contains(key)) {
        // Only a JSON boolean counts: the string "true" and the number 1 both give false.
        target = object.value(key).toBool(false);
        return;
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isObject())
            continue;
        jsonToValue(target, it.value().toObject(), key);
        if (target)
            return;
    }
}

void RyxBaseDataLocal::setDataToUpdate(const QJsonObject &object)
{
    QString state;
    jsonToValue(state, object, QStringLiteral("state"));
    // Reverses dataToUpdateToJson. Only "Default" gives 0; every other text gives 1.
    m_dataToUpdate.state = state == QLatin1String("Default") ? 0 : 1;
    jsonToValue(m_dataToUpdate.version, object, QStringLiteral("version"));
    jsonToValue(m_dataToUpdate.urlUpdate, object, QStringLiteral("URLUpdate"));
    jsonToValue(m_dataToUpdate.showMessage, object, QStringLiteral("showMessage"));
    jsonToValue(m_dataToUpdate.forceDownload, object, QStringLiteral("forceDownload"));
    jsonToValue(m_dataToUpdate.forceInstall, object, QStringLiteral("forceInstall"));
}

// Accepts a partial object: a member that is absent leaves its value alone. The settings are
// applied first, so the store is already up to date when loginChanged and passwordChanged are
// emitted.
void RyxBaseDataLocal::fromJson(const QJsonObject &object)
{
    if (object.contains(QStringLiteral("settings")))
        setSettings(object.value(QStringLiteral("settings")).toObject());
    const struct {
        const char *key;
        QString *member;
    } texts[] = {{"minDashboardVersion", &m_minDashboardVersion},
                 {"minNodeVersion", &m_minNodeVersion},
                 {"pubStage", &m_pubStage},
                 {"tovmirPub", &m_tovmirPub},
                 {"networkDefault", &m_networkDefault},
                 {"urlSite", &m_urlSite},
                 {"coutryISO", &m_countryISO}};
    for (const auto &t : texts) {
        const QString key = QLatin1String(t.key);
        // Without this test jsonToValue would go on into nested objects, and a "urlSite" inside
        // "settings" could be taken for the top-level value.
        if (object.contains(key))
            jsonToValue(*t.member, object, key);
    }
    // The signal is emitted whenever the member is present, even if the login is unchanged. The
    // password below works the same way.
    if (object.contains(TEXT_LOGIN)) {
        m_login = object.value(TEXT_LOGIN).toString();
        emit loginChanged(m_login);
    }
    if (object.contains(TEXT_PASSWORD)) {
        m_password = object.value(TEXT_PASSWORD).toString();
        emit passwordChanged(m_password);
    }
    if (object.contains(QStringLiteral("dataToUpdate")))
        setDataToUpdate(object.value(QStringLiteral("dataToUpdate")).toObject());
    if (object.contains(QStringLiteral("bugReportHistory")))
        setBugReportHistory(object.value(QStringLiteral("bugReportHistory")).toArray());
}

// Merges into the store: keys the object does not name stay as they are. The branches undo the
// encodings of settingsToJson, and the refusal test stands before them so that no refused key
// reaches a save.
void RyxBaseDataLocal::setSettings(const QJsonObject &object)
{
    qDebug() << "[RyxBaseDataLocal][setSettings] New value of the settings keys - " << object.keys();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString &key = it.key();
        // "remove" is a command, not a setting: its value names the one key to delete, as in
        // {"remove":"ColorTheme"}. The refusal test therefore looks at that value, not at the word
        // "remove".
        if (key == QLatin1String("remove")) {
            // Removing the per-install key would lose every encrypted value at the next start.
            const QString name = it.value().toString();
            if (!importRefused(name, "RyxBaseDataLocal"))
                settings()->remove(name);
        } else if (importRefused(key, "RyxBaseDataLocal")) {
            // The per-install key is never taken from outside, and the bug-report history
            // arrives as its own member.
        } else if (key == ROUTING_EXCEPTIONS_LIST) {
            saveValueSetting(key, it.value().toObject());
        } else if (key == NOTIFICATION_HISTORY || key == NODE_ORDER_HISTORY) {
            // Parsing and writing again means that only well-formed JSON is stored, in compact
            // form: "[ 1, 2 ]" becomes "[1,2]". Text that does not parse is saved as empty bytes
            // in place of the former value.
            const QJsonDocument document = QJsonDocument::fromJson(it.value().toString().toUtf8());
            const QByteArray bytes = document.isNull() ? QByteArray() : document.toJson(QJsonDocument::Compact);
            saveEncryptedSetting(key, wrapJson(bytes));
        } else if (key == TEXT_LOGIN || key == TEXT_PASSWORD) {
            saveEncryptedSetting(key, QVariant(it.value().toString()));
        } else {
            settings()->setValue(key, it.value().toVariant());
        }
    }
}

// Builds a complete map and hands it over once, so an empty array hands over an empty map. An
// element without "number" or "status" is skipped with a warning and the rest still count.
void RyxBaseDataLocal::setBugReportHistory(const QJsonArray &array)
{
    QMap<int, RyxBugReportHistoryItem> reports;
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        if (!object.contains(QStringLiteral("number")) || !object.contains(QStringLiteral("status"))) {
            qWarning() << "[RyxBaseDataLocal][fromJson] Error receiving bugReportHistory data";
            continue;
        }
        // "bugNumber" is the map key: a missing one reads as 0, and of two elements with the same
        // number the later one stays.
        reports.insert(object.value(QStringLiteral("bugNumber")).toInt(),
                       RyxBugReportHistoryItem{object.value(QStringLiteral("number")).toInt(),
                                               object.value(QStringLiteral("status")).toString()});
    }
    m_bugReportHistory->setBugReports(reports);
}
