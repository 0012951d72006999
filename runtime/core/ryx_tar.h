/* Writer of uncompressed ustar archives of a folder or a single file. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Packs source (a folder, walked recursively, or a regular file) into the archive
 * output, which is created or truncated. Entry names start with the source's last
 * path component; a name the ustar name and prefix fields cannot hold is written
 * whole in a POSIX pax extended header ("path") before its entry. Folders carry
 * their own permission bits, files 0644. Symbolic links and special files are
 * skipped, never followed.
 * 1 on success, 0 on failure (the archive written so far is still terminated). */
int ryx_tar_directory(const char *source, const char *output);

#ifdef __cplusplus
}
#endif
