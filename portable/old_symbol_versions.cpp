// Linked into the portable build only, so that the wheel loads on glibc older
// than the one it is linked against. A static library compiled against a recent
// glibc asks for the newest version of each symbol: glibc 2.34 moved the
// pthread and dl functions from libpthread and libdl into libc under new
// versions, 2.33 made stat, lstat and fstat real functions. The definitions here take
// their place in this module only and call the same functions under the
// versions every glibc since 2.2.5 provides (still present, as compatibility
// symbols, in today's glibc). The portable link lists libpthread.so.0 and
// libdl.so.2, where those versions live before glibc 2.34.
//
// No system header is included: their declarations of these very names would
// clash with the definitions below. The parameter types only need the right
// size and meaning for the ABI (every pointer is passed as such).

// A function's old version under a local name: `.symver` makes every call to
// the local name a call to NAME@VERSION.
#define SEALWRIGHTS_OLD_VERSION(local, name, version) \
  __asm__(".symver " #local ", " #name "@" #version)

extern "C" {

// libstdc++ reads this to skip atomic operations while a process has one thread
// (glibc 2.32). Always "several threads": correct everywhere, a little slower.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

#define SEALWRIGHTS_FORWARD(ret, name, params, args)          \
  ret sealwrights_old_##name params;                          \
  SEALWRIGHTS_OLD_VERSION(sealwrights_old_##name, name, GLIBC_2.2.5); \
  __attribute__((visibility("hidden"))) ret name params { return sealwrights_old_##name args; }

SEALWRIGHTS_FORWARD(int, pthread_once, (void* once, void (*init)()), (once, init))
SEALWRIGHTS_FORWARD(int, pthread_key_create, (unsigned* key, void (*destroy)(void*)), (key, destroy))
SEALWRIGHTS_FORWARD(int, pthread_key_delete, (unsigned key), (key))
SEALWRIGHTS_FORWARD(void*, pthread_getspecific, (unsigned key), (key))
SEALWRIGHTS_FORWARD(int, pthread_setspecific, (unsigned key, const void* value), (key, value))
SEALWRIGHTS_FORWARD(int, pthread_create,
                    (unsigned long* thread, const void* attributes, void* (*start)(void*), void* argument),
                    (thread, attributes, start, argument))
SEALWRIGHTS_FORWARD(int, pthread_join, (unsigned long thread, void** result), (thread, result))
SEALWRIGHTS_FORWARD(int, pthread_kill, (unsigned long thread, int signal), (thread, signal))
SEALWRIGHTS_FORWARD(int, pthread_mutex_trylock, (void* mutex), (mutex))
SEALWRIGHTS_FORWARD(int, pthread_rwlock_init, (void* lock, const void* attributes), (lock, attributes))
SEALWRIGHTS_FORWARD(int, pthread_rwlock_destroy, (void* lock), (lock))
SEALWRIGHTS_FORWARD(int, pthread_rwlock_rdlock, (void* lock), (lock))
SEALWRIGHTS_FORWARD(int, pthread_rwlock_wrlock, (void* lock), (lock))
SEALWRIGHTS_FORWARD(int, pthread_rwlock_unlock, (void* lock), (lock))
SEALWRIGHTS_FORWARD(void*, dlopen, (const char* file, int mode), (file, mode))
SEALWRIGHTS_FORWARD(int, dlclose, (void* handle), (handle))
SEALWRIGHTS_FORWARD(void*, dlsym, (void* handle, const char* name), (handle, name))
SEALWRIGHTS_FORWARD(char*, dlerror, (), ())
SEALWRIGHTS_FORWARD(int, dladdr, (const void* address, void* info), (address, info))

// Before glibc 2.33, stat, lstat and fstat were inline wrappers around __xstat,
// __lxstat and __fxstat, which take the layout version of struct stat (1 on x86-64).
constexpr int STAT_LAYOUT_VERSION = 1;
int sealwrights_old_xstat(int layout, const char* path, void* buffer);
SEALWRIGHTS_OLD_VERSION(sealwrights_old_xstat, __xstat, GLIBC_2.2.5);
int sealwrights_old_lxstat(int layout, const char* path, void* buffer);
SEALWRIGHTS_OLD_VERSION(sealwrights_old_lxstat, __lxstat, GLIBC_2.2.5);
int sealwrights_old_fxstat(int layout, int descriptor, void* buffer);
SEALWRIGHTS_OLD_VERSION(sealwrights_old_fxstat, __fxstat, GLIBC_2.2.5);

__attribute__((visibility("hidden"))) int stat(const char* path, void* buffer) {
  return sealwrights_old_xstat(STAT_LAYOUT_VERSION, path, buffer);
}

__attribute__((visibility("hidden"))) int lstat(const char* path, void* buffer) {
  return sealwrights_old_lxstat(STAT_LAYOUT_VERSION, path, buffer);
}

__attribute__((visibility("hidden"))) int fstat(int descriptor, void* buffer) {
  return sealwrights_old_fxstat(STAT_LAYOUT_VERSION, descriptor, buffer);
}

}  // extern "C"
