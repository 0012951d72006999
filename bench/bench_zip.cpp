// Zip throughput and peak memory: our writer and reader side by side with libzip and
// Info-ZIP (zip -6 / unzip) on a 64 MiB archive of log-like text, at deflate level 6; then
// extraction of stored entries with data descriptors (as every streaming writer makes them in
// "store" mode) beside unzip and Python's zipfile, in interleaved rounds.
//
//   bench_zip [MiB [stored MiB]]  runs every case, each in a child process of its own,
//                          and prints MB/s (best of three) and the child's peak resident
//                          memory; then the stored rows (256 MiB, 5 rounds by default).
//   bench_zip CASE ARGS    (internal) one case in this process.
#include "ryx_bench_pair.h"
#include "RyxPackZip.h"
#include "RyxUnpackZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Lines as the product's logs have them, with varying numbers, addresses and words.
QByteArray logText(qint64 bytes)
{
    static const char *const levels[] = {"INF", "DBG", "WRN", "ERR"};
    static const char *const tags[] = {"worker", "http", "vpn", "chain", "updater", "tray"};
    static const char *const verbs[] = {"request served", "connection opened", "packet dropped", "retrying in",
                                        "handshake completed", "route added", "state changed to"};
    QByteArray out;
    out.reserve(int(bytes));
    quint64 x = 88172645463325252ULL;
    char line[256];
    while (out.size() < bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const int n = std::snprintf(line, sizeof(line),
                                    "[15-12-2026-%02u:%02u:%02u] [%s] [%s] %s %u ms from 10.%u.%u.%u:%u id=%08llx\n",
                                    unsigned(x % 24), unsigned(x >> 8 & 63) % 60, unsigned(x >> 14 & 63) % 60,
                                    levels[x >> 20 & 3], tags[(x >> 22) % 6], verbs[(x >> 26) % 7],
                                    unsigned(x >> 30 & 1023), unsigned(x >> 40 & 255), unsigned(x >> 48 & 255),
                                    unsigned(x >> 56), unsigned(x >> 33 & 65535),
                                    static_cast<unsigned long long>(x >> 32));
        out.append(line, n);
    }
    out.resize(int(bytes));
    return out;
}

int libzipWrite(const char *input, const char *archive)
{
    int error = 0;
    zip_t *za = zip_open(archive, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return 1;
    zip_source_t *src = zip_source_file(za, input, 0, -1);
    const zip_int64_t index = src ? zip_file_add(za, "log.txt", src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 || zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) != 0) {
        zip_discard(za);
        return 1;
    }
    return zip_close(za) == 0 ? 0 : 1;
}

int libzipRead(const char *archive, const char *dest)
{
    int error = 0;
    zip_t *za = zip_open(archive, ZIP_RDONLY, &error);
    if (!za)
        return 1;
    int rc = 0;
    std::vector<char> buffer(256 * 1024);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0) && rc == 0; i++) {
        zip_file_t *zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        const std::string path = std::string(dest) + "/" + zip_get_name(za, zip_uint64_t(i), 0);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        zip_int64_t n = 0;
        while (zf && fd >= 0 && (n = zip_fread(zf, buffer.data(), buffer.size())) > 0) {
            if (::write(fd, buffer.data(), size_t(n)) != n)
                rc = 1;
        }
        if (!zf || fd < 0 || n < 0)
            rc = 1;
        if (zf)
            zip_fclose(zf);
        if (fd >= 0)
            ::close(fd);
    }
    zip_close(za);
    return rc;
}

int runCase(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const std::string name = argv[1];
    if (name == "ours-write")
        return RyxZip::compressFiles(QString::fromLocal8Bit(argv[3]), {QString::fromLocal8Bit(argv[2])}) ? 0 : 1;
    if (name == "ours-read")
        return RyxZip::fileDecompression(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])) ? 0 : 1;
    if (name == "libzip-write")
        return libzipWrite(argv[2], argv[3]);
    if (name == "libzip-read")
        return libzipRead(argv[2], argv[3]);
    return 2;
}

struct Result {
    double seconds = 1e9;
    double cpuSeconds = 1e9; // user and system time of the child
    long maxRssKb = 0;
    bool ok = true;
};

// Runs the command in a child and measures its wall time and peak memory.
Result measure(const std::vector<std::string> &command)
{
    std::vector<char *> args;
    for (const std::string &a : command)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6
                   + double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    r.maxRssKb = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Files of pseudo-random bytes (incompressible, as stored entries mostly are) below dir.
bool writeRandomFiles(const QString &dir, int files, qint64 bytesEach)
{
    quint64 x = 0x9E3779B97F4A7C15ULL;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int f = 0; f < files; f++) {
        QFile file(QStringLiteral("%1/part%2.bin").arg(dir).arg(f));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (qint64 left = bytesEach; left > 0; left -= chunk.size()) {
            for (int i = 0; i + 8 <= chunk.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(chunk.data() + i, &x, 8);
            }
            const qint64 n = std::min<qint64>(left, chunk.size());
            if (file.write(chunk.constData(), n) != n)
                return false;
        }
    }
    return true;
}

// Stored entries with data descriptors extracted by us, unzip -qq and Python's zipfile, and by
// us from the same entries without descriptors: each round runs the four once, in an order
// that turns from round to round, and times each on its CPU time (user and system), which
// other load on the machine changes less than the wall time.
int storedWithDescriptors(const std::string &me, const std::string &tmp, qint64 mib, int rounds)
{
    constexpr int kFiles = 8;
    const std::string src = tmp + "/stored-src", streamed = tmp + "/streamed.zip", plain = tmp + "/stored.zip";
    const std::string outDir = tmp + "/stored-out";
    const std::string py = QFile::exists(QStringLiteral("/usr/bin/python3")) ? "/usr/bin/python3" : "python3";
    QDir().mkpath(QString::fromStdString(src));
    if (!writeRandomFiles(QString::fromStdString(src), kFiles, (mib << 20) / kFiles))
        return 1;
    // zipfile writing to a pipe cannot seek back: every entry gets a data descriptor.
    const char *pack = "import os, sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1] if len(sys.argv) > 1 else sys.stdout.buffer, 'w') as z:\n"
                       "    [z.write(n) for n in sorted(os.listdir('.'))]";
    const Result a = measure({"sh", "-c", "cd \"$0\" && \"$1\" -c \"$2\" | cat > \"$3\"", src, py, pack, streamed});
    const Result b = measure({"sh", "-c", "cd \"$0\" && \"$1\" -c \"$2\" \"$3\"", src, py, pack, plain});
    if (!a.ok || !b.ok)
        return 1;
    QDir(QString::fromStdString(src)).removeRecursively();

    struct Side {
        Side(const char *l, std::vector<std::string> c) : label(l), command(std::move(c)) {}
        const char *label;
        std::vector<std::string> command;
        std::vector<double> rates;
        std::vector<double> wall; // seconds
        bool ok = true;
    };
    Side sides[] = {
        {"ours", {me, "ours-read", streamed, outDir}},
        {"unzip -qq", {"unzip", "-qq", "-o", streamed, "-d", outDir}},
        {"Python zipfile", {py, "-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                            streamed, outDir}},
        {"ours without", {me, "ours-read", plain, outDir}},
    };
    constexpr int kSides = sizeof(sides) / sizeof(sides[0]);
    const double bytes = double(mib << 20);
    for (int round = 0; round < rounds; round++) {
        for (int k = 0; k < kSides; k++) {
            Side &side = sides[(round + k) % kSides];
            QDir(QString::fromStdString(outDir)).removeRecursively();
            QDir().mkpath(QString::fromStdString(outDir));
            const Result r = measure(side.command);
            side.ok = side.ok && r.ok;
            side.rates.push_back(bytes / std::max(r.cpuSeconds, 1e-9));
            side.wall.push_back(r.seconds);
        }
    }
    QDir(QString::fromStdString(outDir)).removeRecursively();

    std::printf("\n%lld MiB stored in %d entries with data descriptors (zipfile to a pipe), extracted; "
                "%d interleaved rounds, rates on the child's CPU time\n",
                static_cast<long long>(mib), kFiles, rounds);
    ryx_bench::print_header("MB/s");
    for (int k = 1; k < kSides; k++) {
        std::vector<double> ratios;
        for (int i = 0; i < rounds; i++)
            ratios.push_back(sides[0].rates[size_t(i)] / sides[k].rates[size_t(i)]);
        const std::string what = std::string("stored+descriptors / ") + sides[k].label;
        const bool ok = sides[0].ok && sides[k].ok;
        ryx_bench::print_row(what.c_str(), ryx_bench::summarize(sides[0].rates, sides[k].rates, ratios), 1e-6,
                             !ok ? "FAILED" : k == 1 ? ">= 1.0x" : "");
    }
    std::printf("median wall seconds:");
    for (const Side &side : sides)
        std::printf(" %s %.2f;", side.label, ryx_bench::quantile(side.wall, 0.5));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4)
        return runCase(argc, argv);

    const qint64 mib = argc >= 2 ? std::atoll(argv[1]) : 64;
    const qint64 storedMib = argc >= 3 ? std::atoll(argv[2]) : 256;
    QTemporaryDir dir;
    const std::string tmp = QFile::encodeName(dir.path()).toStdString();
    const std::string input = tmp + "/log.txt";
    {
        QFile file(QString::fromStdString(input));
        if (!file.open(QIODevice::WriteOnly) || file.write(logText(mib << 20)) != (mib << 20))
            return 1;
    }
    const std::string me = argv[0][0] == '/'
                               ? std::string(argv[0])
                               : QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[0])).toStdString();

    struct Case {
        const char *label;
        bool write;
        std::string archive;
        std::vector<std::string> command;
    };
    const std::string oursZip = tmp + "/ours.zip", libzipZip = tmp + "/libzip.zip", infoZip = tmp + "/infozip.zip";
    const std::string outDir = tmp + "/out";
    const std::vector<Case> cases = {
        {"write  ours (RyxZip::compressFiles)", true, oursZip, {me, "ours-write", input, oursZip}},
        {"write  libzip", true, libzipZip, {me, "libzip-write", input, libzipZip}},
        {"write  zip -6", true, infoZip, {"sh", "-c", "rm -f " + infoZip + " && zip -q -6 -j " + infoZip + " " + input}},
        {"read   ours (RyxZip::fileDecompression)", false, oursZip, {me, "ours-read", oursZip, outDir}},
        {"read   libzip", false, oursZip, {me, "libzip-read", oursZip, outDir}},
        {"read   unzip", false, oursZip, {"unzip", "-q", "-o", oursZip, "-d", outDir}},
    };
    std::printf("%lld MiB of log-like text, deflate level 6, best of 3 runs\n", static_cast<long long>(mib));
    std::printf("%-42s %10s %12s %14s\n", "case", "MB/s", "peak RSS", "archive bytes");
    for (const Case &c : cases) {
        Result best;
        for (int run = 0; run < 3; run++) {
            QDir(QString::fromStdString(outDir)).removeRecursively();
            QDir().mkpath(QString::fromStdString(outDir));
            const Result r = measure(c.command);
            best.ok = best.ok && r.ok;
            best.seconds = std::min(best.seconds, r.seconds);
            best.maxRssKb = std::max(best.maxRssKb, r.maxRssKb);
        }
        const double mbps = double(mib << 20) / 1e6 / best.seconds;
        std::printf("%-42s %10.1f %9ld kB %14lld%s\n", c.label, mbps, best.maxRssKb,
                    static_cast<long long>(QFile(QString::fromStdString(c.archive)).size()), best.ok ? "" : "  FAILED");
    }
    QFile::remove(QString::fromStdString(input));
    return storedWithDescriptors(me, tmp, storedMib, 5);
}
