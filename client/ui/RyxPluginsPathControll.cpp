/*
 * Lower-cases the path after the name is substituted, so "Foo" gives "/opt/foo/dapps".
 */
#include "RyxPluginsPathControll.h"

QString RyxPluginsPathControll::defaultPluginPath(const QString &name)
{
    return QStringLiteral("/opt/%1/dapps").arg(name).toLower();
}
