// Command line of the updater and the bounds of its waits.
#include "UpdateOptions.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Checks how the updater turns its command line and environment into settings. Each table row of
// arguments goes through parseUpdateOptions and both resulting paths are compared. The wait bounds
// and the service port are read after the environment is changed within the same process, so these
// tests rely on the values being read afresh at each call.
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

// The expected path is built at run time because QDir::tempPath() follows TMPDIR on Unix.
QString inTemp(const QString &name)
{
    return QDir::tempPath() + QDir::separator() + name;
}

} // namespace

TEST_P(CommandLineTable, ReadsPackageAndApplication)
{
    const OptionsCase &c = GetParam();
    // The program name goes first, as in argv, so the row's own arguments start at index 1.
    const UpdateOptions options = parseUpdateOptions(QStringList{"TovmirUpdate"} + c.arguments);
    EXPECT_EQ(options.packagePath, c.packagePath);
    EXPECT_EQ(options.appPath, c.appPath);
}

// The rows pin that -p wins over -f in either order, that unknown options are skipped, and that a
// trailing -p without a value leaves the package path empty.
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
    const struct {
        const char *variable;
        int (*bound)();
        int fallback;
    } rows[] = {
        {"TOVMIR_UPDATE_SERVICE_WAIT_MS", UpdateTimeouts::serviceWait, 30000},
        {"TOVMIR_UPDATE_INSTALL_TIMEOUT_MS", UpdateTimeouts::installation, 60000},
        {"TOVMIR_UPDATE_INSTALL_PROGRESS_MS", UpdateTimeouts::installationProgress, 10000},
        {"TOVMIR_UPDATE_COMMAND_TIMEOUT_MS", UpdateTimeouts::command, 20000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.variable);
        // Clears a value inherited from the caller, which would otherwise hide the fallback.
        qunsetenv(row.variable);
        EXPECT_EQ(row.bound(), row.fallback);
        qputenv(row.variable, "250");
        EXPECT_EQ(row.bound(), 250);
        qputenv(row.variable, "-5");
        EXPECT_EQ(row.bound(), row.fallback);
        qputenv(row.variable, "0");
        EXPECT_EQ(row.bound(), row.fallback);
        qunsetenv(row.variable);
    }
}

TEST(UpdateServicePort, DefaultOrAValidPortFromTheEnvironment)
{
    // 65535 is the largest quint16; 65536 must give the default 22143 rather than wrap to 0, and
    // "4x" must not be read as 4.
    const struct {
        const char *value; // nullptr: unset
        quint16 port;
    } rows[] = {{nullptr, 22143}, {"40123", 40123}, {"1", 1}, {"65535", 65535},
                {"65536", 22143}, {"0", 22143},     {"-1", 22143}, {"4x", 22143}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value ? row.value : "unset");
        if (row.value)
            qputenv("TOVMIR_UPDATE_SERVICE_PORT", row.value);
        else
            qunsetenv("TOVMIR_UPDATE_SERVICE_PORT");
        EXPECT_EQ(updateServicePort(), row.port);
    }
    // The last row leaves "4x" set, which later tests in this process would inherit.
    qunsetenv("TOVMIR_UPDATE_SERVICE_PORT");
}
