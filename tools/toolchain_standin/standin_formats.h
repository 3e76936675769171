#pragma once
// The file formats of the sample toolchain's stand-in programs: what the
// compiler, archiver and linker write and read back. Real ELF32 and GNU ar
// layouts, kept to what the build engine and the loader look at, so that
// `file`, `size` and a loader see what a real toolchain would give them.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

/// One section of an ELF file. NOBITS sections (.bss) have a size and no bytes.
struct Section {
  std::string name;
  uint32_t address = 0;
  uint32_t size = 0;
  bool nobits = false;
  std::string bytes;  // size bytes unless nobits
};

/// A relocatable object (`executable` false) or a linked program, ARM, little-endian.
struct Elf {
  bool executable = false;
  uint32_t entry = 0;
  std::vector<Section> sections;
};

std::string elf_write(const Elf& elf);
/// Reads what elf_write wrote, or any ELF32 little-endian file whose
/// section table lies inside `bytes`; false with the reason otherwise.
bool elf_read(std::string_view bytes, Elf* elf, std::string* err);

struct ArMember {
  std::string name;
  std::string bytes;
};

/// A GNU ar archive with fixed times and owners, so that the same objects
/// give the same bytes.
std::string ar_write(const std::vector<ArMember>& members);
bool ar_read(std::string_view bytes, std::vector<ArMember>* members, std::string* err);

/// Intel HEX of `segments` (each the bytes loaded from an address, none
/// past 2^32): 16 bytes a record, an extended linear address record at each
/// 64 KiB boundary, and the end record.
std::string ihex_write(const std::vector<std::pair<uint32_t, std::string_view>>& segments);

/// `size -A` output for `file`, as GNU size prints it.
std::string size_sysv_text(std::string_view file, const Elf& elf);

}  // namespace standin
