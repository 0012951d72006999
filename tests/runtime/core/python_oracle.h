// Python 3 as the outside reference of the codec and number tests.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace ryx_test {

// Runs `program` with python3, feeding `input` on its standard input; returns the
// output lines (empty, with a test failure, when python3 fails).
inline QStringList runPython(const char *program, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(program)});
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "python3 does not start";
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().constData();
        return {};
    }
    return QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace ryx_test
