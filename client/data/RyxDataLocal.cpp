/*
 * Holds the settings in a map and turns local changes into JSON announcements. A local change goes
 * through saveValueSetting() or removeValueSetting(), which update the map and then emit
 * valueDataLocalUpdated. Data from the service enters at dataFromCommand(), and setSettings()
 * writes it into the map without announcing it, so imported values are not sent out again. Login,
 * password, country and bug-report history are announced as members of their own beside
 * "settings".
 */
#include "RyxDataLocal.h"
#include "RyxUtils.h"

#include <QDebug>
#include <QJsonDocument>

RyxDataLocal *RyxDataLocal::instance()
{
    static RyxDataLocal store;
    return &store;
}

RyxDataLocal::RyxDataLocal()
{
    initSettings();
    initData();
    initAuthData();
    QSettings *const own = ownSettings();
    // getValueSetting() looks only in the map, so what the file holds for these keys has to be
    // copied there. Inserting directly, not through saveValueSetting(), keeps start-up from
    // announcing them.
    if (own->contains(SETTING_THEME))
        m_settingsMap.insert(SETTING_THEME, own->value(SETTING_THEME));
    if (own->contains(NOCDB_DATA)) {
        m_settingsMap.insert(NOCDB_DATA, own->value(NOCDB_DATA));
        qDebug() << "[RyxDataLocal] Loaded NOCDB_DATA into m_settingsMap";
    }
    // Only the presence of the key counts; its value is not read.
    if (!own->contains(MIGRATION_KEY)) {
        qDebug() << "[RyxDataLocal] Data needs to be migrated";
        m_needMigration = true;
    }
}

void RyxDataLocal::saveSetting(const QString &name, const QVariant &value)
{
    instance()->saveValueSetting(name, value);
}

void RyxDataLocal::removeSetting(const QString &name)
{
    instance()->removeValueSetting(name);
}

QVariant RyxDataLocal::getSetting(const QString &name)
{
    return instance()->getValueSetting(name);
}

// Wraps one setting in the form used for announcements: name "x" with value 5 goes out as
// {"settings": {"x": 5}}.
void RyxDataLocal::announceSetting(const QString &name, const QJsonValue &value)
{
    emit valueDataLocalUpdated(QJsonObject{{QStringLiteral("settings"), QJsonObject{{name, value}}}});
}

QVariant RyxDataLocal::getValueSetting(const QString &name)
{
    return m_settingsMap.value(name);
}

void RyxDataLocal::saveValueSetting(const QString &name, const QVariant &value)
{
    // An unchanged value is neither stored nor announced. A name not in the map reads as an
    // invalid QVariant, so saving an invalid value under a new name does nothing.
    if (m_settingsMap.value(name) == value)
        return;
    m_settingsMap.insert(name, value);
    // The theme goes to the base class and returns before announceSetting(), so this method does
    // not announce it.
    if (name == SETTING_THEME) {
        RyxBaseDataLocal::saveValueSetting(name, value);
        return;
    }
    // The history is cut to its entry and byte limits before it leaves. The trimmed bytes replace
    // the full value inserted above, so the map and the announcement agree. An empty value skips
    // this and is announced like any other setting.
    if (name == NOTIFICATION_HISTORY && !value.toByteArray().isEmpty()) {
        const QJsonArray trimmed = trimNotificationHistory(
            QJsonDocument::fromJson(value.toByteArray()).array(), kNotificationMaxEntries, kNotificationMaxBytes,
            {QStringLiteral("[RyxDataLocal][saveValueSetting] NOTIFICATION_HISTORY truncated to"),
             QStringLiteral("[RyxDataLocal][saveValueSetting] NOTIFICATION_HISTORY JSON too large ("), true});
        const QByteArray bytes = QJsonDocument(trimmed).toJson(QJsonDocument::Compact);
        m_settingsMap.insert(name, bytes);
        // Sent as JSON text inside a string, not as an array; setSettings() expects the same form
        // when it reads this key.
        announceSetting(name, QString::fromUtf8(bytes));
        return;
    }
    announceSetting(name, QJsonValue::fromVariant(value));
}

void RyxDataLocal::removeValueSetting(const QString &name)
{
    if (!m_settingsMap.contains(name))
        return;
    m_settingsMap.remove(name);
    // An empty object in place of the value announces the removal. Names not in the map have
    // returned above, so nothing is sent for them.
    announceSetting(name, QJsonObject());
}

void RyxDataLocal::saveEncryptedSetting(const QString &name, const QByteArray &value)
{
    // A wrapped empty array is its 4-byte length alone; any other empty result is bytes
    // that were not a wrapped array, and nothing is stored or announced for them.
    const QByteArray inner = RyxUtils::fromByteArray<QByteArray>(value);
    // With an empty result, a value of 4 bytes is stored as an empty array, while one of 10 bytes
    // is refused.
    if (inner.isEmpty() && value.size() != 4) {
        qWarning() << "[RyxDataLocal] Value not stored, it is not a wrapped byte array:" << name;
        return;
    }
    saveValueSetting(name, inner);
}

// Stores the value as given. Only the QByteArray overload unwraps, and the overload is chosen by
// the argument's static type, so bytes passed inside a QVariant are not unwrapped.
void RyxDataLocal::saveEncryptedSetting(const QString &name, const QVariant &value)
{
    saveValueSetting(name, value);
}

// out is written only on success; on false it keeps what the caller had in it.
bool RyxDataLocal::loadEncryptedSettingString(const QString &name, QByteArray &out)
{
    const QVariant value = getValueSetting(name);
    if (!value.isValid() || !value.canConvert<QByteArray>())
        return false;
    out = value.toByteArray();
    return true;
}

void RyxDataLocal::setCountryISO(const QString &code)
{
    if (code == countryISO())
        return;
    RyxBaseDataLocal::setCountryISO(code);
    emit valueDataLocalUpdated(QJsonObject{{QStringLiteral("coutryISO"), code}});
}

void RyxDataLocal::setLogin(const QString &login)
{
    RyxBaseDataLocal::setLogin(login);
    // Reads the login back through the getter, so the announcement carries what the base class now
    // holds. The parameter hides the method of the same name, hence this->.
    emit valueDataLocalUpdated(QJsonObject{{TEXT_LOGIN, this->login()}});
}

void RyxDataLocal::setPassword(const QString &password)
{
    RyxBaseDataLocal::setPassword(password);
    emit valueDataLocalUpdated(QJsonObject{{TEXT_PASSWORD, this->password()}});
}

// Stores both as ordinary settings, each announced only if it differs from the map's value. This
// is separate from the members of their own that setLogin() and setPassword() announce.
void RyxDataLocal::saveAuthorizationData()
{
    saveValueSetting(TEXT_LOGIN, login());
    saveValueSetting(TEXT_PASSWORD, password());
}

void RyxDataLocal::saveBugReport()
{
    emit valueDataLocalUpdated(QJsonObject{{QStringLiteral("bugReportHistory"), bugReportHistoryToJson()}});
}

// Merges into the map: keys the object does not mention keep their values.
void RyxDataLocal::setSettings(const QJsonObject &object)
{
    qDebug() << "[RyxDataLocal][setSettings] New value of the settings keys - " << object.keys();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString &key = it.key();
        // "remove" is a reserved key whose value names the setting to drop: {"remove": "x"}
        // deletes x. The name passes the same refusal check as an imported key.
        if (key == QLatin1String("remove")) {
            const QString name = it.value().toString();
            if (!importRefused(name, "RyxDataLocal"))
                m_settingsMap.remove(name);
        } else if (importRefused(key, "RyxDataLocal")) {
            // The bug-report history arrives as its own member; the per-install key never
            // comes from outside.
        } else if (key == ROUTING_EXCEPTIONS_LIST) {
            // Kept as a QJsonObject; the general branch's toVariant() would turn it into a
            // QVariantMap.
            m_settingsMap.insert(key, it.value().toObject());
        } else if (key == NOTIFICATION_HISTORY) {
            // The value is JSON text in a string. Text that does not parse to an array counts as
            // no entries.
            const QJsonArray entries = QJsonDocument::fromJson(it.value().toString().toUtf8()).array();
            const QJsonArray trimmed = trimNotificationHistory(
                entries, kNotificationMaxEntries, kNotificationMaxBytes,
                {QStringLiteral("[RyxDataLocal][setSettings] NOTIFICATION_HISTORY truncated to"),
                 QStringLiteral("[RyxDataLocal][setSettings] NOTIFICATION_HISTORY JSON too large ("), true});
            qDebug() << "[RyxDataLocal][setSettings] NOTIFICATION_HISTORY filtered:" << entries.size() << "->"
                     << trimmed.size() << "entries";
            m_settingsMap.insert(key, wrapJson(QJsonDocument(trimmed).toJson(QJsonDocument::Compact)));
        } else if (key == NODE_ORDER_HISTORY) {
            const QJsonDocument document = QJsonDocument::fromJson(it.value().toString().toUtf8());
            // Text that does not parse gives a null document and is stored as wrapped empty bytes.
            m_settingsMap.insert(key, wrapJson(document.isNull() ? QByteArray()
                                                                 : document.toJson(QJsonDocument::Compact)));
        } else {
            m_settingsMap.insert(key, it.value().toVariant());
        }
    }
}

void RyxDataLocal::dataFromCommand(QJsonObject object)
{
    const QString action = object.value(QStringLiteral("action")).toString();
    qDebug() << "[RyxDataLocal] [dataFromCommand] action: " << action;
    // Runs before the signal, so the data has been handed over when listeners of allDataReceived
    // start. Other deliveries are loaded the same way but raise no such signal.
    fromJson(object);
    if (action == QLatin1String("setAll"))
        emit allDataReceived();
}
