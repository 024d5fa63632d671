/* Preloaded into the tests a cross build runs under qemu-user. Qt starts processes with
 * clone(CLONE_PIDFD) once a waitid(P_PIDFD) probe tells it the kernel has pidfds; qemu-user
 * passes the probe to the host kernel but cannot emulate such a clone, and every process
 * the test starts "crashes" at once. Answering the probe with EINVAL makes Qt fork as on
 * older kernels. LD_PRELOAD leaves the environment, so the processes the test starts (host
 * programs among them) do not inherit it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

__attribute__((constructor)) static void emulatedfork_init(void)
{
    unsetenv("LD_PRELOAD");
}

long syscall(long number, ...)
{
    va_list args;
    long a[6];
    va_start(args, number);
    for (int i = 0; i < 6; ++i) {
        a[i] = va_arg(args, long);
    }
    va_end(args);
    if (number == SYS_waitid && a[0] == P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    /* Looked up on each call: other libraries' constructors call it before ours runs. */
    long (*real_syscall)(long, ...) = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
