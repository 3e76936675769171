// Everything the stand-in toolchain reads from a file: objects and programs
// (ELF), archives, and sources.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "standin_formats.h"
#include "standin_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  standin::Elf elf;
  std::string err;
  if (standin::elf_read(bytes, &elf, &err)) {
    for (const standin::Section& s : elf.sections)
      if (!s.nobits && s.bytes.size() != s.size) __builtin_trap();
    (void)standin::size_sysv_text("fuzz.elf", elf);
  }
  std::vector<standin::ArMember> members;
  if (standin::ar_read(bytes, &members, &err)) {
    std::vector<standin::ArMember> again;
    // What was read writes back to an archive that reads the same.
    if (!standin::ar_read(standin::ar_write(members), &again, &err) || again.size() != members.size())
      __builtin_trap();
  }
  (void)standin::source_scan(bytes, "fuzz.cpp", {"__arm__"});
  return 0;
}
