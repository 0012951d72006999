#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The picture of one location.
class RyxLocationFields
{
public:
    RyxLocationFields() = default;
    explicit RyxLocationFields(const QString &picturePath) : m_picturePath(picturePath) {}
    RyxLocationFields(const RyxLocationFields &) = default;
    RyxLocationFields(RyxLocationFields &&other) noexcept : m_picturePath(std::move(other.m_picturePath))
    {
        other.m_picturePath.clear();
    }
    RyxLocationFields &operator=(const RyxLocationFields &) = default;
    RyxLocationFields &operator=(RyxLocationFields &&other) noexcept
    {
        m_picturePath = std::move(other.m_picturePath);
        other.m_picturePath.clear();
        return *this;
    }

    QString picturePath() const { return m_picturePath; }
    void setPicturePath(const QString &path) { m_picturePath = path; }

private:
    QString m_picturePath;
};

// Location code (upper case; "UNKNOWN" for none) to picture path.
class RyxLocationInfo
{
public:
    void addLocation(const QString &location, const QString &picturePath);
    bool contain(const QString &location) const;
    int count() const { return m_locations.size(); }
    QStringList locations() const { return m_locations.keys(); }
    // The picture path, or the empty text with a warning when none is known.
    QString picturePath(const QString &location) const;
    void defaultFill() {}

private:
    QMap<QString, RyxLocationFields> m_locations;
};
