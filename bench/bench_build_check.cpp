// Linked into every benchmark program: a build with sanitizers or without optimisation
// warns before any figure is printed.
#include <cstdio>

namespace {

#ifdef RYX_BENCH_NOT_RELEASE
struct NotReleaseWarning {
    NotReleaseWarning()
    {
        fprintf(stderr, "warning: this benchmark is not a Release build without sanitizers; "
                        "its figures are not comparable (use bash scripts/bench)\n");
    }
} s_warning;
#endif

} // namespace
