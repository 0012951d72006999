/* Files, folders and path texts. Results described as new are released with free(). */
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One subfolder name of ryx_get_subs. */
typedef struct ryx_subs {
    char *name;
    struct ryx_subs *next;
} ryx_subs;

/* 1 when the path names a regular file (links followed), else 0. */
int ryx_file_test(const char *path);
int ryx_file_simple_test(const char *path);
/* 1 when the path names a folder, else 0. */
int ryx_dir_test(const char *path);
/* Writes all size bytes to fd, going on after short writes and EINTR; 0, or -1 with errno
 * (a write that gives 0 bytes leaves errno as it was). */
int ryx_file_write_all(int fd, const void *data, size_t size);
/* Reads until size bytes, the end of the file or an error, going on after short reads and
 * EINTR; the count read (below size: end of file, or an error with errno set). */
size_t ryx_file_read_full(int fd, void *data, size_t size);
/* Creates every missing folder along the path (mode 0777 less the umask); 0 or -1 with errno. */
int ryx_mkdir_with_parents(const char *path);
/* The same with the mode given (less the umask) for the folders it creates. */
int ryx_mkdir_with_parents_mode(const char *path, mode_t mode);
/* The folder's subfolders in reading order (without "." and ".."); NULL when it cannot be read. */
ryx_subs *ryx_get_subs(const char *folder);
void ryx_subs_free(ryx_subs *list);
/* Removes a file, or a folder and everything in it. Symbolic links are removed, never
 * followed. 0 on success, -1 when anything could not be removed. */
int ryx_rm_rf(const char *path);
/* The same for the entry name of the open folder dirfd (or AT_FDCWD). */
int ryx_rm_rf_at(int dirfd, const char *name);
/* New zero-terminated copy of a whole non-empty regular file, its size in *size. */
char *ryx_file_get_contents2(const char *path, size_t *size);
/* Not supported: always -1. */
int ryx_file_mv(const char *from, const char *to);
/* New text of the current folder ($PWD when it names it). */
char *ryx_get_current_dir(void);
/* 1 when every byte is below 128 (NULL: 1), else 0. */
int ryx_valid_ascii_symbols(const char *text);

/* 1 when the path starts with "/" or "~/". */
int ryx_path_is_absolute(const char *path);
/* New text of the last component ("." for "", "/" for separators only; trailing
 * separators stay). */
char *ryx_path_get_basename(const char *path);
/* New text of everything before the last component ("." when there is no "/"). */
char *ryx_path_get_dirname(const char *path);
/* Position just after the root ("//host/share/" or the leading separators); NULL for a
 * relative path. */
const char *ryx_path_skip_root(const char *path);
/* Position just after the last "." (not the first character); NULL when there is none. */
const char *ryx_path_get_ext(const char *path);
/* New text joining the NULL-ended elements with exactly one separator between them. */
char *ryx_build_path(const char *separator, const char *first_element, ...) __attribute__((sentinel));
char *ryx_build_pathv(const char *separator, char **elements);
char *ryx_build_filename(const char *first_element, ...) __attribute__((sentinel));
/* New normalised text of base + "/" + path: "\" is "/", repeated separators, "." and
 * ".." resolved; a final separator stays. */
char *ryx_canonicalize_path(const char *path, const char *base);
/* New real path of base + "/" + path (links resolved), NULL when it does not exist
 * or is longer than 1024 characters. */
char *ryx_canonicalize_filename(const char *path, const char *base);

#ifdef __cplusplus
}
#endif
