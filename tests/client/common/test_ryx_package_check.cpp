// Checks on a package file before it is installed with administrator rights.
#include "RyxPackageCheck.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using ryx_test::TempDir;

TEST(CheckPackageFile, AcceptsOwnRegularFileAndMakesItsPathAbsolute)
{
    TempDir dir;
    const QString path = dir.write("pkg.deb", "x");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QString absolute;
    EXPECT_EQ(RyxPackageCheck::checkPackageFile(QStringLiteral("pkg.deb"), &absolute), QString());
    QDir::setCurrent(cwd);
    EXPECT_EQ(absolute, QDir(dir.path()).absoluteFilePath("pkg.deb"));
    EXPECT_TRUE(absolute.startsWith('/'));
}

TEST(CheckPackageFile, RefusesUnsafeFiles)
{
    TempDir dir;
    const QString real = dir.write("real.deb", "x");
    ::chmod(QFile::encodeName(real).constData(), 0644);
    const QString link = dir.filePath("link.deb");
    ASSERT_TRUE(QFile::link(real, link));
    const QString groupWritable = dir.write("g.deb", "x");
    ::chmod(QFile::encodeName(groupWritable).constData(), 0664);
    const QString otherWritable = dir.write("o.deb", "x");
    ::chmod(QFile::encodeName(otherWritable).constData(), 0646);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.deb"));

    const std::pair<QString, QString> cases[] = {
        {QString(), "update package name not set"},
        {dir.filePath("missing.deb"), "update package name not set"},
        {link, "update package refused: " + link + " is a symbolic link"},
        {dir.filePath("folder.deb"), "update package refused: " + dir.filePath("folder.deb") + " is not a regular file"},
        {groupWritable, "update package refused: " + groupWritable + " is writable by group or others"},
        {otherWritable, "update package refused: " + otherWritable + " is writable by group or others"},
    };
    for (const auto &c : cases) {
        QString absolute;
        EXPECT_EQ(RyxPackageCheck::checkPackageFile(c.first, &absolute), c.second) << qPrintable(c.first);
        EXPECT_TRUE(absolute.isEmpty());
    }
}

TEST(CheckPackageFile, RefusesAFileOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    const QString path = dir.write("other.deb", "x");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    QString absolute;
    EXPECT_EQ(RyxPackageCheck::checkPackageFile(path, &absolute), "update package refused: " + path + " belongs to another user");
}
