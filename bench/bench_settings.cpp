// The settings store's saves and starts beside the same program built on an earlier commit's
// store (scripts/bench-settings-then-now builds both), in interleaved rounds on one core: each
// round runs a batch in a child of each program, which of the two goes first alternating, and
// each child times its operations on its thread's CPU clock (system calls included), so that a
// busy machine slows both sides of a round alike. The settings file holds 50 values besides the
// store's own, in the temporary folder (TMPDIR).
//
//   bench_settings <then-program> [rounds [saves]]
//                     every case, 15 rounds of 200 saves (20 starts) by default: the median
//                     time of an operation on each side, and the median and quartiles of the
//                     rounds' ratios now / then (below 1: today's is faster)
//   bench_settings run <case> <count>
//                     (internal) one batch: prints the CPU microseconds of each operation,
//                     summed, then the count
//
// Cases: "save" (the login pair, then one value: two flushes), "save-after-other" (the same,
// another program having rewritten the file by a rename before each) and "start" (a store
// started on the file, in a child of its own each time, as a new process starts).
#include "ryx_bench_pair.h"
#include "RyxBaseDataLocal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A file of 50 values besides the store's own, as a client that ran for a while has.
void writeFile(const QString &path)
{
    QByteArray text = "[General]\n";
    for (int i = 0; i < 50; ++i)
        text += "value" + QByteArray::number(i) + "=text of the value number " + QByteArray::number(i * 7919) + "\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::abort();
}

// Another program's save: the file rewritten by a rename with one value changed.
void otherSave(const QString &path, int round)
{
    QFile current(path);
    if (!current.open(QIODevice::ReadOnly))
        std::abort();
    QByteArray text = current.readAll();
    const int at = text.indexOf("value7=");
    text.insert(at, "other=" + QByteArray::number(round) + "\n");
    QSaveFile saved(path);
    if (!saved.open(QIODevice::WriteOnly) || saved.write(text) != text.size() || !saved.commit())
        std::abort();
}

void start(RyxBaseDataLocal &store, const QString &path)
{
    store.initSettings(path);
    store.initSecretKey();
    store.initAuthData();
}

void save(RyxBaseDataLocal &store, int i)
{
    store.setLogin(QStringLiteral("user%1@example.test").arg(i));
    store.setPassword(QStringLiteral("secret-%1").arg(i));
    store.saveAuthorizationData();
    store.saveValueSetting(QStringLiteral("tx_out"), i);
}

// One batch of a case: the CPU seconds of its operations.
double batch(const std::string &what, int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    writeFile(path);
    if (what == "start") {
        double total = 0;
        // The first start makes the key, as every later one finds it; each in a new process, so
        // that none finds the file in Qt's cache.
        for (int i = -1; i < count; ++i) {
            int link[2];
            if (::pipe(link) != 0)
                std::abort();
            const pid_t pid = ::fork();
            if (pid == 0) {
                const double t0 = ryx_bench::thread_seconds();
                RyxBaseDataLocal store;
                start(store, path);
                const double t = ryx_bench::thread_seconds() - t0;
                ::_exit(::write(link[1], &t, sizeof t) == sizeof t ? 0 : 1);
            }
            double t = 0;
            int status = 0;
            if (pid < 0 || ::read(link[0], &t, sizeof t) != sizeof t || ::waitpid(pid, &status, 0) != pid)
                std::abort();
            ::close(link[0]);
            ::close(link[1]);
            if (i >= 0)
                total += t;
        }
        return total;
    }
    const bool other = what == "save-after-other";
    if (!other && what != "save")
        std::abort();
    RyxBaseDataLocal store;
    start(store, path);
    save(store, -1);
    double total = 0;
    for (int i = 0; i < count; ++i) {
        if (other)
            otherSave(path, i);
        const double t0 = ryx_bench::thread_seconds();
        save(store, i);
        total += ryx_bench::thread_seconds() - t0;
    }
    return total;
}

// Microseconds an operation took in a child batch of the program.
double childBatch(const char *program, const char *what, int count)
{
    const std::string command = std::string("'") + program + "' run " + what + " " + std::to_string(count);
    FILE *out = ::popen(command.c_str(), "r");
    double us = -1;
    if (!out || std::fscanf(out, "%lf", &us) != 1)
        us = -1;
    if (out && ::pclose(out) != 0)
        us = -1;
    if (us < 0) {
        std::fprintf(stderr, "%s failed\n", command.c_str());
        std::exit(1);
    }
    return us;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "run") == 0) {
        QCoreApplication app(argc, argv);
        qInstallMessageHandler(quiet);
        const int count = std::atoi(argv[3]);
        std::printf("%.3f\n", batch(argv[2], count) * 1e6 / count);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_settings <then-program> [rounds [saves]]\n");
        return 2;
    }
#ifdef RYX_BENCH_NOT_RELEASE
    std::printf("(not a Release build without sanitizers: the figures mean nothing)\n");
#endif
    const char *then = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const int saves = argc > 3 ? std::atoi(argv[3]) : 200;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    // Both sides on one core, the one this program started on.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
    std::printf("%-22s %12s %12s %8s %15s  %s\n", "case", "now us/op", "then us/op", "now/then", "spread (q1-q3)",
                "goal");
    const struct {
        const char *what;
        int count;
        const char *goal;
    } cases[] = {{"save", saves, "<= 1.10x"}, {"save-after-other", saves, "-"}, {"start", saves / 10, "-"}};
    for (const auto &c : cases) {
        std::vector<double> now, before, ratios;
        for (int i = 0; i < rounds; ++i) {
            double a, b;
            if (i % 2) {
                b = childBatch(then, c.what, c.count);
                a = childBatch(self, c.what, c.count);
            } else {
                a = childBatch(self, c.what, c.count);
                b = childBatch(then, c.what, c.count);
            }
            now.push_back(a);
            before.push_back(b);
            ratios.push_back(a / b);
        }
        std::printf("%-22s %12.1f %12.1f %7.2fx %7.2f-%.2fx  %s\n", c.what, ryx_bench::quantile(now, 0.5),
                    ryx_bench::quantile(before, 0.5), ryx_bench::quantile(ratios, 0.5),
                    ryx_bench::quantile(ratios, 0.25), ryx_bench::quantile(ratios, 0.75), c.goal);
        std::fflush(stdout);
    }
    return 0;
}
