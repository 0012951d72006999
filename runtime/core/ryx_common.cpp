/* Runtime logger and process start-up.
 *
 * Every line goes to the console hook and then to the shared log file. One
 * mutex guards the log stream: opening, reopening (file switch, cleaning) and
 * every file write take it, so no write can reach a stream another thread is
 * closing. */
#include "ryx_common.h"

#include "ryx_c_boundary.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define LOG_TAG "ryx_common"

const char *const c_error_sanity_check = "Sanity check error";
const char *const c_error_memory_alloc = "Memory allocation error";
const uint8_t doof = 0;

namespace {

constexpr size_t kLineMax = 2048;      /* fixed part of one line, terminator included */
constexpr size_t kLineCut = 2043;      /* what stays of a fixed part that does not fit */
constexpr size_t kPathMax = 1024;      /* longest remembered log path */
constexpr size_t kAppNameMax = 31;
constexpr size_t kStreamBuf = 32768;

const char *const s_level_tags[16] = {
    " [DBG] ", " [INF] ", " [ * ] ", " [MSG] ", " [RYX] ", " [WRN] ", " [ATT] ", " [ERR] ",
    " [ ! ] ", " [---] ", " [---] ", " [---] ", " [---] ", " [---] ", " [---] ", " [---] "};

const char *const s_ansi_seq_color[16] = {
    "\x1b[0;37;40m", "\x1b[1;32;40m", "\x1b[0;32;40m", "\x1b[1;33;40m",
    "\x1b[0;36;40m", "\x1b[1;35;40m", "\x1b[1;36;40m", "\x1b[1;31;40m",
    "\x1b[1;37;41m", "", "", "", "", "", "", ""};

typedef void (*print_callback)(size_t color_len, const char *line, va_list args);

void s_print_none(size_t, const char *, va_list) {}

void s_print_stdout(size_t, const char *line, va_list args)
{
    vfprintf(stdout, line, args);
}

void s_print_stderr(size_t, const char *line, va_list args)
{
    vfprintf(stderr, line, args);
}

std::atomic<ryx_log_level> s_ryx_log_level{RYX_LOG_DEBUG};
std::atomic<print_callback> s_print_callback{s_print_none};
std::atomic<size_t> s_ansi_seq_color_len[16];

std::mutex s_log_mutex;                 /* guards everything below */
FILE *s_log_file = nullptr;
char s_log_file_path[kPathMax + 1] = "";
char s_appname[kAppNameMax + 1] = "";
char s_stdout_buf[kStreamBuf];
char s_log_file_buf[kStreamBuf];

/* Appends to a fixed buffer; stops, without writing half a piece, once it is full. */
struct line_builder {
    char buf[kLineMax];
    size_t len = 0;
    bool full = false;

    void raw(const char *s, size_t n)
    {
        if (full)
            return;
        if (len + n >= sizeof(buf)) {
            n = sizeof(buf) - 1 - len;
            full = true;
        }
        memcpy(buf + len, s, n);
        len += n;
    }
    /* Literal text inside a printf format: '%' becomes "%%". */
    void literal(const char *s)
    {
        for (; *s && !full; s++) {
            if (*s == '%')
                raw("%%", 2);
            else
                raw(s, 1);
        }
    }
};

/* Length of the conversion specification starting at fmt[0] == '%'. */
size_t s_conversion_len(const char *fmt, size_t avail)
{
    size_t i = 1;
    while (i < avail && strchr("-+ #0'123456789.*hlLqjzt", fmt[i]) && fmt[i] != '\0')
        i++;
    return i + 1; /* the conversion character itself */
}

/* Cuts the line to kLineCut characters plus "...\n" without leaving an
 * unfinished conversion (or "%%") at the cut. */
void s_cut_line(line_builder &b)
{
    size_t cut = kLineCut < b.len ? kLineCut : b.len;
    for (size_t i = 0; i < cut;) {
        if (b.buf[i] != '%') {
            i++;
            continue;
        }
        size_t n = s_conversion_len(b.buf + i, b.len - i);
        if (i + n > cut) {
            cut = i;
            break;
        }
        i += n;
    }
    memcpy(b.buf + cut, "...\n", 4);
    b.len = cut + 4;
    b.buf[b.len] = '\0';
}

/* Opens the file and makes it the log stream in place of the current one;
 * the caller holds s_log_mutex. On failure no stream is held. */
int s_switch_locked(const char *path, const char *mode)
{
    char wanted[kPathMax + 1]; /* path may be s_log_file_path itself */
    snprintf(wanted, sizeof(wanted), "%s", path);
    FILE *f = fopen(wanted, mode);
    if (s_log_file)
        fclose(s_log_file);
    s_log_file = f;
    if (!f) {
        fprintf(stderr, "Can't open log file %s \n", wanted);
        return -1;
    }
    if (setvbuf(f, s_log_file_buf, _IOLBF, sizeof(s_log_file_buf)) != 0)
        return -1;
    memcpy(s_log_file_path, wanted, sizeof(wanted));
    return 0;
}

void s_measure_colors()
{
    for (size_t i = 0; i < 16; i++)
        s_ansi_seq_color_len[i].store(strlen(s_ansi_seq_color[i]), std::memory_order_relaxed);
}

int s_init_locked(const char *path)
{
    /* Not reseeded here: the runtime's one draw from rand(), where the least-loaded
     * processing-thread search starts, needs no particular sequence, and the process's
     * generator stays the application's (the crypto framework's start seeds it). */
    s_measure_colors();
    if (!path || !*path)
        return 0;
    if (strlen(path) > kPathMax) {
        fprintf(stderr, "Can't open log file %s \n", path);
        return -1;
    }
    return s_switch_locked(path, "a");
}

void s_print_it(size_t color_len, const char *line, va_list args)
{
    va_list console;
    va_copy(console, args);
    s_print_callback.load()(color_len, line, console);
    va_end(console);

    std::lock_guard<std::mutex> lock(s_log_mutex);
    if (!s_log_file && s_init_locked(s_log_file_path) != 0)
        return;
    if (s_log_file)
        vfprintf(s_log_file, line + color_len, args);
}

} // namespace

void _log_it(const char *func, int line, const char *tag, ryx_log_level level, const char *fmt, ...)
{
    if (level < s_ryx_log_level.load(std::memory_order_relaxed) || level > 15 || !tag)
        return;

    line_builder b;
    size_t color_len = s_ansi_seq_color_len[level].load(std::memory_order_relaxed);
    b.raw(s_ansi_seq_color[level], color_len);

    time_t now = time(nullptr);
    struct tm tm_now;
    char date[32];
    if (localtime_r(&now, &tm_now)) {
        /* The C locale's "%x-%X", spelt out: the same in every locale, and what
         * ryx_log_get_item() reads back. */
        size_t n = strftime(date, sizeof(date), "[%m/%d/%y-%H:%M:%S]", &tm_now);
        if (n > 0) {
            date[n] = '\0';
            b.literal(date);
        }
    }
    b.raw(s_level_tags[level], 7);
    b.raw("[", 1);
    b.literal(tag);
    b.raw("]", 1);
    if (func) {
        char num[16];
        b.raw("[", 1);
        b.literal(func);
        snprintf(num, sizeof(num), ":%d]", line);
        b.raw(num, strlen(num));
    }
    b.raw(" ", 1);
    if (fmt)
        b.raw(fmt, strlen(fmt));
    b.raw("\n", 1);
    b.buf[b.len] = '\0';
    if (b.full)
        s_cut_line(b);

    va_list args;
    va_start(args, fmt);
    try {
        s_print_it(color_len, b.buf, args);
    } catch (...) {
        /* Only the lock can throw here (std::system_error): the line is lost. */
    }
    va_end(args);
}

int ryx_log_set_external_output(int kind, void *)
{
    switch (kind) {
    case RYX_LOG_TO_NONE:
        s_print_callback = s_print_none;
        return 0;
    case RYX_LOG_TO_STDOUT:
        s_print_callback = s_print_stdout;
        return setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof(s_stdout_buf));
    case RYX_LOG_TO_STDERR:
        s_print_callback = s_print_stderr;
        return setvbuf(stderr, nullptr, _IOLBF, kStreamBuf);
    default:
        return 0;
    }
}

void ryx_log_level_set(ryx_log_level level)
{
    s_ryx_log_level = level;
}

ryx_log_level ryx_log_level_get(void)
{
    return s_ryx_log_level;
}

void ryx_set_log_tag_width(size_t width)
{
    /* Tags always print at their own length; the width is only checked. */
    if (width >= 100)
        fprintf(stderr, "Can't set width %zd", (ssize_t)width);
}

void ryx_set_appname(const char *name)
{
    RYX_C_BOUNDARY_VOID([&] {
        std::lock_guard<std::mutex> lock(s_log_mutex);
        strncpy(s_appname, name ? name : "", kAppNameMax);
        s_appname[kAppNameMax] = '\0';
    });
}

const char *ryx_get_appname(void)
{
    /* A copy per thread: a name set meanwhile by another thread never changes under the caller. */
    static thread_local char t_appname[kAppNameMax + 1];
    return RYX_C_BOUNDARY((const char *)"ryx", [&]() -> const char * {
        std::lock_guard<std::mutex> lock(s_log_mutex);
        memcpy(t_appname, s_appname, sizeof(t_appname));
        return t_appname[0] ? t_appname : "ryx";
    });
}

int ryx_common_init(const char *, const char *log_file_path)
{
    return RYX_C_BOUNDARY(-1, [&] {
        std::lock_guard<std::mutex> lock(s_log_mutex);
        return s_init_locked(log_file_path);
    });
}

int ryx_common_deinit(void)
{
    return RYX_C_BOUNDARY(-1, [&] {
        std::lock_guard<std::mutex> lock(s_log_mutex);
        if (!s_log_file)
            return 0;
        int ret = fclose(s_log_file);
        s_log_file = nullptr;
        return ret;
    });
}

namespace {

/* Time at the start of a log line, or -1 when the line does not begin with one. */
time_t s_line_time(const char *line)
{
    struct tm tm_line;
    memset(&tm_line, 0, sizeof(tm_line));
    if (!strptime(line, "[%m/%d/%Y-%H:%M:%S]", &tm_line))
        return -1;
    tm_line.tm_year += 2000; /* lines carry a two-digit year */
    tm_line.tm_isdst = -1;
    return mktime(&tm_line);
}

bool s_piece_is_partial(const char *piece)
{
    size_t n = strlen(piece);
    return n == 16383 && !strpbrk(piece, "\r\n");
}

} // namespace

char *ryx_log_get_item(time_t from, int count)
{
    return RYX_C_BOUNDARY((char *)nullptr, [&]() -> char * {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(s_log_mutex);
            path = s_log_file_path;
            if (s_log_file)
                fflush(s_log_file);
        }
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            return nullptr;

        static thread_local char piece[16384];
        std::string out;
        bool found = false;
        while (fgets(piece, sizeof(piece), f)) {
            time_t t = s_line_time(piece);
            if (t != (time_t)-1 && t >= from) {
                found = true;
                break;
            }
        }
        if (found) {
            int lines = 0;
            bool continued = false;
            do {
                out += piece;
                continued = s_piece_is_partial(piece);
                if (!continued)
                    lines++;
                if (count > 0 && lines >= count)
                    break;
            } while (fgets(piece, sizeof(piece), f));
        }
        fclose(f);
        if (!found || out.empty())
            return nullptr;
        out.pop_back();
        return strdup(out.c_str());
    });
}

void s_ryx_common_log_cleanner_interval(unsigned int max_mb)
{
    RYX_C_BOUNDARY_VOID([&] {
        enum { done, empty, no_size, reopen_failed } outcome = done;
        int err = 0;
        std::string path;
        {
            std::lock_guard<std::mutex> lock(s_log_mutex);
            if (!s_log_file)
                return;
            long size = ftell(s_log_file);
            if (size == 0) {
                outcome = empty;
            } else if (size < 0) {
                err = errno;
                outcome = no_size;
            } else if ((unsigned long)size / 1048576UL > max_mb) {
                path = s_log_file_path;
                if (s_switch_locked(path.c_str(), "w") != 0)
                    outcome = reopen_failed;
            }
        }
        /* Logged outside the lock: a line takes it again. */
        switch (outcome) {
        case empty:
            log_it(RYX_LOG_ERROR, "Log file is empty");
            break;
        case no_size:
            log_it(RYX_LOG_ERROR, "Can't tell log file size, error %d :\"%s\"", err, strerror(err));
            break;
        case reopen_failed:
            log_it(RYX_LOG_ERROR, "Can't reopen log file \"%s\"", path.c_str());
            break;
        case done:
            break;
        }
    });
}

uint8_t *ryx_serialize_multy(uint8_t *buffer, uint64_t total, ...)
{
    if (!total) {
        ryx_log_sanity_error();
        return nullptr;
    }
    uint8_t *out = buffer;
    if (!out) {
        if (total > (uint64_t)INT64_MAX || !(out = (uint8_t *)calloc(1, (size_t)total))) {
            ryx_log_alloc_error();
            return nullptr;
        }
    }
    uint64_t done = 0;
    va_list ap;
    va_start(ap, total);
    for (const void *src; (src = va_arg(ap, const void *)) != &doof;) {
        uint64_t size = va_arg(ap, uint64_t);
        if (!src || !size)
            continue;
        if (size > total - done)
            break;
        memcpy(out + done, src, (size_t)size);
        done += size;
    }
    va_end(ap);
    if (done != total) {
        log_it(RYX_LOG_ERROR, "Serialized data size mismatch");
        if (!buffer)
            free(out);
        return nullptr;
    }
    return out;
}

int ryx_deserialize_multy(const uint8_t *buffer, uint64_t total, ...)
{
    if (!buffer || !total) {
        ryx_log_sanity_error();
        return -1;
    }
    uint64_t offset = 0;
    int ret = 0;
    va_list ap;
    va_start(ap, total);
    for (void *dst; (dst = va_arg(ap, void *)) != &doof;) {
        uint64_t size = va_arg(ap, uint64_t);
        if (size > total - offset) {
            log_it(RYX_LOG_ERROR, "Objects sizes exeed total buffer size: %llu > %llu",
                   (unsigned long long)(offset + size), (unsigned long long)total);
            ret = -2;
            break;
        }
        if (dst && size)
            memcpy(dst, buffer + offset, (size_t)size);
        offset += size;
    }
    va_end(ap);
    if (ret == 0 && offset < total)
        log_it(RYX_LOG_WARNING, "Unprocessed %llu bytes after deserialization",
               (unsigned long long)(total - offset));
    return ret;
}

void ryx_delete_multy(int count, ...)
{
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; i++)
        free(va_arg(ap, void *));
    va_end(ap);
}
