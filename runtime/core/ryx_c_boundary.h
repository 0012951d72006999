/* For the runtime layer's own sources: runs the body of an extern "C" function so that no
 * C++ exception leaves it. An exception (std::bad_alloc from a container, std::system_error
 * from a lock) is logged as "Memory allocation error" at level 8 with the function's name
 * and line, and the function returns its failure value. */
#pragma once

#include "ryx_common.h"

#include <utility>

template <typename R, typename Body>
R ryx_c_boundary(const char *func, int line, const char *tag, R fail, Body &&body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        _log_it(func, line, tag, RYX_LOG_CRITICAL, "%s", c_error_memory_alloc);
        return fail;
    }
}

template <typename Body>
void ryx_c_boundary_void(const char *func, int line, const char *tag, Body &&body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        _log_it(func, line, tag, RYX_LOG_CRITICAL, "%s", c_error_memory_alloc);
    }
}

/* return RYX_C_BOUNDARY(failure value, [&] { ...; return result; }); */
#define RYX_C_BOUNDARY(fail, ...) ryx_c_boundary(__func__, __LINE__, LOG_TAG, fail, __VA_ARGS__)
#define RYX_C_BOUNDARY_VOID(...) ryx_c_boundary_void(__func__, __LINE__, LOG_TAG, __VA_ARGS__)
