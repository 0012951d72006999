#pragma once

// Programs run to their end, and tests that mount a small disk of their own: the test runs
// again in a child with a mount namespace of its own, where its mounts vanish with it.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

namespace ryx_test {

// A program run to its end (two minutes at most): exit code (-1 when it did not end
// normally in time) and output.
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

// Whether this process is a test run again in a mount namespace of its own.
inline bool inOwnMountNamespace()
{
    return qEnvironmentVariableIsSet("RYX_TEST_OWN_MOUNT_NAMESPACE");
}

struct NamespaceRun {
    bool skipped = false;
    QString message; // why the run was skipped, or what failed; empty when it passed
};

// Runs the current test again, with the test program (its path as the build gives it, so
// that it runs under the emulator too), in a child with a mount namespace of its own
// (unshare, as root), where it may mount what it needs: its mounts vanish with it.
inline NamespaceRun runInOwnMountNamespace(const QString &program)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        return {true, QStringLiteral("needs root and unshare to mount in a mount namespace of its own")};
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RYX_TEST_OWN_MOUNT_NAMESPACE"), QStringLiteral("1"));
    const ToolResult r = run(unshare,
                             {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                              QStringLiteral("--"), program,
                              QStringLiteral("--gtest_filter=%1.%2")
                                  .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))},
                             env);
    const QString output = QString::fromLocal8Bit(r.out + r.err);
    if (r.exitCode != 0 && r.err.contains("unshare failed"))
        return {true, QStringLiteral("mount namespaces are not permitted here: ") + output};
    if (r.out.contains("[  SKIPPED ]"))
        return {true, output};
    return {false, r.exitCode == 0 ? QString() : output};
}

// Mounts a tmpfs of the size ("64k") on the folder; empty, or why it cannot be mounted.
inline QString mountTmpfs(const QString &folder, const char *size)
{
    const QByteArray options = QByteArray("size=") + size + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        return QStringLiteral("a tmpfs cannot be mounted here: ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

} // namespace ryx_test

// Runs the rest of the test in a mount namespace of its own; outside it, stands for the
// child's result. RYX_TEST_PROGRAM names the test program.
#define RYX_CONTINUE_IN_OWN_MOUNT_NAMESPACE()                                          \
    if (!ryx_test::inOwnMountNamespace()) {                                            \
        const ryx_test::NamespaceRun child_ =                                          \
            ryx_test::runInOwnMountNamespace(QStringLiteral(RYX_TEST_PROGRAM));        \
        if (child_.skipped)                                                            \
            GTEST_SKIP() << child_.message.toStdString();                              \
        EXPECT_TRUE(child_.message.isEmpty()) << child_.message.toStdString();         \
        return;                                                                        \
    }
