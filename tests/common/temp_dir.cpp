/*
 * Keeps a test's files under a uniquely named folder, whose removal is left to the QTemporaryDir
 * member.
 */
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ryx_test {

TempDir::TempDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/ryx-test-XXXXXX"))
{
}

QString TempDir::write(const QString &name, const QByteArray &bytes) const
{
    const QString full = filePath(name);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return full;
}

QByteArray TempDir::read(const QString &name) const
{
    QFile file(filePath(name));
    // A file that cannot be opened reads as empty, the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace ryx_test
