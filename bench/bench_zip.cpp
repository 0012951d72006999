// Zip throughput and peak memory: our writer and reader side by side with libzip and
// Info-ZIP (zip -6 / unzip) on a 64 MiB archive of log-like text, at deflate level 6; then
// extraction of three archives beside unzip and Python's zipfile, in interleaved rounds: one
// large deflated file, 20,000 small deflated files in 200 folders, one stored entry with a data
// descriptor (as streaming writers make them in "store" mode); and the small files again, over a
// full tree of them.
//
//   bench_zip [MiB [rounds [big|many|stored|over]]]  runs every case, each in a child process of its
//                          own, in the temporary folder (TMPDIR: a tmpfs or a disk); prints MB/s
//                          (best of three) and the child's peak resident memory; then the
//                          extraction rows (a large file of 512 MiB and 5 rounds by default),
//                          all three or the one named.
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
#include <iterator>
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

// Pseudo-random bytes (incompressible, as stored entries mostly are) into the file.
bool writeRandomFile(const QString &path, qint64 bytes)
{
    quint64 x = 0x9E3779B97F4A7C15ULL;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (qint64 left = bytes; left > 0; left -= chunk.size()) {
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
    return true;
}

// One archive extracted by us, unzip -qq and Python's zipfile in interleaved rounds: each
// round runs the three once, in an order that turns from round to round, into an emptied
// folder (or one unzip has filled with the archive, untimed, for the "over" case). A row per peer gives the median of the per-round ratios peer time / our time
// (higher: ours faster) with the quartiles as the spread, on the wall time and on the
// child's CPU time (user and system).
struct ExtractCase {
    const char *id; // "big", "many", "stored", "over"
    const char *label;
    std::string archive;
    double bytes; // uncompressed, for the rate
    const char *goal[2]; // beside unzip, beside Python
    bool overFull = false; // into a folder that holds the whole extraction already (unzip's, untimed)
};

void extractBeside(const std::string &me, const std::string &py, const std::string &outDir, const ExtractCase &c,
                   int rounds)
{
    struct Side {
        const char *label;
        std::vector<std::string> command;
        std::vector<double> wall, cpu;
        bool ok = true;
    };
    Side sides[] = {
        {"ours", {me, "ours-read", c.archive, outDir}, {}, {}},
        {"unzip", {"unzip", "-qq", "-o", c.archive, "-d", outDir}, {}, {}},
        {"Python", {py, "-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", c.archive,
                    outDir},
         {},
         {}},
    };
    constexpr int kSides = sizeof(sides) / sizeof(sides[0]);
    for (int round = 0; round < rounds; round++) {
        for (int k = 0; k < kSides; k++) {
            Side &side = sides[(round + k) % kSides];
            QDir(QString::fromStdString(outDir)).removeRecursively();
            QDir().mkpath(QString::fromStdString(outDir));
            if (c.overFull && !measure({"unzip", "-qq", "-o", c.archive, "-d", outDir}).ok)
                side.ok = false;
            ::sync();
            const Result r = measure(side.command);
            side.ok = side.ok && r.ok;
            side.wall.push_back(r.seconds);
            side.cpu.push_back(r.cpuSeconds);
        }
    }
    QDir(QString::fromStdString(outDir)).removeRecursively();
    std::printf("\n%s: %d interleaved rounds; ours %.1f MB/s (median wall), %.2f s\n", c.label, rounds,
                c.bytes / 1e6 / ryx_bench::quantile(sides[0].wall, 0.5), ryx_bench::quantile(sides[0].wall, 0.5));
    std::printf("%-28s %8s %17s %8s %17s  %s\n", "peer time / ours", "wall", "spread (q1-q3)", "CPU",
                "spread (q1-q3)", "goal");
    for (int k = 1; k < kSides; k++) {
        std::vector<double> wall, cpu;
        for (int i = 0; i < rounds; i++) {
            wall.push_back(sides[k].wall[size_t(i)] / sides[0].wall[size_t(i)]);
            cpu.push_back(sides[k].cpu[size_t(i)] / sides[0].cpu[size_t(i)]);
        }
        std::printf("%-28s %7.2fx %7.2f-%.2fx %8.2fx %7.2f-%.2fx  %s%s\n", sides[k].label,
                    ryx_bench::quantile(wall, 0.5), ryx_bench::quantile(wall, 0.25), ryx_bench::quantile(wall, 0.75),
                    ryx_bench::quantile(cpu, 0.5), ryx_bench::quantile(cpu, 0.25), ryx_bench::quantile(cpu, 0.75),
                    c.goal[k - 1], sides[0].ok && sides[k].ok ? "" : "  FAILED");
    }
    std::printf("median wall seconds:");
    for (const Side &side : sides)
        std::printf(" %s %.3f;", side.label, ryx_bench::quantile(side.wall, 0.5));
    std::printf("\n");
    std::fflush(stdout);
}

// The three archives: one deflated file of log-like text (zip -6), 20,000 deflated files of
// 4 KiB in 200 folders (zip -6 -r), one stored entry of random bytes with a data descriptor
// (Python's zipfile writing to a pipe).
int extractCases(const std::string &me, const std::string &tmp, const std::string &text, qint64 textMib, int rounds,
                 const std::string &only)
{
    const std::string py = QFile::exists(QStringLiteral("/usr/bin/python3")) ? "/usr/bin/python3" : "python3";
    const std::string big = tmp + "/big.zip", many = tmp + "/many.zip", stored = tmp + "/stored.zip";
    const std::string outDir = tmp + "/extract-out";
    constexpr int kFiles = 20000, kFolders = 200, kFileBytes = 4096;
    constexpr qint64 kStoredBytes = 300LL * 1000 * 1000;
    const std::string src = tmp + "/many-src";
    {
        const QByteArray lines = logText(qint64(kFiles) * kFileBytes);
        for (int f = 0; f < kFiles; f++) {
            const QString folder = QStringLiteral("%1/d%2").arg(QString::fromStdString(src)).arg(f % kFolders);
            QDir().mkpath(folder);
            QFile file(QStringLiteral("%1/f%2.log").arg(folder).arg(f));
            if (!file.open(QIODevice::WriteOnly) || file.write(lines.mid(f * kFileBytes, kFileBytes)) != kFileBytes)
                return 1;
        }
    }
    const std::string storedSrc = tmp + "/stored.bin";
    if (!writeRandomFile(QString::fromStdString(storedSrc), kStoredBytes))
        return 1;
    const char *pack = "import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:\n"
                       "    z.write(sys.argv[1], 'stored.bin')";
    const Result made[] = {
        measure({"sh", "-c", "rm -f \"$1\" && zip -q -6 -j \"$1\" \"$0\"", text, big}),
        measure({"sh", "-c", "cd \"$0\" && rm -f \"$1\" && zip -q -6 -r \"$1\" .", src, many}),
        measure({"sh", "-c", "\"$0\" -c \"$1\" \"$2\" | cat > \"$3\"", py, pack, storedSrc, stored}),
    };
    for (const Result &r : made) {
        if (!r.ok)
            return 1;
    }
    QDir(QString::fromStdString(src)).removeRecursively();
    QFile::remove(QString::fromStdString(storedSrc));

    const std::string bigLabel = "one deflated file of " + std::to_string(textMib) + " MiB (zip -6)";
    const ExtractCase cases[] = {
        {"big", bigLabel.c_str(), big, double(textMib << 20), {">= 1.8x", ">= 1.1x"}},
        {"many", "20,000 deflated files of 4 KiB in 200 folders (zip -6 -r)", many, double(kFiles) * kFileBytes,
         {">= 1.2x", ">= 1.5x"}},
        {"stored", "one stored entry of 300 MB with a data descriptor (zipfile to a pipe)", stored, double(kStoredBytes),
         {">= 3x", ">= 1.3x"}},
        {"over", "the 20,000 files over a full tree of them (each old file replaced)", many, double(kFiles) * kFileBytes,
         {"", ""}, true},
    };
    for (const ExtractCase &c : cases) {
        if (only.empty() || only == c.id)
            extractBeside(me, py, outDir, c, rounds);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    static const char *const internal[] = {"ours-write", "ours-read", "libzip-write", "libzip-read"};
    if (argc >= 4 && std::any_of(std::begin(internal), std::end(internal),
                                 [&](const char *name) { return std::strcmp(argv[1], name) == 0; }))
        return runCase(argc, argv);

    // bench_zip [MiB [rounds [big|many|stored|over]]]: the writer rows on 64 MiB, the extraction rows
    // on MiB (512), all four or the one named.
    const qint64 mib = 64;
    const qint64 bigMib = argc >= 2 ? std::atoll(argv[1]) : 512;
    const int rounds = argc >= 3 ? std::atoi(argv[2]) : 5;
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
    std::fflush(stdout);
    QFile::remove(QString::fromStdString(input));
    QDir(QString::fromStdString(outDir)).removeRecursively();
    const std::string text = tmp + "/text.log";
    {
        QFile file(QString::fromStdString(text));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 left = bigMib; left > 0; left -= 64) {
            const qint64 n = std::min<qint64>(left, 64) << 20;
            if (file.write(logText(n)) != n)
                return 1;
        }
    }
    return extractCases(me, tmp, text, bigMib, rounds, argc >= 4 ? argv[3] : "");
}
