#pragma once

// Helpers of the client library tests: outside tools (Python's zipfile, Info-ZIP) run on our
// files, and reproducible test data.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace zip_test {

// Incompressible bytes, the same on every run.
inline QByteArray randomBytes(int bytes)
{
    QByteArray out(bytes, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (int i = 0; i < bytes; i++)
        out[i] = char(gen.bounded(256));
    return out;
}

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolResult run(const QString &program, const QStringList &args,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                      const QString &workDir = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    ToolResult r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline ToolResult zipTool(const QStringList &args,
                          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return run(QStringLiteral(RYX_PYTHON3), QStringList{QStringLiteral(RYX_ZIP_TOOL)} + args, env);
}

// Python's view of an archive: {"bad": ..., "comment": ..., "entries": [...]}.
inline QJsonObject pythonInfo(const QString &archive)
{
    const ToolResult r = zipTool({QStringLiteral("info"), archive});
    return QJsonDocument::fromJson(r.out).object();
}

} // namespace zip_test
