#pragma once

#include "RyxBaseDataLocal.h"
#include "RyxCdbManager.h"
#include "RyxServerList.h"
#include "RyxSettingsConstant.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include <gtest/gtest.h>

namespace ryx_test {

// Every settings file of a test lies in its own temporary configuration folder; under the
// locale run the default locale is the one named, so dates and numbers are formatted the
// way that user's programs write them.
struct StoreTest : testing::Test {
    TempDir dir;

    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("ExampleOrg"));
        QCoreApplication::setApplicationName(QStringLiteral("ExampleClient"));
        if (qEnvironmentVariableIsSet("RYX_TEST_LOCALE"))
            QLocale::setDefault(QLocale(QString::fromLocal8Bit(qgetenv("RYX_TEST_LOCALE")).section(QLatin1Char('.'), 0, 0)));
        RyxServerList::instance()->clear();
        RyxCdbManager::instance().clear();
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    QString iniPath() const { return dir.filePath(QStringLiteral("store.ini")); }
    QString defaultPath() const { return dir.filePath(QStringLiteral("ExampleOrg/ExampleClient.conf")); }
    static QByteArray keyText(const QByteArray &installKey) { return installKey + RYX_SETTINGS_KEY_CONSTANT; }
    static bool isPrivate(const QString &path)
    {
        return QFileInfo(path).permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
};

// A started store on its own INI file.
inline void startStore(RyxBaseDataLocal &store, const QString &path)
{
    store.initSettings(path);
    store.initSecretKey();
    store.initAuthData();
}

} // namespace ryx_test
