// Time stamps for per-operation figures: the time-stamp counter (cycles) on x86, else
// nanoseconds, as no cycle counter is readable from user space everywhere (armhf).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define BENCH_TICKS_UNIT "cycles"
static inline uint64_t bench_ticks() { return __rdtsc(); }
#else
#include <time.h>
#define BENCH_TICKS_UNIT "ns"
static inline uint64_t bench_ticks()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}
#endif

// Median of per-run figures: runs that a busy machine interrupted fall to one side.
static inline uint64_t bench_median(std::vector<uint64_t> t)
{
    if (t.empty())
        return 0;
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}
