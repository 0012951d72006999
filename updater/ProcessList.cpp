#include "ProcessList.h"

#include <QDebug>

QList<QStringList> psParse(const QString &psOutput, const QStringList &names)
{
    QList<QStringList> found;
    const QStringList lines = psOutput.split(QLatin1Char('\n'));
    for (const QString &name : names) {
        for (const QString &line : lines) {
            if (!line.contains(name))
                continue;
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            qInfo() << parts;
            if (parts.size() < 4)
                continue;
            const QString &command = parts.at(3);
            if (command.contains(QLatin1Char('/'))) {
                const QStringList pieces = command.split(QLatin1Char('/'));
                for (const QString &piece : pieces) {
                    if (piece == name)
                        found.append(parts);
                }
            } else if (command == name) {
                found.append(parts);
            }
        }
    }
    return found;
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
