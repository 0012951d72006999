// ryx-service-peer: a stand-in for the VPN service on the control socket, for tests and trials.
#include "RyxServicePeer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <limits>

// Returns 2 for a bad command line, scenario or log file, and 1 when the port can't be opened.
// Everything is checked before listening, so a client never meets a half-configured peer.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ryx-service-peer"));
    // The event log is the peer's report; the splitter's debug lines would only be noise.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the VPN service on the control socket: listens on 127.0.0.1 and plays a scenario.\n"
        "Prints \"listening 127.0.0.1:PORT\" on standard output once it accepts connections."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default 22143; 0 picks a free one)."),
                                        QStringLiteral("port"), QStringLiteral("22143"));
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"), QStringLiteral("Scenario file (JSON, see README.md)."),
                                            QStringLiteral("file"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Write every event as one JSON line to the file."),
                                       QStringLiteral("file"));
    const QCommandLineOption passwordsOption(QStringLiteral("log-passwords"),
                                             QStringLiteral("Log received \"password\" members as they are, not as \"***\"."));
    const QCommandLineOption exitAfterOption(QStringLiteral("exit-after"), QStringLiteral("Quit after this many seconds."),
                                             QStringLiteral("seconds"));
    const QCommandLineOption printOption(QStringLiteral("print-default-scenario"),
                                         QStringLiteral("Print the default scenario and quit."));
    parser.addOptions({portOption, scenarioOption, logOption, passwordsOption, exitAfterOption, printOption});
    // Handles --help and unknown options by ending the program itself.
    parser.process(app);

    auto fail = [](const QString &text) {
        fprintf(stderr, "ryx-service-peer: %s\n", qPrintable(text));
        return 2;
    };
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
    // Comes before the other values are checked, so the default scenario is printed whatever the
    // port says.
    if (parser.isSet(printOption)) {
        fputs(QJsonDocument(RyxPeerScenario::defaultJson()).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The bound matters for the cast to quint16 below: 65536 would turn into 0 and silently pick a
    // free port.
    if (!ok || port > 65535)
        return fail(QStringLiteral("bad port %1").arg(parser.value(portOption)));

    RyxServicePeer peer;
    QString error;
    if (parser.isSet(scenarioOption) && !peer.loadScenario(parser.value(scenarioOption), &error))
        return fail(error);
    // Opening the log truncates it, so it comes after the scenario: a faulty scenario leaves an
    // earlier log intact.
    if (parser.isSet(logOption) && !peer.setLogFile(parser.value(logOption), &error))
        return fail(error);
    peer.setLogPasswords(parser.isSet(passwordsOption));
    if (parser.isSet(exitAfterOption)) {
        // The timer takes whole milliseconds in an int: NaN, infinities and
        // anything past that range have no defined conversion, so they are refused.
        constexpr double kMaxSeconds = std::numeric_limits<int>::max() / 1000;
        const double seconds = parser.value(exitAfterOption).toDouble(&ok);
        // The bound comes from an integer division, 2147483647 / 1000 = 2147483, so the largest
        // accepted value gives 2147483000 ms and still fits an int.
        if (!ok || !std::isfinite(seconds) || !(seconds > 0 && seconds <= kMaxSeconds))
            return fail(QStringLiteral("bad --exit-after %1: a number of seconds above 0 and at most %2 is needed")
                            .arg(parser.value(exitAfterOption))
                            .arg(kMaxSeconds, 0, 'f', 0));
        // Fractions work: 2.5 gives 2500 ms. A value such as 0.0004 would be cut to 0 ms and is
        // raised to 1. The time runs from here, but the timer can fire only once exec() runs the
        // event loop.
        QTimer::singleShot(qMax(1, int(seconds * 1000)), Qt::PreciseTimer, &app, &QCoreApplication::quit);
    }
    if (!peer.listen(quint16(port), &error)) {
        fprintf(stderr, "ryx-service-peer: can't listen on %s\n", qPrintable(error));
        return 1;
    }
    // Prints the port really in use, which is how a caller that asked for port 0 learns it.
    printf("listening 127.0.0.1:%u\n", unsigned(peer.port()));
    // Standard output is buffered in full when it goes to a pipe; without the flush a parent
    // process waiting for this line would not see it.
    fflush(stdout);
    return app.exec();
}
