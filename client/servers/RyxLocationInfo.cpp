/*
 * Keeps pictures by location code; upper-casing the code on storing and on lookup alike makes "de"
 * and "DE" the same entry.
 */
#include "RyxLocationInfo.h"

#include <QDebug>

void RyxLocationInfo::addLocation(const QString &location, const QString &picturePath)
{
    const QString key = location.isEmpty() ? QStringLiteral("UNKNOWN") : location.toUpper();
    // operator[] creates a missing entry, so adding a known location again replaces its picture.
    m_locations[key].setPicturePath(picturePath);
}

bool RyxLocationInfo::contain(const QString &location) const
{
    return m_locations.contains(location.toUpper());
}

QString RyxLocationInfo::picturePath(const QString &location) const
{
    const auto found = m_locations.constFind(location.toUpper());
    if (found == m_locations.cend()) {
        qWarning() << "Not found location. Return default!";
        return QString();
    }
    const QString path = found->picturePath();
    // A location can be known without a picture, hence a warning of its own.
    if (path.isEmpty())
        qWarning() << "Not found picture for current location. Return default!";
    return path;
}
