// Shared by the fuzz targets: the input as a zero-terminated text, and a quiet runtime logger.
#pragma once

#include "ryx_common.h"

#include <cstdint>
#include <string>

namespace ryx_fuzz {

inline std::string text(const uint8_t *data, size_t size)
{
    return std::string(reinterpret_cast<const char *>(data), size);
}

// Lines to no console and no file: the targets log on nearly every input.
inline void quiet_runtime_log()
{
    static const bool s_done = [] {
        ryx_log_set_external_output(RYX_LOG_TO_NONE, nullptr);
        ryx_log_level_set(16);
        return true;
    }();
    (void)s_done;
}

} // namespace ryx_fuzz
