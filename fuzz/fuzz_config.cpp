// Feeds arbitrary bytes to the configuration parser as the main file of a configuration,
// then runs every kind of lookup on what it read.
#include "fuzz_util.h"
#include "ryx_config.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    static char s_folder[] = "/tmp/ryx-fuzz-config-XXXXXX";
    static char s_path[sizeof(s_folder) + 16];
    // The initialiser runs once per process, and a failure is remembered, so every later run
    // returns at once. mkdtemp replaces the X's of s_folder in place, so s_path can only be built
    // after it.
    static const bool s_made = [] {
        if (!mkdtemp(s_folder))
            return false;
        snprintf(s_path, sizeof(s_path), "%s/fuzz.cfg", s_folder);
        // The file goes first, because rmdir removes only an empty folder.
        atexit([] {
            unlink(s_path);
            rmdir(s_folder);
        });
        return true;
    }();
    if (!s_made)
        return 0;
    const std::string path = s_path;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, so they are in the file before the parser opens it.
    fclose(f);
    if (ryx_config_init(s_folder) != 0)
        return 0;
    ryx_config *config = ryx_config_open("fuzz");
    if (config) {
        // Every item through every typed lookup.
        for (ryx_config_item *item = config->items; item; item = static_cast<ryx_config_item *>(item->hh.next)) {
            std::string name(item->name);
            // Splits at the first colon: "a:b:c" gives section "a" and key "b:c". Without a colon,
            // substr takes the whole name as the section and the key stays empty.
            const size_t colon = name.find(':');
            const std::string section = name.substr(0, colon);
            const std::string key = colon == std::string::npos ? std::string() : name.substr(colon + 1);
            ryx_config_get_item_bool_default(config, section.c_str(), key.c_str(), false);
            _ryx_config_get_item_int(config, section.c_str(), key.c_str(), 0);
            _ryx_config_get_item_uint(config, section.c_str(), key.c_str(), 0);
            ryx_config_get_item_str_default(config, section.c_str(), key.c_str(), "");
            ryx_config_get_item_double_default(config, section.c_str(), key.c_str(), 0.0);
            // This lookup's result is released here, while that of the plain string lookup above
            // is not.
            free(ryx_config_get_item_str_path_default(config, section.c_str(), key.c_str(), ""));
            size_t count = 0;
            ryx_config_get_array_str(config, section.c_str(), key.c_str(), &count);
            char **paths = ryx_config_get_item_str_path_array(config, section.c_str(), key.c_str(), &count);
            // count must still hold the length of the path array here; the address lookup below
            // reuses the variable.
            ryx_config_get_item_str_path_array_free(paths, count);
            uint64_t *addrs = nullptr;
            if (ryx_config_stream_addrs_parse(config, section.c_str(), key.c_str(), &addrs, &count) == 0)
                free(addrs);
        }
        ryx_config_close(config);
    }
    // Each run that got through ryx_config_init ends here, even if the open failed, so the next
    // input starts with its own init.
    ryx_config_deinit();
    return 0;
}
