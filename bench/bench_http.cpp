// HTTP client beside libcurl: GETs of a 1 KiB and a 1 MiB body from nginx on 127.0.0.1,
// one at a time and with 64 and 256 in flight. libcurl runs its easy interface one request
// at a time and its multi interface at every concurrency. Both keep each body whole in
// memory (as our client hands it over) and open a new connection per request (ours has
// no keep-alive; libcurl is told FORBID_REUSE), so the bytes moved are the same.
// Every case runs in a fresh child process: rate = requests / wall time; memory = growth
// of the peak RSS over the run (VmHWM reset after setup), shown per request in flight;
// CPU time per request (every thread of the child) is less at the mercy of a busy machine.
// Google Benchmark's lines show one run of each case; the ratio table then runs ours and
// libcurl multi in turns (rounds alternate which goes first), each run in its own child, and
// gives the median rates and the median of the per-round ratios with their quartiles
// (ryx_bench_pair.h). nginx gets as many worker processes as the client uses threads.
//   bench_http [scale] [rounds]   (request counts times scale, 1 by default; 7 rounds)
#include "http_test_servers.h"
#include "ryx_bench_pair.h"
#include "ryx_client_http.h"
#include "ryx_common.h"
#include "ryx_events.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Target {
    uint16_t port = 0;
    std::string path;
    size_t size = 0;
};

struct Result {
    double seconds = 0;
    uint64_t requests = 0;
    uint64_t failed = 0;
    int64_t peak_growth = 0; // bytes
    double cpu_seconds = 0;  // user and system time of the run, every thread
};

Target g_small, g_large;
double g_scale = 1;
int g_rounds = 7;
// Worker threads of our client (libcurl multi runs on one thread too) and so nginx's
// worker processes.
const int k_client_threads = 1;

// ---- peak memory of this process ----

int64_t status_kib(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    int64_t value = -1;
    const size_t len = strlen(key);
    while (fgets(line, sizeof(line), f))
        if (!strncmp(line, key, len) && line[len] == ':')
            value = strtoll(line + len + 1, nullptr, 10);
    fclose(f);
    return value;
}

double cpu_now()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// After setup: the peak starts again from the current RSS.
int64_t g_base_kib = 0;
double g_base_cpu = 0;
void mark_baseline()
{
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        ssize_t w = write(fd, "5", 1);
        (void)w;
        close(fd);
    }
    g_base_kib = status_kib("VmRSS");
    g_base_cpu = cpu_now();
}

int64_t peak_growth()
{
    return (status_kib("VmHWM") - g_base_kib) * 1024;
}

// Runs one case in a fresh child; the case calls mark_baseline() after its setup.
Result in_child(const std::function<Result()> &run)
{
    Result result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result r = run();
        r.peak_growth = peak_growth();
        r.cpu_seconds = cpu_now() - g_base_cpu;
        ssize_t w = write(fds[1], &r, sizeof(r));
        (void)w;
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0 || read(fds[0], &result, sizeof(result)) != (ssize_t)sizeof(result))
        result = Result();
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return result;
}

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- ours: concurrency requests kept in flight on one worker ----

struct OursRun {
    const Target *target;
    size_t total, started = 0, done = 0, failed = 0;
    std::mutex m;
    std::condition_variable cv;
};

void ours_start(OursRun *run);

void ours_done(OursRun *run, bool ok)
{
    bool more;
    {
        std::lock_guard<std::mutex> lock(run->m);
        run->done++;
        run->failed += ok ? 0 : 1;
        more = run->started < run->total;
        if (more)
            run->started++;
        if (run->done == run->total)
            run->cv.notify_all();
    }
    if (more)
        ours_start(run);
}

void ours_response(void *body, size_t size, void *arg, http_status_code status)
{
    OursRun *run = (OursRun *)arg;
    ours_done(run, body && size == run->target->size && status == 200);
}

void ours_error(int, void *arg)
{
    ours_done((OursRun *)arg, false);
}

void ours_start(OursRun *run)
{
    ryx_client_http_request(nullptr, "127.0.0.1", run->target->port, "GET", nullptr, run->target->path.c_str(),
                            nullptr, 0, nullptr, ours_response, ours_error, run, nullptr);
}

Result ours(const Target &target, size_t concurrency, size_t total)
{
    ryx_log_set_external_output(RYX_LOG_TO_NONE, nullptr);
    ryx_log_level_set(RYX_LOG_CRITICAL);
    ryx_client_http_set_params(20000, 20000, 16u << 20);
    ryx_events_init(k_client_threads, 0);
    ryx_events_start();
    OursRun run;
    run.target = &target;
    run.total = total;
    mark_baseline();
    const double t0 = now_s();
    run.started = concurrency < total ? concurrency : total;
    for (size_t i = 0, n = run.started; i < n; i++)
        ours_start(&run);
    {
        std::unique_lock<std::mutex> lock(run.m);
        run.cv.wait(lock, [&] { return run.done == run.total; });
    }
    Result r;
    r.seconds = now_s() - t0;
    r.requests = total;
    r.failed = run.failed;
    return r;
}

// ---- libcurl ----

size_t curl_keep(char *data, size_t size, size_t n, void *arg)
{
    ((std::string *)arg)->append(data, size * n);
    return size * n;
}

CURL *curl_handle(const Target &target, std::string *body, bool reuse)
{
    CURL *c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(target.port) + "/" + target.path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curl_keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, reuse ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla");
    return c;
}

// Each transfer starts with room for the body and nothing more, as ours does.
void fresh(std::string &body, const Target &target)
{
    std::string().swap(body);
    body.reserve(target.size);
}

bool curl_ok(CURL *c, CURLcode code, const std::string &body, const Target &target)
{
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return code == CURLE_OK && status == 200 && body.size() == target.size;
}

Result curl_easy(const Target &target, size_t, size_t total)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string body;
    CURL *c = curl_handle(target, &body, false);
    mark_baseline();
    Result r;
    const double t0 = now_s();
    for (size_t i = 0; i < total; i++) {
        fresh(body, target);
        CURLcode code = curl_easy_perform(c);
        r.failed += curl_ok(c, code, body, target) ? 0 : 1;
    }
    r.seconds = now_s() - t0;
    r.requests = total;
    curl_easy_cleanup(c);
    return r;
}

Result curl_multi(const Target &target, size_t concurrency, size_t total, bool reuse)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM *multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, (long)concurrency);
    const size_t n = concurrency < total ? concurrency : total;
    std::vector<std::string> bodies(n);
    std::vector<CURL *> handles(n);
    std::map<CURL *, size_t> index;
    for (size_t i = 0; i < n; i++) {
        fresh(bodies[i], target);
        handles[i] = curl_handle(target, &bodies[i], reuse);
        index[handles[i]] = i;
    }
    mark_baseline();
    Result r;
    const double t0 = now_s();
    size_t started = n, done = 0;
    for (CURL *c : handles)
        curl_multi_add_handle(multi, c);
    while (done < total) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            CURL *c = msg->easy_handle;
            const CURLcode code = msg->data.result;
            std::string &body = bodies[index[c]];
            r.failed += curl_ok(c, code, body, target) ? 0 : 1;
            done++;
            curl_multi_remove_handle(multi, c);
            std::string().swap(body);
            if (started < total) {
                started++;
                fresh(body, target);
                curl_multi_add_handle(multi, c);
            }
        }
        if (done < total)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    r.seconds = now_s() - t0;
    r.requests = total;
    for (CURL *c : handles)
        curl_easy_cleanup(c);
    curl_multi_cleanup(multi);
    return r;
}

// ---- cases ----

size_t requests_for(const Target &target, size_t concurrency)
{
    const double base = target.size > 65536 ? (concurrency > 1 ? 512 : 100) : (concurrency > 1 ? 4000 : 1000);
    const double n = base * g_scale;
    return n < (double)concurrency ? concurrency : (size_t)n;
}

void add_case(const std::string &impl, const char *size_name, const Target *target, size_t concurrency,
              std::function<Result(const Target &, size_t, size_t)> fn)
{
    const std::string name = impl + "/" + size_name + "/" + (concurrency > 1 ? std::to_string(concurrency) : "seq");
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        for (auto _ : state) {
            const size_t total = requests_for(*target, concurrency);
            Result r = in_child([&] { return fn(*target, concurrency, total); });
            if (!r.requests || r.seconds <= 0) {
                state.SkipWithError("the case did not run");
                return;
            }
            state.SetIterationTime(r.seconds);
            state.counters["req_per_s"] = (double)r.requests / r.seconds;
            state.counters["failed"] = (double)r.failed;
            state.counters["peak_growth_KiB"] = (double)r.peak_growth / 1024.0;
            state.counters["B_per_inflight"] = (double)r.peak_growth / (double)concurrency;
            state.counters["cpu_us_per_req"] = r.cpu_seconds * 1e6 / (double)r.requests;
        }
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

Result curl_multi_fresh(const Target &t, size_t n, size_t total)
{
    return curl_multi(t, n, total, false);
}

// Ours and libcurl multi in g_rounds turns at one body size and concurrency: a row of
// request rates and one of CPU time per request (there lower is ours better).
void paired_rows(const char *size_name, const Target &target, size_t concurrency)
{
    const size_t total = requests_for(target, concurrency);
    std::vector<double> rate_a, rate_b, rate_r, cpu_a, cpu_b, cpu_r;
    for (int i = 0; i < g_rounds; i++) {
        Result a, b;
        if (i % 2) {
            b = in_child([&] { return curl_multi_fresh(target, concurrency, total); });
            a = in_child([&] { return ours(target, concurrency, total); });
        } else {
            a = in_child([&] { return ours(target, concurrency, total); });
            b = in_child([&] { return curl_multi_fresh(target, concurrency, total); });
        }
        if (!a.requests || !b.requests || a.seconds <= 0 || b.seconds <= 0 || a.failed || b.failed)
            continue;
        rate_a.push_back(double(a.requests) / a.seconds);
        rate_b.push_back(double(b.requests) / b.seconds);
        rate_r.push_back(rate_a.back() / rate_b.back());
        cpu_a.push_back(a.cpu_seconds * 1e6 / double(a.requests));
        cpu_b.push_back(b.cpu_seconds * 1e6 / double(b.requests));
        cpu_r.push_back(cpu_a.back() / cpu_b.back());
    }
    const std::string what = std::string(size_name) + " " + (concurrency > 1 ? std::to_string(concurrency) : "seq");
    if (rate_r.empty()) {
        std::printf("%-40s (no round completed without failures)\n", what.c_str());
        return;
    }
    auto row = [&](const std::vector<double> &a, const std::vector<double> &b, const std::vector<double> &r) {
        ryx_bench::pair_result p;
        p.ours = ryx_bench::quantile(a, 0.5);
        p.peer = ryx_bench::quantile(b, 0.5);
        p.ratio = ryx_bench::quantile(r, 0.5);
        p.low = ryx_bench::quantile(r, 0.25);
        p.high = ryx_bench::quantile(r, 0.75);
        p.rounds = int(r.size());
        return p;
    };
    ryx_bench::print_row((what + " req/s").c_str(), row(rate_a, rate_b, rate_r), 1.0, "higher is ours faster");
    ryx_bench::print_row((what + " CPU us/req").c_str(), row(cpu_a, cpu_b, cpu_r), 1.0, "lower is ours cheaper");
}

void register_cases()
{
    const std::pair<const char *, const Target *> sizes[] = {{"1KiB", &g_small}, {"1MiB", &g_large}};
    for (const auto &s : sizes) {
        for (size_t c : {size_t(1), size_t(64), size_t(256)}) {
            add_case("ours", s.first, s.second, c, ours);
            add_case("curl_multi", s.first, s.second, c,
                     [](const Target &t, size_t n, size_t total) { return curl_multi(t, n, total, false); });
            if (c == 1)
                add_case("curl_easy", s.first, s.second, c, curl_easy);
        }
    }
}

QByteArray pattern(size_t size)
{
    QByteArray bytes(int(size), 0);
    for (size_t i = 0; i < size; i++)
        bytes[int(i)] = char('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    // Cases of ours and libcurl take turns, so that a busy moment of the machine hits both.
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = (int)args.size();
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        g_scale = atof(argv[1]) > 0 ? atof(argv[1]) : 1;
    if (argc > 2)
        g_rounds = atoi(argv[2]) > 0 ? atoi(argv[2]) : g_rounds;
    QCoreApplication app(argc, argv);
    ryx_test::NginxServer nginx(k_client_threads);
    if (!nginx.up()) {
        fprintf(stderr, "bench_http: nginx did not start\n");
        return 1;
    }
    g_small = {nginx.port(), "1k.bin", 1024};
    g_large = {nginx.port(), "1m.bin", 1048576};
    nginx.publish(QStringLiteral("1k.bin"), pattern(g_small.size));
    nginx.publish(QStringLiteral("1m.bin"), pattern(g_large.size));
    register_cases();
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nOurs / libcurl multi, a new connection per request, %d interleaved rounds, medians"
                " (spread: quartiles of the per-round ratios):\n",
                g_rounds);
    ryx_bench::print_header("");
    for (const auto &s : {std::make_pair("1KiB", &g_small), std::make_pair("1MiB", &g_large)})
        for (size_t c : {size_t(1), size_t(64), size_t(256)})
            paired_rows(s.first, *s.second, c);
    return 0;
}
