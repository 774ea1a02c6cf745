// Linked into the portable build only, so that the wheel loads on glibc older
// than the one it was linked against. The definitions here take the place of
// glibc functions that the static libraries reach for but old glibc lacks.
//
// Debian's libcrypto.a was compiled against glibc 2.38 headers, which turn
// strtol, strtoul and sscanf into their C23 variants (__isoc23_*, new in glibc
// 2.38); these are answered with the long-standing functions. The C23 variants
// differ only in also reading "0b" binary prefixes, which libcrypto never parses.
//
// The static libgcc's unwinder finds a frame's unwind tables with
// _dl_find_object (glibc 2.35); it is answered from dl_iterate_phdr, which every
// glibc has. It only runs while an exception propagates.
#include <dlfcn.h>
#include <link.h>

#include <cstdarg>
#include <cstdint>

// Declared by their plain symbol names: the system headers would otherwise
// redirect the calls below to the C23 variants, that is, back here.
extern "C" long sealwrights_strtol(const char* text, char** end, int base) __asm__("strtol");
extern "C" unsigned long sealwrights_strtoul(const char* text, char** end, int base) __asm__("strtoul");
extern "C" int sealwrights_vsscanf(const char* text, const char* format, va_list args)
    __asm__("__isoc99_vsscanf");

extern "C" {

__attribute__((visibility("hidden"))) long __isoc23_strtol(const char* text, char** end, int base) {
  return sealwrights_strtol(text, end, base);
}

__attribute__((visibility("hidden"))) unsigned long __isoc23_strtoul(const char* text, char** end, int base) {
  return sealwrights_strtoul(text, end, base);
}

__attribute__((visibility("hidden"))) int __isoc23_sscanf(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = sealwrights_vsscanf(text, format, args);
  va_end(args);
  return result;
}

}  // extern "C"

namespace {

struct FrameSearch {
  std::uintptr_t address;
  dl_find_object* result;
};

// Fills the search's result from the loaded object one of whose segments holds
// the address; returns 1 (stop) once found.
int find_object_of_address(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<FrameSearch*>(data);
  std::uintptr_t start = UINTPTR_MAX, end = 0;
  void* eh_frame = nullptr;
  bool holds_address = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      std::uintptr_t finish = begin + segment.p_memsz;
      if (begin < start) start = begin;
      if (finish > end) end = finish;
      if (search->address >= begin && search->address < finish) holds_address = true;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<void*>(begin);
    }
  }
  if (!holds_address) return 0;
  *search->result = dl_find_object{};
  search->result->dlfo_map_start = reinterpret_cast<void*>(start);
  search->result->dlfo_map_end = reinterpret_cast<void*>(end);
  search->result->dlfo_eh_frame = eh_frame;
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) int _dl_find_object(void* address, dl_find_object* result) noexcept {
  FrameSearch search{reinterpret_cast<std::uintptr_t>(address), result};
  return dl_iterate_phdr(find_object_of_address, &search) == 1 ? 0 : -1;
}
