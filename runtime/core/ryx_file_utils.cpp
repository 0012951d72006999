/* Files, folders and path texts. */
#include "ryx_file_utils.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"
#include "ryx_strfuncs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Tests, creates, lists and removes folders, moves whole buffers through file descriptors, and
// builds or takes apart path texts. The path builders gather their elements as borrowed views, run
// them through one joiner and copy the result out, while recursive removal works on open folder
// descriptors rather than on path texts. Returned char * texts are new and belong to the caller;
// const char * results point into the caller's own path. The only state kept between calls is the
// atomic buffer length that the current-folder lookup remembers.
#define LOG_TAG "file_utils"

namespace {

constexpr size_t k_filename_max = 1024;

// New copy of a piece of text; NULL (logged) when memory runs out.
char *s_dup(std::string_view text)
{
    // The view need not end in a NUL, so it goes through a std::string first; a NUL inside the
    // text would cut the copy short.
    return ryx_strdup(std::string(text).c_str());
}

// With flags 0 a link to a folder counts as a folder; with AT_SYMLINK_NOFOLLOW the link itself is
// judged and does not. A failed stat also gives false.
bool s_is_dir_at(int dirfd, const char *name, int flags)
{
    struct stat st;
    return fstatat(dirfd, name, &st, flags) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder unless one is there (also when another process made it meanwhile).
bool s_mkdir_one(const std::string &path, mode_t mode)
{
    if (s_is_dir_at(AT_FDCWD, path.c_str(), 0))
        return true;
    return mkdir(path.c_str(), mode) == 0 || s_is_dir_at(AT_FDCWD, path.c_str(), 0);
}

// Removes everything inside the open folder `fd` (closed here); links are unlinked, and
// subfolders are opened relative to their parent without following links, so nothing
// outside the folder is reached even when entries change meanwhile. 0 or -1.
int s_rm_contents(int fd)
{
    // On success the stream owns fd and closedir releases it; only when fdopendir fails must fd be
    // closed by hand.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    // One failure makes the result -1 for good, but the loop goes on and removes whatever else it
    // can.
    int rc = 0;
    for (struct dirent *entry; (entry = readdir(dir));) {
        const char *name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        if (s_is_dir_at(dirfd(dir), name, AT_SYMLINK_NOFOLLOW)) {
            // The entry may have been swapped for a link since the check above; O_NOFOLLOW with
            // O_DIRECTORY then makes the open fail instead of leaving the tree.
            int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || s_rm_contents(sub) != 0)
                rc = -1;
            // Tried even when emptying failed, since a folder that could not be opened may still
            // be empty; rc stays -1 in that case.
            if (unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0)
                rc = -1;
        } else if (unlinkat(dirfd(dir), name, 0) != 0) {
            rc = -1;
        }
    }
    closedir(dir);
    return rc;
}

bool s_ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Joins the elements: one separator between neighbours, leading separators of the
// first and trailing ones of the last element kept.
std::string s_join_path(std::string_view sep, const std::vector<std::string_view> &elements)
{
    // Empty elements are dropped first, so "first" and "last" below mean the first and last that
    // have text.
    std::vector<std::string_view> parts;
    for (std::string_view e : elements)
        if (!e.empty())
            parts.push_back(e);
    if (parts.size() == 1)
        return std::string(parts[0]);
    std::string out;
    for (size_t k = 0; k < parts.size(); k++) {
        std::string_view e = parts[k];
        bool last = k + 1 == parts.size();
        size_t lead = 0, end = e.size();
        // An empty separator would match forever, hence the test for it in both loops.
        while (!sep.empty() && e.substr(lead, sep.size()) == sep)
            lead += sep.size();
        // The bound on lead keeps the two scans from claiming the same separator. With "/" as
        // separator, "/a/" and "/b/" give lead 1 and end 2 each: "/" and "a" are added, then "/",
        // "b" and the kept last "/", making "/a/b/".
        while (!sep.empty() && end >= lead + sep.size() && e.substr(end - sep.size(), sep.size()) == sep)
            end -= sep.size();
        if (k == 0)
            out.append(e.substr(0, lead));
        if (lead == e.size()) { // separators only
            // Such an element adds text only at the end, and only if no separator is there yet:
            // "a" and "/" give "a/".
            if (last && !s_ends_with(out, sep))
                out.append(e);
            continue;
        }
        // An empty separator counts as already present, so elements are then simply run together.
        if (!out.empty() && !s_ends_with(out, sep))
            out.append(sep);
        out.append(e.substr(lead, end - lead));
        if (last)
            out.append(e.substr(end));
    }
    return out;
}

// The argument list must end with NULL; a NULL first element gives an empty text. The caller does
// va_start and va_end.
char *s_build_path_va(const char *separator, const char *first, va_list ap)
{
    if (!separator) {
        ryx_log_sanity_error();
        return NULL;
    }
    std::vector<std::string_view> elements;
    for (const char *e = first; e; e = va_arg(ap, const char *))
        elements.emplace_back(e);
    return s_dup(s_join_path(separator, elements));
}

} // namespace

// Follows links and accepts regular files only, so folders, pipes and devices give 0, as does a
// NULL path.
extern "C" int ryx_file_test(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" int ryx_file_simple_test(const char *path)
{
    return ryx_file_test(path);
}

extern "C" int ryx_dir_test(const char *path)
{
    return path && s_is_dir_at(AT_FDCWD, path, 0) ? 1 : 0;
}

extern "C" int ryx_mkdir_with_parents(const char *path)
{
    // The process umask still takes bits away from this mode.
    return ryx_mkdir_with_parents_mode(path, 0777);
}

extern "C" int ryx_mkdir_with_parents_mode(const char *path, mode_t mode)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    std::string p(path);
    // Starts past the leading slashes, so the root is never created, and skips runs of slashes.
    // For "/a//b", pos 1 and slash 2 create "/a", then pos 4 finds no further slash and the full
    // path is created after the loop.
    for (size_t pos = p.find_first_not_of('/'); pos != std::string::npos;) {
        size_t slash = p.find('/', pos);
        if (slash == std::string::npos)
            break;
        if (!s_mkdir_one(p.substr(0, slash), mode)) {
            errno = ENOTDIR;
            return -1;
        }
        pos = p.find_first_not_of('/', slash);
    }
    if (!s_mkdir_one(p, mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

// NULL stands for a folder that cannot be opened, one without subfolders, and running out of
// memory alike. Links to folders are not listed.
extern "C" ryx_subs *ryx_get_subs(const char *folder)
{
    DIR *dir = folder ? opendir(folder) : NULL;
    if (!dir)
        return NULL;
    // tail holds the address of the link to fill next, so nodes are appended in readdir order
    // without walking the list.
    ryx_subs *head = NULL, **tail = &head;
    for (struct dirent *entry; (entry = readdir(dir));) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        // Some file systems do not report entry types and give DT_UNKNOWN; only those entries cost
        // an extra stat.
        if (entry->d_type != DT_DIR
            && !(entry->d_type == DT_UNKNOWN && s_is_dir_at(dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW)))
            continue;
        ryx_subs *node = static_cast<ryx_subs *>(calloc(1, sizeof(*node)));
        if (!node || !(node->name = ryx_strdup(entry->d_name))) {
            // This node is not linked in yet, so freeing the list would miss it.
            free(node);
            ryx_log_alloc_error();
            ryx_subs_free(head);
            head = NULL;
            break;
        }
        *tail = node;
        tail = &node->next;
    }
    closedir(dir);
    return head;
}

extern "C" void ryx_subs_free(ryx_subs *list)
{
    while (list) {
        ryx_subs *next = list->next;
        free(list->name);
        free(list);
        list = next;
    }
}

extern "C" int ryx_rm_rf(const char *path)
{
    return ryx_rm_rf_at(AT_FDCWD, path);
}

extern "C" int ryx_rm_rf_at(int dirfd, const char *name)
{
    if (!name || !*name)
        return -1;
    // Files, links and missing names come here: a link is removed without touching its target, and
    // a missing name gives -1.
    if (!s_is_dir_at(dirfd, name, AT_SYMLINK_NOFOLLOW))
        return unlinkat(dirfd, name, 0);
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int rc = fd < 0 ? -1 : s_rm_contents(fd);
    // The emptying step has already closed fd. The result is 0 only if both the contents and the
    // folder itself were removed.
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? rc : -1;
}

extern "C" char *ryx_file_get_contents2(const char *path, size_t *size)
{
    if (!size) {
        ryx_log_sanity_error();
        return NULL;
    }
    *size = 0;
    // Checked before opening because opening a pipe for reading could block.
    if (!ryx_file_test(path)) {
        log_it(RYX_LOG_ERROR, "File \"%s\" not found", path ? path : "(null)");
        return NULL;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        log_it(RYX_LOG_ERROR, "Can't open file \"%s\", error %d: %s", path, err, ryx_strerror_(err).s);
        return NULL;
    }
    // Declared before the first goto, because C++ forbids jumping over an initialised declaration.
    char *data = NULL;
    struct stat st;
    size_t len = 0, got = 0;
    // Size 0 counts as a failure, and the upper bound keeps len + 1 from wrapping to 0.
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || uint64_t(st.st_size) >= SIZE_MAX) {
        log_it(RYX_LOG_ERROR, "Can't get file %s size or file is empty", path);
        goto out;
    }
    len = size_t(st.st_size);
    // The extra zeroed byte ends the data with a NUL, so it can be used as text; it is not counted
    // in *size.
    if (!(data = static_cast<char *>(calloc(1, len + 1)))) {
        ryx_log_alloc_error();
        goto out;
    }
    got = ryx_file_read_full(fd, data, len);
    // Happens when the file shrank after fstat or a read failed; bytes appended since then are
    // ignored.
    if (got != len) {
        log_it(RYX_LOG_ERROR, "Can't read full file %s", path);
        free(data);
        data = NULL;
        goto out;
    }
    *size = len;
out:
    close(fd);
    return data;
}

extern "C" int ryx_file_mv(const char *from, const char *to)
{
    (void)from;
    (void)to;
    return -1;
}

extern "C" char *ryx_get_current_dir(void)
{
    static std::atomic<size_t> s_max_len{4096};
    // PWD keeps the links the user came through, which getcwd would resolve. It is used only if it
    // names the same device and inode as ".", since it may be stale.
    const char *pwd = getenv("PWD");
    struct stat pwd_st, dot_st;
    if (pwd && *pwd == '/' && stat(pwd, &pwd_st) == 0 && stat(".", &dot_st) == 0
        && pwd_st.st_dev == dot_st.st_dev && pwd_st.st_ino == dot_st.st_ino)
        return s_dup(pwd);

    std::vector<char> buf;
    for (size_t len = s_max_len.load(); len <= (size_t(1) << 30); len *= 2) {
        buf.assign(len, '\0');
        if (getcwd(buf.data(), len))
            return s_dup(buf[0] ? buf.data() : "/");
        // Only ERANGE means the buffer was too small; for other errors a larger one would not
        // help.
        if (errno != ERANGE)
            break;
        // Later calls start from the doubled size, 8192 after a failure at 4096, instead of
        // repeating the short attempts.
        s_max_len.store(len * 2);
    }
    return s_dup("/");
}

// NULL and empty text count as valid.
extern "C" int ryx_valid_ascii_symbols(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; p++)
        if (*p >= 128)
            return 0;
    return 1;
}

extern "C" int ryx_path_is_absolute(const char *path)
{
    // "~/x" counts as absolute although nothing here expands it; "~user/x" does not.
    return path && (path[0] == '/' || (path[0] == '~' && path[1] == '/')) ? 1 : 0;
}

extern "C" char *ryx_path_get_basename(const char *path)
{
    if (!path) {
        ryx_log_sanity_error();
        return NULL;
    }
    std::string_view p(path);
    if (p.empty())
        return s_dup(".");
    if (p.find_first_not_of('/') == std::string_view::npos)
        return s_dup("/");
    // The last separator that a non-separator follows starts the final component.
    size_t start = 0;
    for (size_t i = 0; i + 1 < p.size(); i++)
        if (p[i] == '/' && p[i + 1] != '/')
            start = i + 1;
    // Trailing separators stay in the result: "a/b//" gives "b//".
    return s_dup(p.substr(start));
}

extern "C" char *ryx_path_get_dirname(const char *path)
{
    if (!path) {
        ryx_log_sanity_error();
        return NULL;
    }
    std::string_view p(path);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) {
        log_it(RYX_LOG_DEBUG, "l_base is NULL, return dup of .");
        return s_dup(".");
    }
    // Drops the whole run of separators: "a//b" has its last slash at 2, steps back to 1 and gives
    // "a". Reaching 0 means the parent is the root.
    while (slash > 0 && p[slash - 1] == '/')
        slash--;
    return s_dup(slash ? p.substr(0, slash) : "/");
}

extern "C" const char *ryx_path_skip_root(const char *path)
{
    if (!path) {
        ryx_log_sanity_error();
        return NULL;
    }
    // "//host/share/rest": the root ends after the share's separator.
    if (path[0] == '/' && path[1] == '/' && path[2] && path[2] != '/') {
        // Without a share after the host, as in "//host", the general rule below applies and gives
        // "host".
        const char *p = strchr(path + 2, '/');
        if (p && p[1]) {
            p++;
            while (*p && *p != '/')
                p++;
            return *p == '/' ? p + 1 : p;
        }
    }
    if (path[0] != '/')
        return NULL;
    while (*path == '/')
        path++;
    return path;
}

extern "C" const char *ryx_path_get_ext(const char *path)
{
    size_t len = path ? strlen(path) : 0;
    // Searches backwards and stops before index 0, so ".profile" has no extension, "a.tar.gz"
    // gives "gz" and "a." gives an empty text.
    for (size_t i = len; len > 1 && --i > 0;)
        if (path[i] == '.')
            return path + i + 1;
    return NULL;
}

extern "C" char *ryx_build_path(const char *separator, const char *first_element, ...)
{
    va_list ap;
    va_start(ap, first_element);
    char *path = s_build_path_va(separator, first_element, ap);
    va_end(ap);
    return path;
}

extern "C" char *ryx_build_pathv(const char *separator, char **elements)
{
    if (!elements)
        return NULL;
    if (!separator) {
        ryx_log_sanity_error();
        return NULL;
    }
    std::vector<std::string_view> parts;
    for (char **e = elements; *e; e++)
        parts.emplace_back(*e);
    return s_dup(s_join_path(separator, parts));
}

extern "C" char *ryx_build_filename(const char *first_element, ...)
{
    va_list ap;
    va_start(ap, first_element);
    char *path = s_build_path_va("/", first_element, ap);
    va_end(ap);
    return path;
}

// Works on the text alone, without asking the file system, so links are not resolved and nothing
// has to exist. With base "a", the path "../../b/" becomes "../b/": the first ".." cancels "a",
// the second is kept, and the trailing slash is restored.
extern "C" char *ryx_canonicalize_path(const char *path, const char *base)
{
    std::string joined = std::string(base ? base : "") + "/" + (path ? path : "");
    for (char &c : joined)
        if (c == '\\')
            c = '/';
    // Without a base the joined text begins with the added "/", so the result is then absolute.
    bool absolute = joined[0] == '/';
    bool trailing = joined.back() == '/';

    // The parts are views into joined, which must stay unchanged until out is built.
    std::vector<std::string_view> stack;
    std::string_view rest(joined);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part != "..")
            stack.push_back(part);
        else if (!stack.empty() && stack.back() != "..")
            stack.pop_back();
        else if (!absolute)
            stack.push_back(part); // a relative path keeps the ".." it cannot resolve
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < stack.size(); i++) {
        if (i)
            out += '/';
        out.append(stack[i]);
    }
    if (out.empty())
        out = ".";
    if (trailing && out.back() != '/')
        out += '/';
    return s_dup(out);
}

extern "C" char *ryx_canonicalize_filename(const char *path, const char *base)
{
    if (!path) {
        ryx_log_sanity_error();
        return NULL;
    }
    std::string joined = base && *base ? std::string(base) + "/" + path : std::string(path);
    // Unlike the text-only version, realpath resolves links and fails with NULL if a component is
    // missing. It allocates the result, which the caller frees.
    char *real = realpath(joined.c_str(), NULL);
    if (real && strlen(real) > k_filename_max) {
        free(real);
        return NULL;
    }
    return real;
}

// Returns the bytes read; a count below size means end of file or an error, which the count alone
// does not tell apart.
extern "C" size_t ryx_file_read_full(int fd, void *data, size_t size)
{
    unsigned char *p = static_cast<unsigned char *>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, p + got, size - got);
        // A signal interrupted the call before any data arrived, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

extern "C" int ryx_file_write_all(int fd, const void *data, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (size) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes makes no progress and could loop forever, so it counts as failure.
        // Earlier parts may already have been written by then.
        if (n <= 0)
            return -1;
        p += n;
        size -= size_t(n);
    }
    return 0;
}
