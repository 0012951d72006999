/* ustar archive writer. The walk works on descriptors (openat, fstatat without
 * following links), so a link or a rename during the walk cannot lead it outside
 * the packed folder, and files are copied in blocks. */
#include "ryx_tar.h"
#include "ryx_file_utils.h"

#include "ryx_c_boundary.h"

#include "ryx_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#define LOG_TAG "ryx_tar"

namespace {

constexpr size_t k_block = 512;
constexpr size_t k_copy_chunk = 128 * k_block;
constexpr size_t k_name_len = 100;
constexpr size_t k_prefix_len = 155;
constexpr unsigned long long k_max_octal11 = 077777777777ULL; // what 11 octal digits hold

struct s_tar {
    int fd;
    dev_t out_dev;
    ino_t out_ino;
    std::vector<unsigned char> buf;
};

// Puts the entry name into the name field, or splits it at a "/" into the ustar
// prefix and name fields; false when it fits neither way.
bool s_set_name(unsigned char *header, const std::string &name)
{
    if (name.size() < k_name_len) {
        memcpy(header, name.data(), name.size());
        return true;
    }
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        size_t rest = name.size() - slash - 1;
        if (slash > k_prefix_len)
            break;
        if (slash == 0 || rest == 0 || rest > k_name_len)
            continue;
        memcpy(header, name.data() + slash + 1, rest);
        memcpy(header + 345, name.data(), slash);
        return true;
    }
    return false;
}

// Octal digits without leading zeros and a zero byte; the value fits 11 digits.
void s_put_octal(unsigned char *field, unsigned long long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + (value & 7));
        value >>= 3;
    } while (value && n < 11);
    for (int i = 0; i < n; i++)
        field[i] = static_cast<unsigned char>(digits[n - 1 - i]);
    field[n] = '\0';
}

// One header block: the name must fit (name field or prefix and name).
bool s_write_block(s_tar *tar, const std::string &name, char type, unsigned mode, unsigned long long size,
                   time_t mtime)
{
    unsigned char header[k_block] = {};
    if (!s_set_name(header, name))
        return false;
    snprintf(reinterpret_cast<char *>(header + 100), 8, "%07o", mode);
    s_put_octal(header + 124, size);
    s_put_octal(header + 136, mtime <= 0 ? 0 : (unsigned long long)mtime > k_max_octal11 ? k_max_octal11 : (unsigned long long)mtime);
    header[156] = static_cast<unsigned char>(type);
    memcpy(header + 257, "ustar", 6);
    memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    snprintf(reinterpret_cast<char *>(header + 148), 8, "%6o", sum); // the eighth byte stays a space
    return ryx_file_write_all(tar->fd, header, sizeof(header)) == 0;
}

// A POSIX pax extended header holding the name ("path" record) of the entry that
// follows, for names the ustar fields cannot hold; the record's length counts itself.
bool s_write_pax_path(s_tar *tar, const std::string &name, time_t mtime)
{
    const std::string body = " path=" + name + "\n";
    size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len)
        len = std::to_string(len).size() + body.size();
    std::string record = std::to_string(len) + body;
    const size_t size = record.size();
    record.resize((size + k_block - 1) / k_block * k_block, '\0');
    return s_write_block(tar, "././@PaxHeader", 'x', 0644, size, mtime)
        && ryx_file_write_all(tar->fd, record.data(), record.size()) == 0;
}

// The ustar name field of an entry whose whole name is in a pax header: the name cut to
// 99 bytes, for readers that know no pax.
std::string s_fallback_name(const std::string &name)
{
    size_t cut = k_name_len - 1;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        cut--;
    return name.substr(0, cut);
}

bool s_write_header(s_tar *tar, const std::string &name, bool is_dir, unsigned mode, unsigned long long size,
                    time_t mtime)
{
    if (size > k_max_octal11) {
        log_it(RYX_LOG_ERROR, "File \"%s\" is too large for a tar entry", name.c_str());
        return false;
    }
    const char type = is_dir ? '5' : '0';
    unsigned char probe[k_block] = {};
    if (s_set_name(probe, name))
        return s_write_block(tar, name, type, mode, size, mtime);
    return s_write_pax_path(tar, name, mtime) && s_write_block(tar, s_fallback_name(name), type, mode, size, mtime);
}

bool s_is_output(const s_tar *tar, const struct stat &st)
{
    return st.st_dev == tar->out_dev && st.st_ino == tar->out_ino;
}

// Copies exactly `size` bytes of the open file, padded to whole blocks. A file that
// shrank meanwhile is padded with zeros, so the archive stays readable, and fails.
bool s_copy_content(s_tar *tar, int in, unsigned long long size)
{
    bool ok = true;
    for (unsigned long long left = size; left;) {
        size_t want = left < k_copy_chunk ? size_t(left) : k_copy_chunk;
        const size_t got = ok ? ryx_file_read_full(in, tar->buf.data(), want) : 0;
        if (got < want) {
            ok = false;
            memset(tar->buf.data() + got, 0, want - got);
        }
        size_t padded = (want + k_block - 1) / k_block * k_block;
        memset(tar->buf.data() + want, 0, padded - want);
        if (ryx_file_write_all(tar->fd, tar->buf.data(), padded) != 0)
            return false;
        left -= want;
    }
    return ok;
}

// Closes a descriptor when its scope ends, also when an exception leaves it.
struct s_fd_holder {
    int fd;
    ~s_fd_holder()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Adds the open file `in` (closed here) under `name`.
bool s_add_file(s_tar *tar, int in, const std::string &name)
{
    s_fd_holder held{in};
    struct stat st;
    bool ok = in >= 0 && fstat(in, &st) == 0 && S_ISREG(st.st_mode)
        && s_write_header(tar, name, false, 0100644, (unsigned long long)st.st_size, st.st_mtime)
        && s_copy_content(tar, in, (unsigned long long)st.st_size);
    if (!ok)
        log_it(RYX_LOG_ERROR, "Failed to add file to tar");
    return ok;
}

bool s_add_dir(s_tar *tar, int fd, const std::string &name);

bool s_add_entry(s_tar *tar, int dirfd, const char *entry, const std::string &name)
{
    struct stat st;
    if (fstatat(dirfd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        log_it(RYX_LOG_ERROR, "Failed to add file to tar");
        return false;
    }
    if (s_is_output(tar, st))
        return true;
    if (S_ISDIR(st.st_mode))
        return s_add_dir(tar, openat(dirfd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), name);
    if (S_ISREG(st.st_mode))
        return s_add_file(tar, openat(dirfd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), name);
    log_it(RYX_LOG_WARNING, "Skipping \"%s\": not a regular file or folder", name.c_str());
    return true;
}

// Adds the open folder `fd` (closed here) under `name`, then everything in it.
bool s_add_dir(s_tar *tar, int fd, const std::string &name)
{
    s_fd_holder held{fd};
    struct stat st;
    // A folder carries its own mode bits, set-id and sticky bits included, as GNU tar
    // writes them: a shared sticky folder must not come back world-writable without them.
    if (fd < 0 || fstat(fd, &st) != 0 || !s_write_header(tar, name + "/", true, unsigned(st.st_mode & 07777), 0, st.st_mtime)) {
        log_it(RYX_LOG_ERROR, "Failed to add directory to tar");
        return false;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        log_it(RYX_LOG_ERROR, "Failed to open input directory");
        return false;
    }
    held.fd = -1; // the stream owns it now
    std::unique_ptr<DIR, int (*)(DIR *)> dir_held(dir, closedir);
    bool ok = true;
    while (ok) {
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (!entry) {
            ok = errno == 0;
            if (!ok)
                log_it(RYX_LOG_ERROR, "Failed to open input directory");
            break;
        }
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
            ok = s_add_entry(tar, dirfd(dir), entry->d_name, name + "/" + entry->d_name);
    }
    return ok;
}

// The source's last path component names it in the archive; "." and ".." are
// resolved to the folder they stand for.
std::string s_entry_name(const char *source)
{
    std::string path(source);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (base.empty() || base == "." || base == "..") {
        std::unique_ptr<char, void (*)(void *)> real(realpath(source, NULL), free);
        base = real ? s_entry_name(real.get()) : std::string();
        if (base == "/")
            base.clear();
    }
    return base;
}

} // namespace

extern "C" int ryx_tar_directory(const char *source, const char *output)
{
    return RYX_C_BOUNDARY(0, [&] {
        if (!source || !output) {
            ryx_log_sanity_error();
            return 0;
        }
        s_tar tar{-1, 0, 0, std::vector<unsigned char>(k_copy_chunk)};
        struct stat st;
        tar.fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (tar.fd < 0 || fstat(tar.fd, &st) != 0) {
            if (tar.fd >= 0)
                close(tar.fd);
            log_it(RYX_LOG_ERROR, "Failed to open output file");
            return 0;
        }
        s_fd_holder out_held{tar.fd};
        tar.out_dev = st.st_dev;
        tar.out_ino = st.st_ino;

        bool ok;
        std::string name = s_entry_name(source);
        if (name.empty() || stat(source, &st) != 0) {
            log_it(RYX_LOG_ERROR, "Failed to open input directory");
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            ok = s_add_dir(&tar, open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC), name);
        } else if (S_ISREG(st.st_mode)) {
            ok = s_add_file(&tar, open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC), name);
        } else {
            log_it(RYX_LOG_ERROR, "Failed to add file to tar");
            ok = false;
        }

        static const unsigned char end_blocks[2 * k_block] = {};
        ok = ryx_file_write_all(tar.fd, end_blocks, sizeof(end_blocks)) == 0 && ok;
        out_held.fd = -1;
        ok = close(tar.fd) == 0 && ok;
        return ok ? 1 : 0;
    });
}
