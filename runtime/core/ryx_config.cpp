/* Runtime configuration files: parsing, the ".cfg.d" overlay and typed lookups. */
#include "ryx_config.h"

#include "ryx_c_boundary.h"
#include "ryx_common.h"
#include "ryx_common_utils.h"
#include "ryx_file_utils.h"
#include "ryx_strfuncs.h"

#include <dirent.h>
#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

// Reads files of sections and "key=value" lines into a hash of typed items and answers typed
// lookups from it. Opening a configuration loads the main file, then the ".cfg" files of its ".d"
// folder in name order into the same hash, so a later file can replace or delete what an earlier
// one set. A value gets its type while it is parsed; the typed getters check it and fall back to
// the caller's default. ryx_config_init() has to set the folder before ryx_config_open() can
// succeed. Items own their names and values, so texts and arrays taken from them last until the
// item is replaced, deleted or closed.
#define LOG_TAG "ryx_config"

ryx_config *g_config = NULL;
// Refreshed by ryx_config_open() once the main file is read. It turns on the dump after loading
// and the log line for items that are not found.
std::atomic<bool> debug_config{false};

namespace {

// Heap copy owned here; NULL before ryx_config_init() and after ryx_config_deinit().
char *s_configs_path = NULL;

constexpr size_t k_max_path = 1024;
constexpr size_t k_max_overlay_base = 1020; // room for ".d" and a separator within the limit

// Parser and lookups both build names here, so "-" and "_" are the same in sections and keys:
// "general" with "debug-config" gives "general:debug_config".
std::string s_item_name(const char *section, const char *key)
{
    std::string name = std::string(section) + ":" + key;
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
}

// Releases the value an item (or a value not yet stored) holds.
void s_value_release(ryx_config_item *item)
{
    // Bools and numbers own no memory, so other types need no release.
    if (item->type == 's')
        free(item->val.val_str);
    else if (item->type == 'a')
        ryx_strfreev(item->val.val_arr);
}

void s_item_free(ryx_config_item *item)
{
    s_value_release(item);
    free(item->name);
    free(item);
}

void s_item_dump(const ryx_config_item *item)
{
    switch (item->type) {
    case 'a':
        log_it(RYX_LOG_DEBUG, " Array param: %s = ", item->name);
        for (char **e = item->val.val_arr; e && *e; e++)
            log_it(RYX_LOG_DEBUG, " %s", *e);
        break;
    case 'b':
        log_it(RYX_LOG_DEBUG, " Bool param: %s = %d", item->name, item->val.val_bool);
        break;
    case 'd':
        log_it(RYX_LOG_DEBUG, " Int param: %s = %llu", item->name, (unsigned long long)item->val.val_int);
        break;
    case 's':
        log_it(RYX_LOG_DEBUG, " String param: %s = %s", item->name, item->val.val_str);
        break;
    }
}

ryx_config_item *s_find(ryx_config *config, const std::string &name)
{
    ryx_config_item *item = NULL;
    // The key length is passed along, so it must match the length given when the item was added.
    HASH_FIND(hh, config->items, name.data(), name.size(), item);
    return item;
}

// Stores a new value under the name (the item takes it over); an existing name keeps
// its place and is reported with its old and new value.
void s_store(ryx_config *config, const std::string &name, ryx_config_item value)
{
    ryx_config_item *item = s_find(config, name);
    if (item) {
        log_it(RYX_LOG_WARNING, "Config item %s from %s.cfg already exist and will be replace", name.c_str(),
               config->path);
        s_item_dump(item);
        // The old value is dumped before it is released; a pointer a caller still holds to the old
        // text or array dangles from here on.
        s_value_release(item);
        item->type = value.type;
        item->val = value.val;
        s_item_dump(item);
        return;
    }
    item = static_cast<ryx_config_item *>(calloc(1, sizeof(*item)));
    if (!item || !(item->name = ryx_strdup(name.c_str()))) {
        free(item);
        ryx_log_alloc_error();
        // The value was handed over, so it has to be released here even though nothing was stored.
        s_value_release(&value);
        return;
    }
    item->type = value.type;
    item->val = value.val;
    // The hash keeps a pointer to item->name instead of a copy, so the name must stay unchanged as
    // long as the item is in the hash.
    HASH_ADD_KEYPTR(hh, config->items, item->name, name.size(), item);
}

void s_delete(ryx_config *config, const std::string &name)
{
    ryx_config_item *item = s_find(config, name);
    if (!item)
        return;
    // Unlinked before it is freed, because the hash still reads the item and its name while
    // removing it.
    HASH_DEL(config->items, item);
    s_item_free(item);
}

// Adds the non-empty ","-separated elements of text to the array being read.
void s_array_add(std::vector<std::string> &elements, const std::string &text)
{
    // "a,,b," gives "a" and "b": the empty pieces between and after the commas are skipped.
    // Running up to start == size lets the last piece go through the same path.
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            elements.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// Takes a completed array: a new vector, or a deletion when it holds no element.
void s_array_store(ryx_config *config, const std::string &name, const std::vector<std::string> &elements)
{
    // "key=[]" therefore removes a value set earlier, just as "key=" does.
    if (elements.empty()) {
        s_delete(config, name);
        return;
    }
    // One slot more than the elements keeps the vector NULL-terminated. As calloc() clears it, a
    // half-filled vector is terminated too and can be released by ryx_strfreev().
    char **vector = static_cast<char **>(calloc(elements.size() + 1, sizeof(char *)));
    for (size_t i = 0; vector && i < elements.size(); i++) {
        if (!(vector[i] = ryx_strdup(elements[i].c_str()))) {
            ryx_strfreev(vector);
            vector = NULL;
        }
    }
    if (!vector) {
        ryx_log_alloc_error();
        return;
    }
    ryx_config_item value{};
    value.type = 'a';
    value.val.val_arr = vector;
    s_store(config, name, value);
}

// A value on its own line: bool, a whole decimal 64-bit number, or text.
void s_scalar_store(ryx_config *config, const std::string &name, const std::string &text)
{
    ryx_config_item value{};
    // The case does not matter, so "TRUE" is a bool as well.
    if (!strcasecmp(text.c_str(), "true") || !strcasecmp(text.c_str(), "false")) {
        value.type = 'b';
        value.val.val_bool = !strcasecmp(text.c_str(), "true");
        s_store(config, name, value);
        return;
    }
    char *end = NULL;
    errno = 0;
    long long number = strtoll(text.c_str(), &end, 10);
    // The whole text has to be a number that fits. "42" becomes a number, while "0x10", "1.5" and
    // "9223372036854775808" stay text: the first two leave characters unread, the last one sets
    // errno.
    if (errno == 0 && end != text.c_str() && *end == '\0') {
        value.type = 'd';
        value.val.val_int = number;
    } else {
        value.type = 's';
        if (!(value.val.val_str = ryx_strdup(text.c_str()))) {
            ryx_log_alloc_error();
            return;
        }
    }
    s_store(config, name, value);
}

// Comments and line ends dropped, every white-space character removed.
std::string s_clean_line(const char *line)
{
    std::string out;
    for (const char *p = line; *p && *p != '#' && *p != '\r' && *p != '\n'; p++)
        if (!isspace(static_cast<unsigned char>(*p)))
            out += *p;
    return out;
}

bool s_ends_with(const std::string &text, const char *tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && !text.compare(text.size() - n, n, tail);
}

// State of one file being read.
struct s_parser {
    ryx_config *config = NULL;
    const char *file = NULL;
    std::string section;
    bool has_section = false;
    bool array_open = false;
    std::string array_name;
    std::vector<std::string> array;
};

// Starts or continues an array with the text after "[" (or a whole continuation line).
void s_array_text(s_parser &p, std::string text)
{
    // The "]" counts only as the last character of the line. With "key=[a,b" followed by "c]" the
    // array stays open after the first line and is stored as a, b, c after the second. A line end
    // also separates elements, with or without a comma.
    bool complete = s_ends_with(text, "]");
    if (complete)
        text.pop_back();
    s_array_add(p.array, text);
    p.array_open = !complete;
    if (complete) {
        s_array_store(p.config, p.array_name, p.array);
        p.array.clear();
    }
}

void s_parse_line(s_parser &p, const std::string &line, uint16_t line_no)
{
    if (line.empty())
        return;
    // Tested before the section pattern, so a continuation line such as "[x]" is taken as array
    // text and does not start a section.
    if (p.array_open) {
        s_array_text(p, line);
        return;
    }
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        p.section = line.substr(1, line.size() - 2);
        p.has_section = true;
        return;
    }
    if (!p.has_section) {
        log_it(RYX_LOG_WARNING, "Config \"%s\": line %d belongs to unknown section. Dump it", p.file, line_no);
        return;
    }
    // Leading "=" signs are skipped and the next one separates key and value; a line made of "="
    // alone has no key and is refused.
    size_t start = line.find_first_not_of('=');
    size_t eq = start == std::string::npos ? std::string::npos : line.find('=', start);
    if (start == std::string::npos || eq == start) {
        log_it(RYX_LOG_WARNING, "Config \"%s\": unknown pattern on line %d, dump it", p.file, line_no);
        return;
    }
    std::string key = line.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    std::string name = s_item_name(p.section.c_str(), key.c_str());
    // A key with nothing after "=", or with no "=" at all, deletes the item, which lets an overlay
    // file withdraw a setting of the main file.
    if (value.empty()) {
        s_delete(p.config, name);
    } else if (value.front() == '[') {
        // The name is kept in the parser because the array may be completed several lines later.
        p.array_name = name;
        p.array.clear();
        s_array_text(p, value.substr(1));
    } else {
        s_scalar_store(p.config, name, value);
    }
}

// Reads one file into the configuration; -1 when it cannot be opened.
int s_load_file(ryx_config *config, const char *file)
{
    FILE *f = fopen(file, "r");
    if (!f) {
        log_it(RYX_LOG_ERROR, "Can't open config file \"%s\", error %d", file, errno);
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> f_held(f, fclose);
    log_it(RYX_LOG_DEBUG, "Opened config %s", file);
    s_parser p;
    p.config = config;
    p.file = file;
    char *line = NULL;
    // Holds the address of the variable, not its value, since getline() may move the buffer while
    // it grows.
    std::unique_ptr<char *, void (*)(char **)> line_held(&line, [](char **l) { free(*l); });
    size_t room = 0;
    uint16_t line_no = 0;
    for (ssize_t len; (len = getline(&line, &room, f)) >= 0; line_no++) {
        // A NUL byte would end the line's text early and let the rest of the line be
        // read as something else: such a line is refused whole.
        if (memchr(line, '\0', size_t(len))) {
            log_it(RYX_LOG_WARNING, "Config \"%s\": line %d holds a NUL byte, dump it", file, line_no);
            continue;
        }
        size_t text_len = strcspn(line, "\r\n");
        // The length leads to a warning and nothing else: the line is still parsed in full.
        if (text_len > 1023)
            log_it(RYX_LOG_WARNING, "Config \"%s\": line %d is too long, preserving the tail ...", file, line_no);
        s_parse_line(p, s_clean_line(line), line_no);
    }
    // getline() ends with -1 both at the end and on a failure: tell them apart.
    const int read_error = ferror(f) ? (errno ? errno : EIO) : 0;
    // Items read before the failure stay in the configuration; the caller decides whether to
    // discard it.
    if (read_error) {
        log_it(RYX_LOG_ERROR, "Can't read config file \"%s\", error %d", file, read_error);
        return -1;
    }
    // An earlier value under the same name is left as it was.
    if (p.array_open)
        log_it(RYX_LOG_WARNING, "Config \"%s\": array %s is not closed, dropped", file, p.array_name.c_str());
    return 0;
}

void s_load_overlay(ryx_config *config, const std::string &folder)
{
    struct dirent **entries = NULL;
    // The sorted order decides which file wins: "20.cfg" is read after "10.cfg" and overrides it.
    int n = scandir(folder.c_str(), &entries, NULL, alphasort);
    if (n < 0) {
        log_it(RYX_LOG_DEBUG, "Cannot open directory %s", folder.c_str());
        return;
    }
    // Released also when an exception leaves the loop.
    auto release = [n](struct dirent **list) {
        for (int i = 0; i < n; i++)
            free(list[i]);
        free(list);
    };
    std::unique_ptr<struct dirent *, decltype(release)> held(entries, release);
    // The result of each file is not checked, so an overlay file that cannot be read is logged and
    // the others still load.
    for (int i = 0; i < n; i++)
        if (s_ends_with(entries[i]->d_name, ".cfg"))
            s_load_file(config, (folder + "/" + entries[i]->d_name).c_str());
}

// Text form of a value as the string lookup gives it; NULL for an array without elements.
const char *s_item_text(const ryx_config_item *item)
{
    // One buffer per thread: the text of a number is valid until the same thread asks for another
    // number as text. Other texts point into the item or are constants.
    thread_local ryx_decimal_text s_number;
    switch (item->type) {
    case 's':
        return item->val.val_str;
    case 'b':
        return item->val.val_bool ? "true" : "false";
    case 'd':
        s_number = ryx_itoa_(item->val.val_int);
        return s_number.s;
    case 'a':
        return item->val.val_arr ? item->val.val_arr[0] : NULL;
    }
    return NULL;
}

// The path made absolute against the folder of the configuration's main file.
char *s_absolute_path(ryx_config *config, const char *path)
{
    if (ryx_path_is_absolute(path))
        return ryx_strdup(path);
    // config->path is the main file without ".cfg", so its folder is that of the main file, for
    // items from the ".d" folder as well. With "/srv/app/main" the path "db/a" becomes
    // "/srv/app/db/a".
    char *folder = ryx_path_get_dirname(config->path);
    char *absolute = folder ? ryx_canonicalize_path(path, folder) : NULL;
    free(folder);
    return absolute;
}

// strtod in the C locale: "1.5" stays 1.5 whatever LC_NUMERIC the program chose.
double s_text_to_double(const char *text)
{
    // Created once, on first use, and kept for the life of the process.
    static const locale_t s_c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return s_c_locale ? strtod_l(text, NULL, s_c_locale) : strtod(text, NULL);
}

} // namespace

extern "C" int ryx_config_init(const char *configs_path)
{
    if (!configs_path || !*configs_path) {
        log_it(RYX_LOG_ERROR, "Empty path!");
        return -1;
    }
    if (!ryx_dir_test(configs_path)) {
        log_it(RYX_LOG_ERROR, "Invalid path %s!", configs_path);
        return -2;
    }
    // Copied before the old path is released: a failed copy keeps the previous folder, and the
    // pointer from ryx_config_path() may itself be passed in.
    char *copy = ryx_strdup(configs_path);
    if (!copy) {
        ryx_log_alloc_error();
        return -1;
    }
    free(s_configs_path);
    s_configs_path = copy;
    return 0;
}

extern "C" const char *ryx_config_path(void)
{
    // Still owned here; the next successful ryx_config_init() or ryx_config_deinit() frees it.
    return s_configs_path;
}

extern "C" ryx_config *ryx_config_open(const char *name)
{
    return RYX_C_BOUNDARY((ryx_config *)NULL, [&]() -> ryx_config * {
        if (!name || !*name) {
            log_it(RYX_LOG_ERROR, "Empty config name!");
            return NULL;
        }
        log_it(RYX_LOG_DEBUG, "Looking for config name %s...", name);
        if (!s_configs_path) {
            log_it(RYX_LOG_ERROR, "Config folder is not set, call ryx_config_init() first");
            return NULL;
        }
        // A name that already starts with the folder's parent (the folder less its last
        // four characters, as in "<prefix>/etc") is taken as the main file's path.
        size_t prefix = strlen(s_configs_path);
        // With the folder "/srv/app/etc" the compared part is "/srv/app", so "/srv/app/etc/net"
        // opens "/srv/app/etc/net.cfg" and "net" opens the same file. A folder of four characters
        // or fewer leaves no prefix, and the name is then joined to the folder.
        prefix = prefix > 4 ? prefix - 4 : 0;
        std::string main_path = prefix && !strncmp(name, s_configs_path, prefix)
            ? std::string(name) + ".cfg"
            : std::string(s_configs_path) + "/" + name + ".cfg";
        if (main_path.size() >= k_max_path) {
            log_it(RYX_LOG_ERROR, "Too long config name!");
            return NULL;
        }
        // ryx_config_close() as the deleter cleans up each early return below, whether or not the
        // path or items exist yet.
        std::unique_ptr<ryx_config, void (*)(ryx_config *)> held(
            static_cast<ryx_config *>(calloc(1, sizeof(ryx_config))), ryx_config_close);
        ryx_config *config = held.get();
        // Stored without the four characters of ".cfg".
        if (!config || !(config->path = ryx_strdup(main_path.substr(0, main_path.size() - 4).c_str()))) {
            ryx_log_alloc_error();
            return NULL;
        }
        // Without a readable main file there is no configuration, unlike the overlay, which is
        // optional.
        if (s_load_file(config, main_path.c_str()) != 0)
            return NULL;
        // The switch comes from g_config, not from the configuration being opened; while g_config
        // is NULL it is off.
        debug_config = g_config && ryx_config_get_item_bool_default(g_config, "general", "debug-config", false);
        if (main_path.size() <= k_max_overlay_base)
            s_load_overlay(config, main_path + ".d");
        if (debug_config)
            ryx_config_dump(config);
        // Ownership passes to the caller, who ends it with ryx_config_close().
        return held.release();
    });
}

extern "C" void ryx_config_close(ryx_config *config)
{
    if (!config)
        return;
    ryx_config_item *item, *tmp;
    // The macro fetches the next item into tmp beforehand, so the current one can be freed inside
    // the loop.
    HASH_ITER(hh, config->items, item, tmp)
    {
        HASH_DEL(config->items, item);
        s_item_free(item);
    }
    free(config->path);
    free(config);
}

extern "C" void ryx_config_deinit(void)
{
    free(s_configs_path);
    s_configs_path = NULL;
    // Closes g_config too, so its owner must not close it again, and items or texts taken from it
    // are gone afterwards.
    ryx_config_close(g_config);
    g_config = NULL;
}

extern "C" void ryx_config_dump(ryx_config *config)
{
    if (!config)
        return;
    log_it(RYX_LOG_DEBUG, " Config %s", config->path);
    // Follows the hash's own list, which runs in the order the items were added.
    for (ryx_config_item *item = config->items; item; item = static_cast<ryx_config_item *>(item->hh.next))
        s_item_dump(item);
}

// The item still belongs to the configuration and must not be freed. NULL arguments give NULL, so
// the getters built on this call treat them like a missing item.
extern "C" ryx_config_item *ryx_config_get_item(ryx_config *config, const char *section, const char *key)
{
    if (!config || !section || !key)
        return NULL;
    return RYX_C_BOUNDARY((ryx_config_item *)NULL, [&] {
        std::string name = s_item_name(section, key);
        ryx_config_item *item = s_find(config, name);
        if (!item && debug_config)
            log_it(RYX_LOG_DEBUG, "Not found param \"%s\"", name.c_str());
        return item;
    });
}

extern "C" char ryx_config_get_item_type(ryx_config *config, const char *section, const char *key)
{
    ryx_config_item *item = ryx_config_get_item(config, section, key);
    // The codes are 's' text, 'b' bool, 'd' number and 'a' array; a zero byte means there is no
    // such item.
    return item ? item->type : '\0';
}

extern "C" bool ryx_config_get_item_bool_default(ryx_config *config, const char *section, const char *key, bool def)
{
    ryx_config_item *item = ryx_config_get_item(config, section, key);
    if (!item)
        return def;
    // Types are not converted: a value of 1 was stored as a number, so it is logged as an error
    // and def is returned.
    if (item->type != 'b') {
        log_it(RYX_LOG_ERROR, "Parameter \"%s\" '%c' is not bool", item->name, item->type);
        return def;
    }
    return item->val.val_bool;
}

extern "C" int64_t _ryx_config_get_item_int(ryx_config *config, const char *section, const char *key, int64_t def)
{
    ryx_config_item *item = ryx_config_get_item(config, section, key);
    if (!item)
        return def;
    if (item->type != 'd') {
        log_it(RYX_LOG_ERROR, "Parameter \"%s\" '%c' is not signed integer", item->name, item->type);
        return def;
    }
    return item->val.val_int;
}

extern "C" uint64_t _ryx_config_get_item_uint(ryx_config *config, const char *section, const char *key, uint64_t def)
{
    if (!config) {
        ryx_log_sanity_error();
        return def;
    }
    ryx_config_item *item = ryx_config_get_item(config, section, key);
    if (!item)
        return def;
    if (item->type != 'd') {
        log_it(RYX_LOG_ERROR, "Parameter \"%s\" '%c' is not unsigned integer", item->name, item->type);
        return def;
    }
    // Values are stored signed, so -1 would come back as a huge number if it were cast. The
    // largest possible result is 9223372036854775807, as longer numbers were stored as text.
    if (item->val.val_int < 0) {
        log_it(RYX_LOG_WARNING, "Unsigned parameter \"%s\" requested, but the value is negative: %llu", item->name,
               (unsigned long long)item->val.val_int);
        return def;
    }
    return uint64_t(item->val.val_int);
}

extern "C" const char *ryx_config_get_item_str_default(ryx_config *config, const char *section, const char *key,
                                                       const char *def)
{
    ryx_config_item *item = ryx_config_get_item(config, section, key);
    if (!item)
        return def;
    // Numbers and bools are given as text too, and an array gives its first element.
    const char *text = s_item_text(item);
    if (!text) {
        log_it(RYX_LOG_ERROR, "Parameter \"%s\" '%c' is not string", item->name, item->type);
        return def;
    }
    return text;
}

extern "C" char *ryx_config_get_item_str_path_default(ryx_config *config, const char *section, const char *key,
                                                      const char *def)
{
    // NULL stands in for def here so that a missing item can be told from a present one. Only a
    // configured path is made absolute; def is copied unchanged. The result is a new text for the
    // caller to free.
    const char *text = ryx_config_get_item_str_default(config, section, key, NULL);
    return text ? s_absolute_path(config, text) : ryx_strdup(def);
}

extern "C" char **ryx_config_get_array_str(ryx_config *config, const char *section, const char *key,
                                           size_t *count)
{
    // Lets a plain value pass as an array of one, as with "key=a" instead of "key=[a]". It is
    // overwritten by the thread's next such call. Neither this vector nor the item's own array may
    // be freed by the caller.
    thread_local char *s_single[2];
    if (count)
        *count = 0;
    ryx_config_item *item = ryx_config_get_item(config, section, key);
    if (!item)
        return NULL;
    if (item->type == 'a') {
        if (count)
            *count = ryx_str_countv(item->val.val_arr);
        return item->val.val_arr;
    }
    log_it(RYX_LOG_WARNING, "Parameter \"%s\" '%c' is not array", item->name, item->type);
    s_single[0] = const_cast<char *>(s_item_text(item));
    s_single[1] = NULL;
    if (count)
        *count = 1;
    return s_single;
}

extern "C" char **ryx_config_get_item_str_path_array(ryx_config *config, const char *section, const char *key,
                                                     size_t *count)
{
    if (!count)
        return NULL;
    char **values = ryx_config_get_array_str(config, section, key, count);
    if (!values || !*count)
        return NULL;
    // The extra slot keeps the result NULL-terminated. Vector and paths are new memory, to be
    // released with ryx_config_get_item_str_path_array_free().
    char **paths = static_cast<char **>(calloc(*count + 1, sizeof(char *)));
    for (size_t i = 0; paths && i < *count; i++) {
        if (!(paths[i] = s_absolute_path(config, values[i]))) {
            // Only the first i paths were made, so only those are freed; the caller gets the
            // complete list or none.
            ryx_config_get_item_str_path_array_free(paths, i);
            paths = NULL;
        }
    }
    if (!paths) {
        ryx_log_alloc_error();
        *count = 0;
    }
    return paths;
}

extern "C" void ryx_config_get_item_str_path_array_free(char **paths, size_t count)
{
    if (!paths)
        return;
    // The count must be the one returned with the list, since the loop does not look for the
    // terminating NULL.
    for (size_t i = 0; i < count; i++)
        free(paths[i]);
    free(paths);
}

extern "C" double ryx_config_get_item_double_default(ryx_config *config, const char *section, const char *key,
                                                     double def)
{
    ryx_config_item *item = ryx_config_get_item(config, section, key);
    if (!item)
        return def;
    // Whole numbers were stored as 'd' and fractions such as "1.5" as text, so both types are
    // accepted. Text that does not start with a number gives 0, not def.
    if (item->type == 'd')
        return double(item->val.val_int);
    if (item->type == 's')
        return s_text_to_double(item->val.val_str);
    log_it(RYX_LOG_ERROR, "Parameter \"%s\" '%c' can't be represented as double", item->name, item->type);
    return def;
}

extern "C" int ryx_config_stream_addrs_parse(ryx_config *config, const char *section, const char *key,
                                             uint64_t **addrs, size_t *count)
{
    if (!config || !section || !key || !addrs || !count) {
        ryx_log_sanity_error();
        return -1;
    }
    size_t n = 0;
    char **values = ryx_config_get_array_str(config, section, key, &n);
    *addrs = NULL;
    *count = 0;
    // A missing item is no error: the result is 0 with *addrs NULL and *count 0.
    if (!n)
        return 0;
    log_it(RYX_LOG_DEBUG, "Start parse stream addrs in cofnig %s section %s", section, key);
    uint64_t *out = static_cast<uint64_t *>(calloc(n, sizeof(uint64_t)));
    if (!out) {
        ryx_log_alloc_error();
        return -2;
    }
    for (size_t i = 0; i < n; i++) {
        const char *text = values[i] ? values[i] : "";
        uint16_t g[4];
        unsigned long long whole;
        // %n stores how many characters were read, and the test for the terminator at that place
        // refuses trailing text. It is looked at only after all conversions succeeded, so -1 is
        // not used as an index.
        int used = -1;
        if (sscanf(text, "%04hX::%04hX::%04hX::%04hX%n", &g[0], &g[1], &g[2], &g[3], &used) == 4
            && text[used] == '\0') {
            // "0001::0002::0003::0004" gives 0x0001000200030004. The other accepted form is "0x"
            // with up to 16 hex digits.
            out[i] = uint64_t(g[0]) << 48 | uint64_t(g[1]) << 32 | uint64_t(g[2]) << 16 | g[3];
        } else if (used = -1, sscanf(text, "0x%016llx%n", &whole, &used) == 1 && text[used] == '\0') {
            out[i] = whole;
        } else {
            log_it(RYX_LOG_ERROR, "Incorrect format of %s address \"%s\", fix net config and restart node", key, text);
            // One malformed address rejects the whole list, and the outputs keep the NULL and 0
            // set above. On success the caller owns the array and frees it.
            free(out);
            return -3;
        }
        log_it(RYX_LOG_DEBUG, "Stream addr %s parsed successfully", ryx_stream_node_addr_to_str_static_(out[i]).s);
    }
    *addrs = out;
    *count = n;
    return 0;
}
