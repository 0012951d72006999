// Ours beside a peer, measured in turns: each round times a batch of ours and a batch of the
// peer on this thread's CPU clock (which of the two goes first alternates), so that a busy
// machine slows both sides of a round alike. A row reports the median rate of each side and
// the median of the per-round ratios ours / peer, with the quartiles of those ratios as the
// spread. Batches are sized once to take about `batch_seconds` each.
#pragma once

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace ryx_bench {

struct pair_result {
    double ours = 0, peer = 0;           // median rates, units per second
    double ratio = 0, low = 0, high = 0; // median, first and third quartile of ours / peer
    int rounds = 0;
};

inline double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Value at fraction q (0..1) of the sorted values, interpolated.
inline double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const size_t i = size_t(pos);
    const double f = pos - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

// Calls op n times; the CPU seconds taken.
template <typename Op>
double timed(Op &op, long n)
{
    const double start = thread_seconds();
    for (long i = 0; i < n; i++)
        op();
    return thread_seconds() - start;
}

// Calls of op that take about `seconds` (at least one).
template <typename Op>
long batch_size(Op &op, double seconds)
{
    long n = 1;
    for (;;) {
        const double t = timed(op, n);
        if (t >= seconds / 4 || n >= (1L << 30))
            return std::max(1L, long(double(n) * seconds / std::max(t, 1e-9)));
        n *= 4;
    }
}

// The row of interleaved rounds: the rates of ours and the peer in each round, and the ratio
// ours / peer of each round.
inline pair_result summarize(const std::vector<double> &ours, const std::vector<double> &peer,
                             const std::vector<double> &ratios)
{
    pair_result out;
    out.ours = quantile(ours, 0.5);
    out.peer = quantile(peer, 0.5);
    out.ratio = quantile(ratios, 0.5);
    out.low = quantile(ratios, 0.25);
    out.high = quantile(ratios, 0.75);
    out.rounds = int(ratios.size());
    return out;
}

// units: what one call of an operation processes (bytes, messages); the rates are per second.
template <typename Ours, typename Peer>
pair_result interleaved(Ours ours, Peer peer, double units, int rounds = 15, double batch_seconds = 0.02)
{
    const long n_ours = batch_size(ours, batch_seconds), n_peer = batch_size(peer, batch_seconds);
    std::vector<double> a, b, r;
    for (int i = 0; i < rounds; i++) {
        double ta, tb;
        if (i % 2) {
            tb = timed(peer, n_peer);
            ta = timed(ours, n_ours);
        } else {
            ta = timed(ours, n_ours);
            tb = timed(peer, n_peer);
        }
        const double ra = units * double(n_ours) / std::max(ta, 1e-12);
        const double rb = units * double(n_peer) / std::max(tb, 1e-12);
        a.push_back(ra);
        b.push_back(rb);
        r.push_back(ra / rb);
    }
    return summarize(a, b, r);
}

inline void print_header(const char *unit)
{
    printf("%-40s %12s %12s %8s %15s  %s\n", "case", (std::string("ours ") + unit).c_str(),
           (std::string("peer ") + unit).c_str(), "ratio", "spread (q1-q3)", "goal");
}

// One table line; scale turns the rates into the printed unit (1e-6 for MB/s).
inline void print_row(const char *what, const pair_result &r, double scale, const char *goal)
{
    printf("%-40s %12.2f %12.2f %7.2fx %7.2f-%.2fx  %s\n", what, r.ours * scale, r.peer * scale, r.ratio, r.low,
           r.high, goal);
}

// A row whose peer is not there.
inline void print_missing(const char *what, double ours, double scale, const char *why)
{
    printf("%-40s %12.2f %12s %8s %15s  %s\n", what, ours * scale, "-", "-", "-", why);
}

} // namespace ryx_bench
