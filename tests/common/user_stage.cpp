/*
 * Copies files into a folder set to mode 0755 and gives each copy a mode of its own. A program is
 * sorted by its first two bytes: without "#!" it is copied as it is, while a script has the files
 * named on its exec lines copied and its text rewritten to name the copies. A failed copy comes
 * back as an empty path, which ends the staging and reaches the caller.
 */
#include "user_stage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace ryx_test {

namespace {

QString s_copy(const QString &path, const QString &dir, mode_t mode)
{
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    const QString target = QDir(dir).filePath(QFileInfo(path).fileName());
    // QFile::copy does not overwrite, so a copy left by an earlier call has to go first.
    QFile::remove(target);
    if (!QFile::copy(path, target) || ::chmod(QFile::encodeName(target).constData(), mode) != 0)
        return QString();
    return target;
}

// Files of the system (the emulator itself) are readable by everyone: only our own move.
bool s_ours(const QString &token)
{
    return token.startsWith(QLatin1Char('/')) && !token.startsWith(QLatin1String("/usr/")) &&
           !token.startsWith(QLatin1String("/bin/")) && !token.startsWith(QLatin1String("/lib")) &&
           QFileInfo(token).isFile();
}

// Rewrites each path of ours in one word of the exec line (a whole word, or the value
// after '=' as in -E LD_PRELOAD=<path>) to its copy in dir.
bool s_stage_word(QString &word, const QString &dir)
{
    // "LD_PRELOAD=/a/b.so" splits into "LD_PRELOAD=" and "/a/b.so"; with dir "/d" the word becomes
    // "LD_PRELOAD=/d/b.so".
    const int eq = word.indexOf(QLatin1Char('='));
    const QString head = eq < 0 ? QString() : word.left(eq + 1);
    const QString path = eq < 0 ? word : word.mid(eq + 1);
    if (!s_ours(path))
        return true;
    const QString copy = s_copy(path, dir, QFileInfo(path).isExecutable() ? 0755 : 0644);
    word = head + copy;
    return !copy.isEmpty();
}

} // namespace

QString stageFileForUser(const QString &path, const QString &dir)
{
    return s_copy(path, dir, 0644);
}

QString stageProgramForUser(const QString &path, const QString &dir)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray head = file.read(2);
    if (head != "#!")
        return s_copy(path, dir, 0755);
    QStringList lines = QString::fromUtf8(head + file.readAll()).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (!line.startsWith(QLatin1String("exec ")))
            continue;
        QStringList words = line.split(QLatin1Char(' '));
        for (QString &word : words) {
            if (!s_stage_word(word, dir))
                return QString();
        }
        line = words.join(QLatin1Char(' '));
    }
    // The suffix keeps the script apart from a program of the same name that it runs: the program
    // goes to dir/tool, the script to dir/tool.sh.
    const QString target = QDir(dir).filePath(QFileInfo(path).fileName() + QStringLiteral(".sh"));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(lines.join(QLatin1Char('\n')).toUtf8()) < 0)
        return QString();
    out.close();
    ::chmod(QFile::encodeName(target).constData(), 0755);
    return target;
}

} // namespace ryx_test
