/* Runtime configuration: "N.cfg" files of sections and typed keys, overlaid by the
 * "*.cfg" files of "N.cfg.d" in name order, with typed lookups that fall back to the
 * caller's default. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <uthash.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One key: "section:key" with every '-' turned into '_'. */
typedef struct ryx_config_item {
    char type; /* 'a' array of texts, 'b' bool, 'd' signed 64-bit, 's' text */
    char *name;
    union {
        bool val_bool;
        int64_t val_int;
        char *val_str;
        char **val_arr; /* NULL-ended text vector */
    } val;
    UT_hash_handle hh;
} ryx_config_item;

typedef struct ryx_config {
    char *path; /* the main file's path without ".cfg" */
    ryx_config_item *items;
} ryx_config;

/* The installed configuration (NULL: lookups give their defaults). */
extern ryx_config *g_config;

/* 0 and the folder remembered; -1 for an empty path, -2 when it is not a folder. */
int ryx_config_init(const char *configs_path);
const char *ryx_config_path(void);
/* Opens the configuration named `name` (or the path of its main file without ".cfg");
 * NULL when the main file cannot be read. */
ryx_config *ryx_config_open(const char *name);
void ryx_config_close(ryx_config *config);
/* Forgets the folder and closes g_config. */
void ryx_config_deinit(void);
void ryx_config_dump(ryx_config *config);

ryx_config_item *ryx_config_get_item(ryx_config *config, const char *section, const char *key);
/* The item's type character, or 0. */
char ryx_config_get_item_type(ryx_config *config, const char *section, const char *key);
bool ryx_config_get_item_bool_default(ryx_config *config, const char *section, const char *key, bool def);
int64_t _ryx_config_get_item_int(ryx_config *config, const char *section, const char *key, int64_t def);
uint64_t _ryx_config_get_item_uint(ryx_config *config, const char *section, const char *key, uint64_t def);
#define ryx_config_get_item_int64_default(c, s, k, d) _ryx_config_get_item_int((c), (s), (k), (d))
#define ryx_config_get_item_int32_default(c, s, k, d) ((int32_t)_ryx_config_get_item_int((c), (s), (k), (d)))
#define ryx_config_get_item_uint64_default(c, s, k, d) _ryx_config_get_item_uint((c), (s), (k), (d))
#define ryx_config_get_item_uint32_default(c, s, k, d) ((uint32_t)_ryx_config_get_item_uint((c), (s), (k), (d)))
#define ryx_config_get_item_uint16_default(c, s, k, d) ((uint16_t)_ryx_config_get_item_uint((c), (s), (k), (d)))
/* Borrowed text of the value: a string as is, a bool as "true"/"false", an integer in a
 * per-thread buffer (valid until the thread's next such call), an array's first element. */
const char *ryx_config_get_item_str_default(ryx_config *config, const char *section, const char *key,
                                            const char *def);
/* New text: the value made absolute against the main file's folder; a copy of def when missing. */
char *ryx_config_get_item_str_path_default(ryx_config *config, const char *section, const char *key,
                                           const char *def);
/* Borrowed vector of an array and its count; a single value of another type comes as a
 * per-thread one-element vector; NULL and 0 when missing. */
char **ryx_config_get_array_str(ryx_config *config, const char *section, const char *key, size_t *count);
/* New vector of new absolute paths (release with ryx_config_get_item_str_path_array_free);
 * NULL when count is missing or there is no element. */
char **ryx_config_get_item_str_path_array(ryx_config *config, const char *section, const char *key,
                                          size_t *count);
void ryx_config_get_item_str_path_array_free(char **paths, size_t count);
double ryx_config_get_item_double_default(ryx_config *config, const char *section, const char *key, double def);
/* Reads an array of stream addresses ("XXXX::XXXX::XXXX::XXXX" or "0x" and 16 hex digits)
 * into a new array of *count values. 0 (also for no element), -1 missing argument,
 * -2 out of memory, -3 an element in neither form. Nothing is allocated on failure. */
int ryx_config_stream_addrs_parse(ryx_config *config, const char *section, const char *key, uint64_t **addrs,
                                  size_t *count);

#ifdef __cplusplus
}

#include <atomic>
/* Set when opening while the installed configuration has "general" "debug-config" on;
 * read by lookups on any thread. */
extern std::atomic<bool> debug_config;
#endif
