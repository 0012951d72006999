#pragma once

#include "RyxBaseDataLocal.h"
#include "RyxCdbManager.h"
#include "RyxServerList.h"
#include "RyxSettingsConstant.h"
#include "log_capture.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define RYX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RYX_TEST_ASAN 1
#endif
#endif

#include <gtest/gtest.h>

namespace ryx_test {

// Every settings file of a test lies in its own temporary configuration folder; under the
// locale run the default locale is the one named, so dates and numbers are formatted the
// way that user's programs write them.
struct StoreTest : testing::Test {
    TempDir dir;

    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("ExampleOrg"));
        QCoreApplication::setApplicationName(QStringLiteral("ExampleClient"));
        if (qEnvironmentVariableIsSet("RYX_TEST_LOCALE"))
            QLocale::setDefault(QLocale(QString::fromLocal8Bit(qgetenv("RYX_TEST_LOCALE")).section(QLatin1Char('.'), 0, 0)));
        RyxServerList::instance()->clear();
        RyxCdbManager::instance().clear();
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    QString iniPath() const { return dir.filePath(QStringLiteral("store.ini")); }
    QString defaultPath() const { return dir.filePath(QStringLiteral("ExampleOrg/ExampleClient.conf")); }
    static QByteArray keyText(const QByteArray &installKey) { return installKey + RYX_SETTINGS_KEY_CONSTANT; }
    static bool isPrivate(const QString &path)
    {
        return QFileInfo(path).permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
};

// A started store on its own INI file.
inline void startStore(RyxBaseDataLocal &store, const QString &path)
{
    store.initSettings(path);
    store.initSecretKey();
    store.initAuthData();
}

// The store with its settings object in reach.
struct ReachableStore : RyxBaseDataLocal {
    using RyxBaseDataLocal::settings;
};

// The copies of an unreadable file kept beside it.
inline QStringList keptCopies(const QString &path)
{
    const QFileInfo info(path);
    QStringList copies;
    for (const QFileInfo &entry :
         QDir(info.absolutePath()).entryInfoList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files))
        copies << entry.absoluteFilePath();
    return copies;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs `body` in a child process and returns its exit status, or -1 when a signal ended it.
// The child runs under a 4 GB address-space limit, except under AddressSanitizer, whose
// shadow memory alone reserves more. An exception that leaves `body` aborts the child, as it
// would end the client, and never reaches the test framework's copy in the child.
// Each call of `pause` in the child waits while the test runs the next of `steps`.
inline int statusOfChild(const std::function<int(const std::function<void()> &pause)> &body,
                         const std::vector<std::function<void()>> &steps)
{
    int link[2]; // the test's end, the child's end
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
        return -2;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(link[0]);
#ifndef RYX_TEST_ASAN
        const rlim_t cap = rlim_t(std::min<unsigned long long>(4ull << 30, RLIM_INFINITY));
        const rlimit limit{cap, cap};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        const auto pause = [&] {
            char byte = 'p';
            if (::send(link[1], &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(link[1], &byte, 1, 0) != 1)
                ::_exit(8);
        };
        try {
            ::_exit(body(pause));
        } catch (...) {
            std::abort();
        }
    }
    ::close(link[1]);
    // A step runs once the child waits for it; a child that ended early runs no more of them.
    for (const auto &step : steps) {
        char byte = 0;
        if (pid < 0 || ::recv(link[0], &byte, 1, 0) != 1)
            break;
        step();
        if (::send(link[0], &byte, 1, MSG_NOSIGNAL) != 1)
            break;
    }
    ::close(link[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int statusOfChild(const std::function<int()> &body)
{
    return statusOfChild([&body](const std::function<void()> &) { return body(); }, {});
}

inline QByteArray be32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// Bytes as INI hex escapes, one "\xNN" each.
inline QByteArray escaped(const QByteArray &bytes)
{
    QByteArray text;
    for (const char c : bytes)
        text += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    return text;
}

// In a child of root: drops to nobody for good, as an ordinary user runs the client. False
// when that fails; true at once when the test does not run as root.
inline bool becomeNobody()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

// In a test run by root: gives the paths to nobody, whom a child then becomes.
inline bool giveToNobody(const QStringList &paths)
{
    for (const QString &path : paths)
        if (::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            return false;
    return true;
}

// As an ordinary user: `paths` and the log file are given to nobody (-3 when that fails), then
// `body` runs in a child that became nobody (4 when it cannot), with its log captured and a
// store started on `path`. Each call of `pause` waits while the test runs the next of `steps`.
using StoreBody =
    std::function<int(RyxBaseDataLocal &store, const LogCapture &log, const std::function<void()> &pause)>;
inline int statusOfStoreAsNobody(const QString &path, const QStringList &paths, const StoreBody &body,
                                 const std::vector<std::function<void()>> &steps = {})
{
    { LogCapture opened; } // the log file, which nobody writes to as well
    if (!giveToNobody(QStringList(paths) << LogCapture::capturePath()))
        return -3;
    return statusOfChild(
        [&](const std::function<void()> &pause) -> int {
            if (!becomeNobody())
                ::_exit(4);
            LogCapture log;
            RyxBaseDataLocal store;
            startStore(store, path);
            return body(store, log, pause);
        },
        steps);
}

#ifdef RYX_SETTINGS_OTHER_PROGRAM
// Runs the other program of the organisation (settings_other_program.cpp) and returns its exit
// code (-1 when it did not end normally).
inline int runOther(const QStringList &args, QByteArray *output = nullptr)
{
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QStringLiteral(RYX_SETTINGS_OTHER_PROGRAM), args);
    if (!other.waitForFinished(120000) || other.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = other.readAll();
    return other.exitCode();
}
#endif

} // namespace ryx_test
