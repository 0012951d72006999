/* Preloaded into every program run under qemu-arm by the armhf tests.
 *
 * qemu-arm passes waitid(P_PIDFD, ...) through to the host kernel but refuses
 * clone(CLONE_PIDFD): Qt's process launcher probes the first, finds process file
 * descriptors supported, then fails to start every child and keeps -1 as its
 * process id, which a later kill() turns into a signal to every process. Failing
 * the probe makes Qt fall back to plain fork(), which the emulator runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>

#define S_P_PIDFD 3

/* Children get a clean environment: native programs cannot load this library. */
__attribute__((constructor)) static void s_forget_preload(void)
{
    unsetenv("LD_PRELOAD");
}

long syscall(long number, ...)
{
    static long (*s_real)(long, ...);
    long a[6];
    va_list ap;
    va_start(ap, number);
    for (int i = 0; i < 6; i++)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_waitid && a[0] == S_P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    if (!s_real)
        s_real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return s_real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
