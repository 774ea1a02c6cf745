// Linked into the portable build only (see old_symbol_versions.cpp for why).
// Debian's libcrypto.a (and libgtest.a) were compiled against glibc 2.38
// headers, which turn strtol, strtoul, strtoull and sscanf into their C23 variants (__isoc23_*, new in glibc
// 2.38); these are answered with the long-standing functions. The C23 variants
// differ only in also reading "0b" binary prefixes, which libcrypto never parses.
#include <cstdarg>

// Declared by their plain symbol names: the system headers would otherwise
// redirect the calls below to the C23 variants, that is, back here.
extern "C" long sealwrights_strtol(const char* text, char** end, int base) __asm__("strtol");
extern "C" unsigned long sealwrights_strtoul(const char* text, char** end, int base) __asm__("strtoul");
extern "C" unsigned long long sealwrights_strtoull(const char* text, char** end, int base) __asm__("strtoull");
extern "C" int sealwrights_vsscanf(const char* text, const char* format, va_list args)
    __asm__("__isoc99_vsscanf");

extern "C" {

__attribute__((visibility("hidden"))) long __isoc23_strtol(const char* text, char** end, int base) {
  return sealwrights_strtol(text, end, base);
}

__attribute__((visibility("hidden"))) unsigned long __isoc23_strtoul(const char* text, char** end, int base) {
  return sealwrights_strtoul(text, end, base);
}

__attribute__((visibility("hidden"))) unsigned long long __isoc23_strtoull(const char* text, char** end, int base) {
  return sealwrights_strtoull(text, end, base);
}

__attribute__((visibility("hidden"))) int __isoc23_sscanf(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = sealwrights_vsscanf(text, format, args);
  va_end(args);
  return result;
}

}  // extern "C"

