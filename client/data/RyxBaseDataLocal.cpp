#include "RyxBaseDataLocal.h"
#include "RyxSettingsConstant.h"
#include "RyxUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

const QString RyxBaseDataLocal::UPDATE_FILE_PATH = QStringLiteral("updatefilepath");
const QString RyxBaseDataLocal::TEXT_BUGREPORT_HISTORY = QStringLiteral("bugreporthistory");
const QString RyxBaseDataLocal::ROUTING_EXCEPTIONS_LIST = QStringLiteral("routingexceptionslist");
const QString RyxBaseDataLocal::TEXT_LOGIN = QStringLiteral("login");
const QString RyxBaseDataLocal::TEXT_PASSWORD = QStringLiteral("password");
const QString RyxBaseDataLocal::TEXT_TX_OUT = QStringLiteral("tx_out");
const QString RyxBaseDataLocal::COUNTRY_NAME = QStringLiteral("Country_code");
const QString RyxBaseDataLocal::SETTING_AUTHORIZATION = QStringLiteral("authorization");
const QString RyxBaseDataLocal::LAST_SELECTED_SERVER = QStringLiteral("lastSelectedServer");
const QString RyxBaseDataLocal::LAST_SELECTED_SERVER_HASH = QStringLiteral("lastSelectedServerOrderHash");
const QString RyxBaseDataLocal::SETTING_THEME = QStringLiteral("ColorTheme");
const QString RyxBaseDataLocal::SETTING_ROUEXC_MODE = QStringLiteral("rouExcMode");
const QString RyxBaseDataLocal::NODE_ORDER_HISTORY = QStringLiteral("nodeOrderHistory");
const QString RyxBaseDataLocal::NOTIFICATION_HISTORY = QStringLiteral("notificationHistory");
const QString RyxBaseDataLocal::NOCDB_DATA = QStringLiteral("NoCdbData");
const QString RyxBaseDataLocal::COUNTRY_ISO = QStringLiteral("country_iso");
const QString RyxBaseDataLocal::SETTING_LOCALE = QStringLiteral("language");
const QString RyxBaseDataLocal::SETTING_SYS_LOCALE = QStringLiteral("SysLanguage");
const QString RyxBaseDataLocal::AGREEMENT_CHECKED = QStringLiteral("agreementChecked");
const QString RyxBaseDataLocal::LAST_NODE_LIST_UPDATE = QStringLiteral("last_nodelist_update");
const QString RyxBaseDataLocal::LAST_NODE_LIST_UPDATE_TIME = QStringLiteral("last_nodelist_update_time");
const QString RyxBaseDataLocal::MIGRATION_KEY = QStringLiteral("migration");

namespace {

const QString kKeySetting = QStringLiteral("key");
constexpr int kKeyTextLength = 40;

// Creates the file readable by its owner alone when it does not exist yet, so that the
// per-install key is never in a file others can read.
void createPrivateFile(const QString &path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

RyxBaseDataLocal::RyxBaseDataLocal()
    : m_bugReportHistory(new RyxBugReportHistory(this))
{
    m_bugReportHistory->setSaveCallback([this] { saveBugReport(); });
    qDebug() << "[DL] RyxBaseDataLocal Constructor";
}

RyxBaseDataLocal::~RyxBaseDataLocal()
{
    if (m_settings)
        syncSettings();
}

void RyxBaseDataLocal::initSettings(const QString &name)
{
    if (name.isEmpty())
        m_settings = std::make_unique<QSettings>();
    else
        m_settings = std::make_unique<QSettings>(name, QSettings::IniFormat);
    createPrivateFile(m_settings->fileName());
    // Whatever was set without a flush (the per-install key, removals) lands before the end.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &RyxBaseDataLocal::syncSettings, Qt::UniqueConnection);
}

void RyxBaseDataLocal::syncSettings()
{
    if (!m_settings)
        return;
    m_settings->sync();
    const QString path = m_settings->fileName();
    if (QFileInfo::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void RyxBaseDataLocal::saveMigrate()
{
    RyxBaseDataLocal::saveValueSetting(MIGRATION_KEY, true);
}

QVariant RyxBaseDataLocal::getValueSetting(const QString &name)
{
    return m_settings->value(name);
}

void RyxBaseDataLocal::saveValueSetting(const QString &name, const QVariant &value)
{
    m_settings->setValue(name, value);
    syncSettings();
}

void RyxBaseDataLocal::removeValueSetting(const QString &name)
{
    m_settings->remove(name);
}

void RyxBaseDataLocal::saveEncryptedSetting(const QString &name, const QByteArray &value)
{
    QByteArray encoded;
    if (m_settingsKey)
        m_settingsKey->encode(value, encoded);
    else
        qCritical() << "Encoding error, key is null";
    // Every IAES ciphertext is at least one block: an empty result is a failure, and the
    // value stored before stays as it was.
    if (encoded.isEmpty()) {
        qCritical() << "[RyxBaseDataLocal] Encoding failed, setting not changed:" << name;
        return;
    }
    saveValueSetting(name, encoded);
}

void RyxBaseDataLocal::saveEncryptedSetting(const QString &name, const QVariant &value)
{
    saveEncryptedSetting(name, value.toByteArray());
}

bool RyxBaseDataLocal::decodeStored(const QVariant &stored, QByteArray &out)
{
    if (!stored.isValid() || !stored.canConvert<QByteArray>())
        return false;
    const QByteArray bytes = stored.toByteArray();
    out.clear();
    if (bytes.isEmpty())
        return true;
    if (m_settingsKey)
        m_settingsKey->decode(bytes, out);
    else
        qCritical() << "Encoding error, key is null";
    return true;
}

bool RyxBaseDataLocal::loadEncryptedSettingString(const QString &name, QByteArray &out)
{
    return decodeStored(getValueSetting(name), out);
}

QVariant RyxBaseDataLocal::getEncryptedSetting(const QString &name)
{
    QByteArray bytes;
    loadEncryptedSettingString(name, bytes);
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

void RyxBaseDataLocal::setLogin(const QString &login)
{
    if (login == m_login)
        return;
    m_login = login;
    emit loginChanged(m_login);
}

void RyxBaseDataLocal::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged(m_password);
}

void RyxBaseDataLocal::saveAuthorizationData()
{
    saveEncryptedSetting(TEXT_LOGIN, QVariant(m_login));
    saveEncryptedSetting(TEXT_PASSWORD, QVariant(m_password));
}

void RyxBaseDataLocal::loadAuthorizationDatas()
{
    setLogin(getEncryptedSetting(TEXT_LOGIN).toString());
    setPassword(getEncryptedSetting(TEXT_PASSWORD).toString());
}

RyxBaseDataLocal::Authorization RyxBaseDataLocal::authorizationType()
{
    return getValueSetting(SETTING_AUTHORIZATION).toString() == QLatin1String("certificate") ? AuthorizationCertificate
                                                                                            : AuthorizationAccount;
}

void RyxBaseDataLocal::setAuthorizationType(Authorization type)
{
    QString text;
    if (type == AuthorizationAccount)
        text = QStringLiteral("account");
    else if (type == AuthorizationCertificate)
        text = QStringLiteral("certificate");
    saveValueSetting(SETTING_AUTHORIZATION, text);
}

void RyxBaseDataLocal::setCountryISO(const QString &iso)
{
    m_countryISO = iso;
}

void RyxBaseDataLocal::initData()
{
    if (!parseXML(QStringLiteral(":/data.xml")))
        qWarning() << "[DL] The built-in data file was not read whole";
    initSecretKey();
}

void RyxBaseDataLocal::initSecretKey()
{
    if (m_settings->value(kKeySetting).toString().isEmpty())
        m_settings->setValue(kKeySetting, RyxCrypt::getRandomString(kKeyTextLength));
    m_settingsKey.reset();
    const QString text = m_settings->value(kKeySetting).toString() + QLatin1String(RYX_SETTINGS_KEY_CONSTANT);
    m_settingsKey = std::make_unique<RyxKey>(RYX_ENC_KEY_TYPE_IAES, text);
}

void RyxBaseDataLocal::initAuthData()
{
    loadAuthorizationDatas();
    loadBugReport();
}

QJsonObject RyxBaseDataLocal::createJsonObject(const QString &key, const QString &text)
{
    return QJsonObject{{key, text}};
}

QByteArray RyxBaseDataLocal::wrapJson(const QByteArray &compactJson)
{
    return RyxUtils::toByteArray(compactJson);
}

QString RyxBaseDataLocal::compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void RyxBaseDataLocal::saveBugReport()
{
    QJsonArray array;
    for (const RyxBugReportHistoryItem &item : m_bugReportHistory->reports())
        array.append(QJsonObject{{QStringLiteral("number"), item.number}, {QStringLiteral("status"), item.status}});
    saveEncryptedSetting(TEXT_BUGREPORT_HISTORY, wrapJson(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    qDebug() << "[RyxBaseDataLocal] BugReport saved";
}

void RyxBaseDataLocal::loadBugReport()
{
    if (m_bugReportHistory->size() > 0) {
        emit m_bugReportHistory->sigBugReportListLoaded();
        return;
    }
    QMap<int, RyxBugReportHistoryItem> reports;
    QByteArray decoded;
    if (decodeStored(m_settings->value(TEXT_BUGREPORT_HISTORY), decoded) && !decoded.isEmpty()) {
        const QJsonArray array = RyxUtils::fromByteArray<QJsonArray>(decoded);
        for (const QJsonValue &element : array) {
            const RyxBugReportHistoryItem item = RyxBugReportHistory::jsonToItem(element.toObject());
            if (item.number != 0)
                reports.insert(item.number, item);
        }
    }
    m_bugReportHistory->setBugReports(reports);
}
