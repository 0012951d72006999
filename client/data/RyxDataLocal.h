#pragma once

#include "RyxBaseDataLocal.h"

#include <QJsonObject>
#include <QMap>
#include <QVariant>

// The settings store of a client application: the settings live in memory and at the VPN
// service; every local change is announced as one JSON object, and the service's copy comes
// back through dataFromCommand. Only the colour theme is still written to the settings file.
class RyxDataLocal : public RyxBaseDataLocal
{
    Q_OBJECT
public:
    // The application's one store. Tests may make their own.
    static RyxDataLocal *instance();
    RyxDataLocal();

    static void saveSetting(const QString &name, const QVariant &value);
    static void removeSetting(const QString &name);
    static QVariant getSetting(const QString &name);

    bool needMigration() const { return m_needMigration; }
    const QMap<QString, QVariant> &settingsMap() const { return m_settingsMap; }

    void setCountryISO(const QString &code) override;
    void saveEncryptedSetting(const QString &name, const QVariant &value) override;
    void saveEncryptedSetting(const QString &name, const QByteArray &value) override;
    bool loadEncryptedSettingString(const QString &name, QByteArray &out) override;
    QVariant getValueSetting(const QString &name) override;
    void saveValueSetting(const QString &name, const QVariant &value) override;
    void removeValueSetting(const QString &name) override;
    void setSettings(const QJsonObject &object) override;
    void saveBugReport() override;

public slots:
    void setLogin(const QString &login) override;
    void setPassword(const QString &password) override;
    void saveAuthorizationData() override;
    void dataFromCommand(QJsonObject object);

signals:
    void valueDataLocalUpdated(QJsonObject object);
    void allDataReceived();

private:
    void announceSetting(const QString &name, const QJsonValue &value);

    QMap<QString, QVariant> m_settingsMap;
    bool m_needMigration = false;
};
