// Linked into the portable build only (see old_symbol_versions.cpp for why).
// The static libgcc's unwinder finds a frame's unwind tables with
// _dl_find_object (glibc 2.35); it is answered from dl_iterate_phdr, which every
// glibc has. It only runs while an exception propagates.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>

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
