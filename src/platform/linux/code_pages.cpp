#include "platform/linux/code_pages.hpp"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace velamark::gtk {

namespace {

// Code relocated in place holds this process's own writes: letting it go would undo them.
bool has_text_relocations(const dl_phdr_info& info) {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    if (info.dlpi_phdr[i].p_type != PT_DYNAMIC)
      continue;
    const auto* entry =
        reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
    for (; entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_TEXTREL ||
          (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
        return true;
    }
  }
  return false;
}

int release_library(dl_phdr_info* info, std::size_t, void* data) {
  auto& released = *static_cast<std::size_t*>(data);
  const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
  // The executable has no name here; the vDSO is the kernel's, not a file's.
  if (name.empty() || name.starts_with("linux-vdso") || name.starts_with("linux-gate") ||
      has_text_relocations(*info))
    return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto pages_of = [&](const ElfW(Phdr) & segment) {
    const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
    const std::uintptr_t end =
        (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
    return std::pair{start, end};
  };
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    // A segment never written here: loaded from the file and read-only.
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) ||
        segment.p_memsz != segment.p_filesz)
      continue;
    auto [start, end] = pages_of(segment);
    // A page it would share with a writable segment (the usual linkers make none) is kept: the
    // writes there are this process's own.
    for (ElfW(Half) j = 0; j < info->dlpi_phnum; ++j) {
      const ElfW(Phdr)& other = info->dlpi_phdr[j];
      if (other.p_type != PT_LOAD || !(other.p_flags & PF_W))
        continue;
      const auto [other_start, other_end] = pages_of(other);
      if (other_start < end && start < other_end) {
        if (other_start <= start)
          start = std::min(end, other_end);
        else
          end = other_start;
      }
    }
    if (start < end && madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0)
      released += end - start;
  }
  return 0;
}

}  // namespace

std::size_t release_code_pages() {
  std::size_t released = 0;
  dl_iterate_phdr(release_library, &released);
  return released;
}

}  // namespace velamark::gtk
