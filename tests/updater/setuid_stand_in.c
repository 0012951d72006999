/* A stand-in for pkexec once the administrator prompt has been answered. The test
 * copies it into its temporary folder as a setuid-root program; it takes root's
 * real, effective and saved ids, as the program that pkexec starts has them, so the
 * updater's user can no longer signal it. It then runs the stand-in script that
 * lies beside it (its own path with ".sh" added) with its arguments. */
#define _GNU_SOURCE
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    char script[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", script, sizeof script - 4);
    if (size <= 0) {
        perror("setuid_stand_in: readlink");
        return 98;
    }
    memcpy(script + size, ".sh", 4);
    if (setgroups(0, NULL) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        perror("setuid_stand_in: not setuid root");
        return 99;
    }
    char *args[argc + 2];
    args[0] = "/bin/sh";
    args[1] = script;
    for (int i = 1; i < argc; i++)
        args[i + 1] = argv[i];
    args[argc + 1] = NULL;
    execv("/bin/sh", args);
    perror("setuid_stand_in: /bin/sh");
    return 97;
}
