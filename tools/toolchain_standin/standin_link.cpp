/*
 * Checks that scripts, libraries and inputs can be found, then merges the sections of the input
 * objects into three and writes them as one executable ELF. No symbols are resolved and no
 * relocations applied: sections are joined in input order, and addresses follow from the sizes.
 * The first problem ends the link through complain, before the output is opened.
 */
#include "standin_link.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "standin_formats.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

constexpr uint32_t TEXT_ADDRESS = 0;  // where a program goes when no linker script says
constexpr size_t STARTUP_BYTES = 64;  // the vector table every program starts with

// Looks in the -L folders first, then in the lib folder of each folder beside self_dir. Presence
// is enough; the library is not opened. With ec passed in, a top folder that cannot be opened
// gives an empty loop instead of an exception.
bool find_library(const Args& args, const Run& run, const std::string& name) {
  std::vector<fs::path> dirs(args.library_dirs.begin(), args.library_dirs.end());
  std::error_code ec;
  const fs::path top = run.self_dir.parent_path();
  for (const auto& e : fs::directory_iterator(top, ec))
    if (fs::is_directory(e.path() / "lib", ec)) dirs.push_back(e.path() / "lib");
  for (const fs::path& d : dirs)
    if (fs::exists(d / ("lib" + name + ".a"), ec) || fs::exists(d / ("lib" + name + ".so"), ec)) return true;
  return false;
}

// The start of FLASH in a linker script's MEMORY, where the program goes.
uint32_t flash_origin(const std::string& script) {
  const size_t flash = script.find("FLASH");
  // Starting at script.size() when FLASH is absent makes this search fail too, which leads to
  // TEXT_ADDRESS.
  const size_t origin = script.find("ORIGIN", flash == std::string::npos ? script.size() : flash);
  if (origin == std::string::npos) return TEXT_ADDRESS;
  const size_t hex = script.find("0x", origin);
  if (hex == std::string::npos) return TEXT_ADDRESS;
  // This is a text search, not a parse. For "FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 1M"
  // strtoul stops at the comma and gives 0x08000000.
  return static_cast<uint32_t>(std::strtoul(script.c_str() + hex, nullptr, 16));
}

}  // namespace

int link_program(const Run& run, const Args& args) {
  std::string err;
  uint32_t text_address = TEXT_ADDRESS;
  for (const std::string& script : args.scripts) {
    std::string text;
    if (!read_file(script, &text, &err))
      return complain(run, "cannot open linker script file " + script + ": No such file or directory");
    // With several scripts, the last one sets the address.
    text_address = flash_origin(text);
  }
  for (const std::string& lib : args.libraries)
    if (!find_library(args, run, lib)) return complain(run, "cannot find -l" + lib);
  if (args.inputs.empty()) return complain(run, "fatal error: no input files");
  std::vector<Elf> objects;
  for (const std::string& input : args.inputs) {
    std::string bytes;
    if (!read_file(input, &bytes, &err)) return complain(run, "error: " + err);
    std::vector<ArMember> members;
    if (bytes.starts_with("!<arch>\n")) {
      if (!ar_read(bytes, &members, &err)) return complain(run, std::string(input).append(": ").append(err));
    } else {
      // A plain object becomes a one-member list, so the loop below serves both kinds. Every
      // archive member is linked, whether needed or not.
      members.push_back({input, std::move(bytes)});
    }
    for (const ArMember& m : members) {
      Elf object;
      if (!elf_read(m.bytes, &object, &err))
        return complain(run, std::string(input).append(": ").append(err));
      objects.push_back(std::move(object));
    }
  }
  Elf program;
  program.executable = true;
  program.entry = text_address;
  // The startup bytes go in first, so the entry point, text_address, falls on them.
  Section text{".text", text_address, 0, false, deterministic_bytes("startup", STARTUP_BYTES)};
  Section data{".data", 0, 0, false, {}};
  Section bss{".bss", 0, 0, true, {}};
  for (const Elf& object : objects)
    for (const Section& s : object.sections) {
      Section& into = s.name.starts_with(".text") ? text : s.name.starts_with(".data") ? data : bss;
      if (s.nobits)
        into.size += s.size;
      else
        into.bytes += s.bytes;
    }
  // One image: .data sits right after .text, so objcopy's HEX holds both.
  text.size = static_cast<uint32_t>(text.bytes.size());
  // Addresses can be set only after merging. With text at 0x08000000, 64 startup bytes and 100 of
  // code, .data starts at 0x080000A4.
  data.size = static_cast<uint32_t>(data.bytes.size());
  data.address = text.address + text.size;
  bss.address = data.address + data.size;
  program.sections = {text, data, bss};
  const std::string output = args.output.empty() ? "a.out" : args.output;
  if (!write_file(output, elf_write(program), &err)) return complain(run, err);
  return 0;
}

}  // namespace standin
