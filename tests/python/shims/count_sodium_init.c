/* Preloaded into a child interpreter by the tests: counts the calls of
 * sodium_init, which the child reads through sodium_init_calls(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <string.h>

static int calls;

/* The interpreter loads the module, and libsodium with it, privately, so
 * RTLD_NEXT cannot see it: find the loaded library by name instead. */
static int find_libsodium(struct dl_phdr_info *info, size_t size, void *found) {
  (void)size;
  if (strstr(info->dlpi_name, "libsodium.so") == NULL) return 0;
  *(void **)found = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
  return 1;
}

int sodium_init(void) {
  __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
  void *library = NULL;
  dl_iterate_phdr(find_libsodium, &library);
  int (*real_sodium_init)(void) = library ? (int (*)(void))dlsym(library, "sodium_init") : NULL;
  return real_sodium_init ? real_sodium_init() : -1;
}

int sodium_init_calls(void) { return __atomic_load_n(&calls, __ATOMIC_RELAXED); }
