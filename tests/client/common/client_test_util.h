#pragma once

// Helpers of the client library tests: outside tools (Python's zipfile, Info-ZIP) run on our
// files, reproducible test data, and tests that mount a small disk of their own.
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include "mount_namespace.h"

#include <gtest/gtest.h>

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

using ryx_test::mountTmpfs;
using ryx_test::run;
using ryx_test::ToolResult;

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
