/* Runtime logger, process start-up and the packing of memory slices. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int ryx_log_level;

enum {
    RYX_LOG_DEBUG = 0,
    RYX_LOG_INFO = 1,
    RYX_LOG_NOTICE = 2,
    RYX_LOG_MESSAGE = 3,
    RYX_LOG_RYX = 4,
    RYX_LOG_WARNING = 5,
    RYX_LOG_ATTENTION = 6,
    RYX_LOG_ERROR = 7,
    RYX_LOG_CRITICAL = 8
};

/* Console copy of every log line. */
enum {
    RYX_LOG_TO_NONE = 0,
    RYX_LOG_TO_STDOUT = 1,
    RYX_LOG_TO_STDERR = 2
};

/* Shared guard texts of the runtime layer. */
extern const char *const c_error_sanity_check;
extern const char *const c_error_memory_alloc;

/* Its address ends the argument lists of ryx_serialize_multy / ryx_deserialize_multy. */
extern const uint8_t doof;

/* Writes one log line: dropped when the level is below the minimum, above 15,
 * or the module tag is none. The module tag and function name print literally. */
void _log_it(const char *func, int line, const char *tag, ryx_log_level level, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

int ryx_log_set_external_output(int kind, void *unused);
void ryx_log_level_set(ryx_log_level level);
ryx_log_level ryx_log_level_get(void);
void ryx_set_log_tag_width(size_t width);

void ryx_set_appname(const char *name);
const char *ryx_get_appname(void);

/* Start-up and opening of the log file; 0 on success, -1 on failure. */
int ryx_common_init(const char *title, const char *log_file_path);
/* Closes the log file (the remembered path stays); the close result or 0. */
int ryx_common_deinit(void);

/* New text with the stretch of the log file starting at the first line not older
 * than `from`: `count` lines, or to the end with 0. NULL when nothing matches. */
char *ryx_log_get_item(time_t from, int count);

/* Log-file cleaning step: empties the file once it has grown past `max_mb` MiB. */
void s_ryx_common_log_cleanner_interval(unsigned int max_mb);

/* Pairs (address, uint64_t size), ended by &doof. */
uint8_t *ryx_serialize_multy(uint8_t *buffer, uint64_t total, ...);
int ryx_deserialize_multy(const uint8_t *buffer, uint64_t total, ...);
void ryx_delete_multy(int count, ...);

/* Whether a length fits a 32-bit field. Taking uint64_t keeps the test meaningful (and free
 * of always-true warnings) where size_t is 32 bits wide. */
static inline int ryx_fits_u32(uint64_t n)
{
    return n <= UINT32_MAX;
}

#ifdef __cplusplus
}
#endif

/* Each source file defines LOG_TAG before logging through these. */
#define log_it(level, ...) _log_it(NULL, 0, LOG_TAG, (level), __VA_ARGS__)
#define log_it_fl(level, ...) _log_it(__func__, __LINE__, LOG_TAG, (level), __VA_ARGS__)
#define ryx_log_sanity_error() _log_it(__func__, __LINE__, LOG_TAG, RYX_LOG_WARNING, "%s", c_error_sanity_check)
#define ryx_log_alloc_error() _log_it(__func__, __LINE__, LOG_TAG, RYX_LOG_CRITICAL, "%s", c_error_memory_alloc)

#ifdef __cplusplus
/* Where a shared helper logs from: the calling file's tag and function, so that the line
 * reads as if the caller had logged it. The caller passes RYX_LOG_HERE. */
struct ryx_log_site {
    const char *tag;
    const char *func;
    int line;
};
#define RYX_LOG_HERE (ryx_log_site{LOG_TAG, __func__, __LINE__})

inline void ryx_log_sanity_error_at(const ryx_log_site &at)
{
    _log_it(at.func, at.line, at.tag, RYX_LOG_WARNING, "%s", c_error_sanity_check);
}

inline void ryx_log_alloc_error_at(const ryx_log_site &at)
{
    _log_it(at.func, at.line, at.tag, RYX_LOG_CRITICAL, "%s", c_error_memory_alloc);
}
#endif
