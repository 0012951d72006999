/*
 * Turns the command line into the paths of one run, and environment variables into its time limits
 * and service port. Each variable is read anew at every call, and an unusable value gives way to
 * the default.
 */
#include "UpdateOptions.h"

#include "RyxServiceClient.h"

#include <QCommandLineParser>
#include <QDir>

UpdateOptions parseUpdateOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption name(QStringLiteral("f"), QStringLiteral("Update package name from temporary directory"),
                                  QStringLiteral("package_name"));
    const QCommandLineOption path(QStringLiteral("p"), QStringLiteral("Path to update package, -f is ignored"),
                                  QStringLiteral("package_path"));
    const QCommandLineOption app(QStringLiteral("a"), QStringLiteral("Path to application"),
                                 QStringLiteral("app_path"));
    parser.addOptions({name, path, app});
    // Unlike process(), parse() does not end the program on an error; its result is ignored, so
    // the run goes on with whatever was recognised.
    parser.parse(arguments);

    UpdateOptions options;
    if (parser.isSet(name))
        options.packagePath = QDir::tempPath() + QDir::separator() + parser.value(name);
    // Checked after -f so that it overwrites that path: with "-f a.deb -p /opt/b.deb" the result
    // is /opt/b.deb.
    if (parser.isSet(path))
        options.packagePath = parser.value(path);
    if (parser.isSet(app))
        options.appPath = parser.value(app);
    return options;
}

namespace {

// A positive number of milliseconds from the environment, or the default.
// Tests use these to shorten the bounds; the product leaves them unset.
int boundFromEnvironment(const char *variable, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    // Unset or non-numeric text leaves ok false; "0" and "-5" also give the fallback, while "1500"
    // gives 1500.
    return ok && value > 0 ? value : fallback;
}

} // namespace

int UpdateTimeouts::serviceWait()
{
    return boundFromEnvironment("TOVMIR_UPDATE_SERVICE_WAIT_MS", 30000);
}

int UpdateTimeouts::installation()
{
    return boundFromEnvironment("TOVMIR_UPDATE_INSTALL_TIMEOUT_MS", 60000);
}

int UpdateTimeouts::installationProgress()
{
    return boundFromEnvironment("TOVMIR_UPDATE_INSTALL_PROGRESS_MS", 10000);
}

int UpdateTimeouts::command()
{
    return boundFromEnvironment("TOVMIR_UPDATE_COMMAND_TIMEOUT_MS", 20000);
}

quint16 updateServicePort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("TOVMIR_UPDATE_SERVICE_PORT", &ok);
    // The range is checked before narrowing, since 70000 would otherwise wrap to 4464.
    return ok && port > 0 && port <= 65535 ? quint16(port) : RyxServiceClient::kDefaultPort;
}
