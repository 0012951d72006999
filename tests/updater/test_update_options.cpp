// Command line of the updater and the checks on the package file.
#include "PackageCheck.h"
#include "UpdateOptions.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using ryx_test::TempDir;

namespace {

struct OptionsCase {
    QStringList arguments;
    QString packagePath;
    QString appPath;
};

void PrintTo(const OptionsCase &c, std::ostream *out)
{
    *out << '[' << qPrintable(c.arguments.join(QStringLiteral("] ["))) << ']';
}

class CommandLineTable : public testing::TestWithParam<OptionsCase> {};

QString inTemp(const QString &name)
{
    return QDir::tempPath() + QDir::separator() + name;
}

} // namespace

TEST_P(CommandLineTable, ReadsPackageAndApplication)
{
    const OptionsCase &c = GetParam();
    const UpdateOptions options = parseUpdateOptions(QStringList{"TovmirUpdate"} + c.arguments);
    EXPECT_EQ(options.packagePath, c.packagePath);
    EXPECT_EQ(options.appPath, c.appPath);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTable,
    testing::Values(OptionsCase{{}, "", ""},
                    OptionsCase{{"-p", "/srv/new.deb", "-a", "/usr/bin/Tovmir"}, "/srv/new.deb", "/usr/bin/Tovmir"},
                    OptionsCase{{"-f", "new.deb"}, inTemp("new.deb"), ""},
                    OptionsCase{{"-p", "/srv/new.deb", "-f", "other.deb"}, "/srv/new.deb", ""},
                    OptionsCase{{"-f", "other.deb", "-p", "/srv/new.deb"}, "/srv/new.deb", ""},
                    OptionsCase{{"--verbose", "-x", "-p", "/srv/new.deb", "--help"}, "/srv/new.deb", ""},
                    OptionsCase{{"-a", "Tovmir --minimized", "-p"}, "", "Tovmir --minimized"}));

TEST(CheckPackageFile, AcceptsOwnRegularFileAndMakesItsPathAbsolute)
{
    TempDir dir;
    const QString path = dir.write("pkg.deb", "x");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QString absolute;
    EXPECT_EQ(checkPackageFile(QStringLiteral("pkg.deb"), &absolute), QString());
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
        EXPECT_EQ(checkPackageFile(c.first, &absolute), c.second) << qPrintable(c.first);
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
    EXPECT_EQ(checkPackageFile(path, &absolute), "update package refused: " + path + " belongs to another user");
}

TEST(UpdateTimeouts, DefaultsAndShortBoundForTests)
{
    qunsetenv("TOVMIR_UPDATE_SERVICE_WAIT_MS");
    qunsetenv("TOVMIR_UPDATE_INSTALL_TIMEOUT_MS");
    EXPECT_EQ(UpdateTimeouts::serviceWait(), 30000);
    EXPECT_EQ(UpdateTimeouts::installation(), 60000);
    qputenv("TOVMIR_UPDATE_SERVICE_WAIT_MS", "250");
    qputenv("TOVMIR_UPDATE_INSTALL_TIMEOUT_MS", "-5");
    EXPECT_EQ(UpdateTimeouts::serviceWait(), 250);
    EXPECT_EQ(UpdateTimeouts::installation(), 60000);
    qunsetenv("TOVMIR_UPDATE_SERVICE_WAIT_MS");
    qunsetenv("TOVMIR_UPDATE_INSTALL_TIMEOUT_MS");
}
