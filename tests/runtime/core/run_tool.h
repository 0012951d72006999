// Runs an outside program (GNU tar, mkdir, Debian's Python) for reference results.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ryx_test {

// Debian's interpreter, which has the python3-* packages installed.
inline QString python3()
{
    return QStringLiteral("/usr/bin/python3");
}

struct ToolResult {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolResult runTool(const QString &program, const QStringList &args, const QByteArray &input = {},
                          const QString &workdir = {})
{
    QProcess process;
    if (!workdir.isEmpty())
        process.setWorkingDirectory(workdir);
    process.start(program, args);
    ToolResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace ryx_test
