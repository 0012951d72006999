#pragma once

#include <QObject>
#include <QString>

// Where an application's plug-ins live by default.
class RyxPluginsPathControll : public QObject
{
    Q_OBJECT
public:
    explicit RyxPluginsPathControll(QObject *parent = nullptr) : QObject(parent) {}

    // "/opt/<name>/dapps", all in lower case.
    static QString defaultPluginPath(const QString &name);
};
