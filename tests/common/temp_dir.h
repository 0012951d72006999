#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace ryx_test {

// A temporary folder removed with the test; files written into it by name.
class TempDir
{
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Writes the bytes to name (parents created) and returns the full path.
    QString write(const QString &name, const QByteArray &bytes) const;
    QByteArray read(const QString &name) const;

private:
    QTemporaryDir m_dir;
};

} // namespace ryx_test
