#include "ProcessList.h"

#include <QDebug>

namespace {

// Of the lines that contain a name but are not selected, so many are logged per name.
constexpr int kLoggedOtherLines = 5;

// How often the line's process is selected for the name: once for a command
// column equal to it, once for every piece of a command path equal to it.
int timesSelected(const QStringList &parts, const QString &name)
{
    if (parts.size() < 4)
        return 0;
    const QString &command = parts.at(3);
    if (!command.contains(QLatin1Char('/')))
        return command == name ? 1 : 0;
    const QStringList pieces = command.split(QLatin1Char('/'));
    return int(pieces.count(name));
}

} // namespace

QList<QStringList> psParse(const QString &psOutput, const QStringList &names)
{
    QList<QStringList> found;
    const QStringList lines = psOutput.split(QLatin1Char('\n'));
    for (const QString &name : names) {
        int others = 0;
        for (const QString &line : lines) {
            if (!line.contains(name))
                continue;
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const int times = timesSelected(parts, name);
            // The lines of the processes ended are always logged.
            if (times > 0 || others++ < kLoggedOtherLines)
                qInfo() << parts;
            for (int i = 0; i < times; i++)
                found.append(parts);
        }
        if (others > kLoggedOtherLines)
            qInfo().noquote() << QStringLiteral("%1 more lines that contain %2 not logged")
                                     .arg(others - kLoggedOtherLines)
                                     .arg(name);
    }
    return found;
}

bool psLineNamesAny(const QByteArray &line, const QList<QByteArray> &names)
{
    for (const QByteArray &name : names) {
        if (line.contains(name))
            return true;
    }
    return false;
}

QStringList killArguments(const QList<QStringList> &list)
{
    QStringList arguments{QStringLiteral("-9")};
    for (const QStringList &entry : list)
        arguments.append(entry.first());
    return arguments;
}

bool statusSaysRunning(const QString &statusOutput)
{
    const QString text = statusOutput.toLower();
    return text.contains(QLatin1String("running")) && !text.contains(QLatin1String("not running"));
}
