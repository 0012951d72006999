// Command line of the updater and the bounds of its waits.
#include "UpdateOptions.h"

#include <QDir>

#include <gtest/gtest.h>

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
