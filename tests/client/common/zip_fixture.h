#pragma once
// What the zip reader's and the extraction's tests share: a destination deep inside a
// temporary folder, crafted archives, and views of a tree (paths, modes, contents).
#include "RyxUnpackZip.h"
#include "client_test_util.h"
#include "log_capture.h"
#include "temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zip_test {

inline uint modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode) : 0;
}

// Every path below root (links not followed), relative, sorted.
inline QStringList listTree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

struct ZipFixture : testing::Test {
    ryx_test::TempDir dir;
    // The destination sits deep inside the temporary folder, so that any escape lands in it.
    QString dest() const { return dir.filePath(QStringLiteral("a/b/c/dest")); }
    void SetUp() override { QDir().mkpath(dest()); }

    QString craft(const QString &kind) const
    {
        const QString path = dir.filePath(kind + QStringLiteral(".zip"));
        const auto r = zipTool({QStringLiteral("make"), kind, path});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return path;
    }
    // Everything in the temporary folder outside the destination.
    QStringList outside() const
    {
        QStringList all = listTree(dir.path());
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](const QString &p) { return p.startsWith(QStringLiteral("a/b/c/dest")); }),
                  all.end());
        return all;
    }
    // Extracting the archive fails with the warning and writes nothing, in the destination
    // or beside it. The destination is emptied for the next case.
    void expectRefused(const QString &archive, const char *kind, const char *warning) const
    {
        const QStringList before = outside();
        ryx_test::LogCapture log;
        EXPECT_FALSE(RyxZip::fileDecompression(archive, dest())) << kind;
        EXPECT_GE(log.indexOf(QLatin1String(warning)), 0) << kind << "\n" << log.lines().join('\n').toStdString();
        EXPECT_EQ(outside(), before) << kind;
        EXPECT_EQ(listTree(dest()), QStringList()) << kind;
        EXPECT_TRUE(QDir(dest()).removeRecursively());
        QDir().mkpath(dest());
    }
    QString diff(const QString &a, const QString &b, bool noDereference) const
    {
        QStringList args{QStringLiteral("-r")};
        if (noDereference)
            args << QStringLiteral("--no-dereference");
        const auto r = run(QStringLiteral("diff"), args << a << b);
        return QString::fromUtf8(r.out + r.err) + (r.exitCode == 0 ? QString() : QStringLiteral("(differs)"));
    }
};


// Every path below root with its kind, mode and, for a link, its target.
inline QStringList listModes(const QString &root)
{
    QStringList out;
    for (const QString &path : listTree(root)) {
        const QString full = root + QLatin1Char('/') + path;
        const uint mode = modeOf(full);
        char target[256] = {0};
        if (S_ISLNK(mode) && ::readlink(QFile::encodeName(full).constData(), target, sizeof(target) - 1) < 0)
            target[0] = '?';
        out << QStringLiteral("%1 %2 %3").arg(path).arg(mode, 0, 8).arg(QFile::decodeName(target));
    }
    return out;
}


// Every path below root with its kind, mode, inode and contents (a digest) or link target:
// a file replaced by a copy of itself shows.
inline QStringList snapshot(const QString &root)
{
    QStringList out;
    for (const QString &path : listTree(root)) {
        const QByteArray full = QFile::encodeName(root + QLatin1Char('/') + path);
        struct stat st;
        if (::lstat(full.constData(), &st) != 0) {
            out << path + QStringLiteral(" gone");
            continue;
        }
        QByteArray what;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(full.constData(), target, sizeof(target));
            what = n < 0 ? QByteArray("?") : QByteArray(target, int(n));
        } else if (S_ISREG(st.st_mode)) {
            QFile file(QFile::decodeName(full));
            what = file.open(QIODevice::ReadOnly)
                       ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()
                       : QByteArray("unreadable");
        }
        out << QStringLiteral("%1 %2 %3 %4").arg(path).arg(st.st_mode, 0, 8).arg(st.st_ino).arg(QLatin1String(what));
    }
    return out;
}

// Runs op with files limited to the bytes (beyond it, writes fail with EFBIG instead of a
// signal).
template <typename Op>
void withFileSizeLimit(rlim_t bytes, Op op)
{
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = std::min(bytes, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    op();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
}


// A file that counts the bytes read from it.
class CountingFile : public QFile
{
public:
    using QFile::QFile;
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QFile::readData(data, maxSize);
        bytesRead += std::max<qint64>(n, 0);
        return n;
    }
};

} // namespace zip_test
