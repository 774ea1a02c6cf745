/* Preloaded into a child interpreter by the tests: getrandom(2) looks missing,
 * as on kernels older than 3.17 or under a seccomp filter, whether it is called
 * through the C library or as a raw system call. Everything else passes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <sys/types.h>

ssize_t getrandom(void *buffer, size_t length, unsigned int flags) {
  (void)buffer;
  (void)length;
  (void)flags;
  errno = ENOSYS;
  return -1;
}

long syscall(long number, ...) {
  if (number == SYS_getrandom) {
    errno = ENOSYS;
    return -1;
  }
  static long (*real_syscall)(long, ...);
  if (real_syscall == NULL) real_syscall = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  /* A system call takes at most six arguments; reading unused ones is harmless. */
  va_list list;
  va_start(list, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(list, long);
  va_end(list);
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
