#pragma once

#include "RyxBugReportHistory.h"
#include "RyxKey.h"

#include <QJsonArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <array>
#include <memory>

class QTextCodec;

// The client's settings store: a settings file with the sensitive values encrypted under a
// per-install key, the account data, the values of the built-in data file, a pending update
// and the bug-report history, all exchanged as JSON with the VPN service. Main thread only.
class RyxBaseDataLocal : public QObject
{
    Q_OBJECT
public:
    // A file as it stands: device, inode, size, modification and status change time (ns);
    // all -1 when absent.
    using FileStamp = std::array<qint64, 5>;
    static constexpr FileStamp kNoFileStamp{{-1, -1, -1, -1, -1}};

    static const QString UPDATE_FILE_PATH;
    static const QString TEXT_BUGREPORT_HISTORY;
    static const QString ROUTING_EXCEPTIONS_LIST;
    static const QString TEXT_LOGIN;
    static const QString TEXT_PASSWORD;
    static const QString TEXT_TX_OUT;
    static const QString COUNTRY_NAME;
    static const QString SETTING_AUTHORIZATION;
    static const QString LAST_SELECTED_SERVER;
    static const QString LAST_SELECTED_SERVER_HASH;
    static const QString SETTING_THEME;
    static const QString SETTING_ROUEXC_MODE;
    static const QString NODE_ORDER_HISTORY;
    static const QString NOTIFICATION_HISTORY;
    static const QString NOCDB_DATA;
    static const QString COUNTRY_ISO;
    static const QString SETTING_LOCALE;
    static const QString SETTING_SYS_LOCALE;
    static const QString AGREEMENT_CHECKED;
    static const QString LAST_NODE_LIST_UPDATE;
    static const QString LAST_NODE_LIST_UPDATE_TIME;
    static const QString MIGRATION_KEY;

    // The control link's receive buffer: the export stays within it where it can.
    static constexpr int MAX_BUFFER_SIZE = 10000;
    static constexpr int kNotificationMaxEntries = 50;
    static constexpr int kNotificationMaxBytes = 8000;

    enum Authorization { AuthorizationAccount = 0, AuthorizationCertificate = 2 };

    struct DataToUpdate {
        int state = 0; // 0 "Default", 1 "Download"
        QString version;
        QString urlUpdate;
        QString showMessage;
        bool forceDownload = false;
        bool forceInstall = false;
    };

    RyxBaseDataLocal();
    ~RyxBaseDataLocal() override;

    // A settings file larger than this is not checked: the client's own is left untouched
    // and the run keeps its settings in a temporary file; the organisation's is not read.
    // What the store writes stays far below.
    static constexpr qint64 kMaxSettingsFileSize = 16 * 1024 * 1024;
    // Copies of unreadable files kept beside the client's file, at most.
    static constexpr int kMaxKeptCopies = 3;

    // Settings file: the default one for the application's names when `name` is empty,
    // otherwise that INI file. Created mode 0600, and at every flush the group's and others'
    // rights are taken off it; flushed on every store, on quitting and at the end. Every file
    // Qt reads again at a flush is checked first as at the start.
    void initSettings(const QString &name = QString());
    void saveMigrate();

    // Start-up, in this order after initSettings.
    void initData();
    void initSecretKey();
    void initAuthData();

    QVariant getEncryptedSetting(const QString &name);
    QString login() const { return m_login; }
    QString password() const { return m_password; }
    void loadAuthorizationDatas();
    Authorization authorizationType();
    void setAuthorizationType(Authorization type);
    RyxBugReportHistory *bugReportHistory() const { return m_bugReportHistory; }

    QString tovmirPub() const { return m_tovmirPub; }
    QString networkDefault() const { return m_networkDefault; }
    QString urlSite() const { return m_urlSite; }
    QString countryISO() const { return m_countryISO; }
    QString minDashboardVersion() const { return m_minDashboardVersion; }
    QString minNodeVersion() const { return m_minNodeVersion; }
    QString pubStage() const { return m_pubStage; }
    QString title() const { return m_title; }
    const DataToUpdate &dataToUpdate() const { return m_dataToUpdate; }

    static QJsonObject createJsonObject(const QString &key, const QString &text);

    // JSON exchange with the service.
    QJsonObject toJson();
    QJsonObject settingsToJson();
    QJsonArray bugReportHistoryToJson() const;
    QJsonObject dataToUpdateToJson() const;
    void loadFromSettingsBase(const QString &name, QByteArray &out);
    void setDataToUpdate(const QJsonObject &object);
    static void jsonToValue(bool &target, const QJsonObject &object, const QString &key);
    static void jsonToValue(QString &target, const QJsonObject &object, const QString &key);

    // The three-day trim of a notification history (newest first): entries of the last
    // three days, at most `maxEntries` of them and at most `maxBytes` of compact JSON
    // (0: no byte limit). The texts are the calling site's log lines.
    struct TrimLog {
        QString truncated;
        QString tooLarge;
        bool logAtEntryLimit = true;
    };
    static QJsonArray trimNotificationHistory(const QJsonArray &entries, int maxEntries, int maxBytes,
                                              const TrimLog &log);

    // The built-in data file: servers, central-database servers and deployment values.
    // False when the file cannot be opened or a server's port is not a number.
    bool parseXML(const QString &path);

public slots:
    virtual void setCountryISO(const QString &iso);
    virtual void saveEncryptedSetting(const QString &name, const QVariant &value);
    virtual void saveEncryptedSetting(const QString &name, const QByteArray &value);
    virtual bool loadEncryptedSettingString(const QString &name, QByteArray &out);
    virtual QVariant getValueSetting(const QString &name);
    virtual void saveValueSetting(const QString &name, const QVariant &value);
    virtual void removeValueSetting(const QString &name);
    virtual void setSettings(const QJsonObject &object);
    virtual void fromJson(const QJsonObject &object);
    virtual void loadBugReport();
    virtual void saveBugReport();
    virtual void setLogin(const QString &login);
    virtual void setPassword(const QString &password);
    virtual void saveAuthorizationData();
    virtual void setBugReportHistory(const QJsonArray &array);

signals:
    void loginChanged(QString login);
    void passwordChanged(QString password);

protected:
    // Qt's own deferred flush of a settings object goes through syncSettings.
    bool eventFilter(QObject *watched, QEvent *event) override;
    QSettings *settings() const { return m_settings.get(); }
    // The client's file alone, without Qt's fallbacks: the store's own names (its constants
    // and "key") are read from it, so that another program's value under one of them never
    // becomes the client's.
    QSettings *ownSettings() const { return m_ownSettings ? m_ownSettings.get() : m_settings.get(); }
    static bool isOwnSetting(const QString &name);
    // Checks every file Qt will read again, flushes the settings file and takes the group's and
    // others' rights off it. A failed flush is logged once, and so is the next one that succeeds.
    void syncSettings();
    // The bytes of a history as the settings hold them: compact JSON inside a data-stream
    // byte array.
    static QByteArray wrapJson(const QByteArray &compact);
    static QString compact(const QJsonArray &array);

    // The import refuses to set or remove the per-install key and the stored bug-report
    // history; true (and a warning naming it) for those names.
    static bool importRefused(const QString &name, const char *site);

private:
    bool decodeStored(const QString &name, const QVariant &stored, QByteArray &out);
    enum class Guarded { Clean, Mended, Failed, Untouched, Delayed };
    // Start and Flush: checks the file as it is, and takes the lock only to mend it (a start
    // waits for it; a flush but the last does not, and is Delayed while another save holds
    // it). Flush also writes the file again when it changed in a way Qt's cache cannot tell, so
    // that Qt reads it (waiting for the lock as Qt's save does). PutKey: reads the file under its lock, mends it, and writes the run's per-install key
    // into a file that holds none.
    enum class GuardMode { Start, Flush, PutKey };
    // Drops the values Qt must not decode from the client's own file before Qt reads them,
    // reading raw bytes with `codec` as Qt will (Latin-1 when null); `fileKey` is set to the
    // per-install key the file then holds. Failed: refused values are left because the file
    // cannot be rewritten. Untouched: the file is not regular (a folder at the start only), too
    // large to check, or another save holds its lock at the start; it is left as it is.
    Guarded guardOwnFile(const QString &path, QTextCodec *codec, GuardMode mode, QString *fileKey = nullptr);
    // Why a file of Qt's fallbacks must not reach Qt in this run (a refused value, not a
    // regular file, too large), or an empty text. The file is only read, without its lock.
    QString fallbackFileRefusal(const QString &path, QTextCodec *codec);
    // Keeps an unreadable file's bytes beside it ("<name>.unreadable-<date>", mode 0600), once
    // a run: bytes that an earlier start kept already are not copied again, and only the
    // newest kMaxKeptCopies copies stay.
    void keepUnreadableFile(const QString &path, const QByteArray &raw);
    // The files Qt decodes values of: the client's, and Qt's fallbacks while they are read.
    QStringList decodedFiles() const;
    // Before Qt reads again a file that changed since it was last checked: checked again. False
    // when the flush must wait for the next (the client's file to mend, its lock held).
    bool guardBeforeFlush();
    // After a flush: the group's and others' rights taken off the file, and its stamp kept as
    // what Qt's cache holds and, taken under the lock, as checked.
    void noteOwnSave(const QString &path);
    // Qt's fallbacks off, in a new object on the client's file alone: the system-wide files are
    // read on their own, or not at all.
    void stopReadingFallbacks(bool systemFilesToo);
    // A fallback file not read from now on (`refusal` says why), with the system-wide files
    // too when it is one of them; logged naming the file.
    void refuseFallbackFile(const QString &file, const QString &refusal);
    // The rest of the run in a temporary file, from what Qt holds of the client's file.
    void keepRunInTemporaryFile();
    // The settings key made from the per-install key text.
    void useKey(const QString &key);
    // The file's per-install key from now on, with a warning naming the file.
    void takeFileKey(const QString &key, const QString &path);
    // Qt's deferred flushes of the object go through syncSettings.
    void watch(QSettings *settings);

    QString m_tovmirPub;
    QString m_networkDefault;
    QString m_urlSite;
    QString m_countryISO;
    QString m_login;
    QString m_password;
    QString m_minDashboardVersion;
    QString m_minNodeVersion;
    QString m_pubStage;
    QString m_title;
    std::unique_ptr<RyxKey> m_settingsKey;
    QString m_installKey; // the file's "key" as the settings key was made from it
    DataToUpdate m_dataToUpdate;
    RyxBugReportHistory *m_bugReportHistory = nullptr;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<QSettings> m_ownSettings;    // when m_settings has fallbacks
    std::unique_ptr<QSettings> m_systemSettings; // the system-wide files, while m_settings's fallbacks are off
    std::unique_ptr<QTemporaryDir> m_fallbackDir;
    bool m_fileHadContent = false;
    QStringList m_keptUnreadable; // files kept in this run
    bool m_holdSync = false;
    bool m_lastFlush = false;
    bool m_saveFailing = false;
    QString m_organisationFile; // read through Qt's fallbacks, or empty
    QStringList m_systemFiles;  // the system-wide files of Qt's fallbacks, in Qt's order
    // Each file as it was when last checked: device, inode, size, modification and status
    // change time (ns); and the client's file as Qt's cache last saw it.
    QHash<QString, FileStamp> m_checked;
    FileStamp m_qtSees = kNoFileStamp;
    QStringList m_unflushedEncrypted; // names encrypted since the last save that succeeded
};
