// Zip throughput and peak memory: our writer and reader side by side with libzip and
// Info-ZIP (zip -6 / unzip) on a 64 MiB archive of log-like text, at deflate level 6.
//
//   bench_zip [MiB]        runs every case, each in a child process of its own, and prints
//                          MB/s (best of three) and the child's peak resident memory.
//   bench_zip CASE ARGS    (internal) one case in this process.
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
    r.maxRssKb = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4)
        return runCase(argc, argv);

    const qint64 mib = argc >= 2 ? std::atoll(argv[1]) : 64;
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
    return 0;
}
