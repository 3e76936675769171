/*
 * Packs objects into an archive, turns a linked program into a HEX or flat image, and prints
 * section sizes. Each entry point parses its own arguments, reads its inputs whole into memory,
 * and leaves the byte formats to the helpers of standin_formats.h. Output files are written last,
 * after the inputs were read and checked, so a bad input leaves an existing output as it was.
 */
#include "standin_binutils.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include "standin_formats.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

constexpr uint64_t BINARY_LIMIT = 64u << 20;  // the largest board's flash is far below

// `status` is set only on failure, which lets size_main carry an earlier failure past programs
// that read well.
bool read_program(const Run& run, const std::string& path, Elf* elf, int* status) {
  std::string bytes, err;
  if (!read_file(path, &bytes, &err) || !elf_read(bytes, elf, &err)) {
    *status = complain(run, "'" + path + "': " + err);
    return false;
  }
  return true;
}

}  // namespace

int ar_main(const Run& run, const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[0].find('r') == std::string::npos)
    return complain(run, "only 'r' (with c, s, u, D) is supported: ar rcs ARCHIVE OBJECT...");
  const std::string& archive = argv[1];
  std::vector<ArMember> members;
  std::string err, bytes;
  std::error_code ec;
  if (fs::exists(archive, ec)) {
    if (!read_file(archive, &bytes, &err)) return complain(run, err);
    if (!ar_read(bytes, &members, &err)) return complain(run, archive + ": " + err);
  }
  for (size_t i = 2; i < argv.size(); ++i) {
    // Members are keyed by file name without directory: after a/x.o, b/x.o takes over the same
    // entry. A replaced member keeps its place in the archive, a new one goes to the end.
    ArMember m{fs::path(argv[i]).filename().string(), {}};
    if (!read_file(argv[i], &m.bytes, &err)) return complain(run, err);
    const auto same =
        std::find_if(members.begin(), members.end(), [&](const ArMember& o) { return o.name == m.name; });
    if (same != members.end())
      *same = std::move(m);
    else
      members.push_back(std::move(m));
  }
  return write_file(archive, ar_write(members), &err) ? 0 : complain(run, err);
}

int objcopy_main(const Run& run, const std::vector<std::string>& argv) {
  std::string format = "binary";
  std::vector<std::string> files;
  for (size_t i = 0; i < argv.size(); ++i) {
    // These options take a value, which is skipped here so that it does not count as one of the
    // two file names.
    if ((argv[i] == "-O" || argv[i] == "-R" || argv[i] == "-j") && i + 1 < argv.size()) {
      if (argv[i] == "-O") format = argv[i + 1];
      ++i;
    } else if (!argv[i].starts_with("-")) {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return complain(run, "usage: objcopy -O ihex|binary [-R SECTION] IN OUT");
  if (format != "ihex" && format != "binary") return complain(run, "invalid bfd target `" + format + "'");
  Elf elf;
  int status = 0;
  if (!read_program(run, files[0], &elf, &status)) return status;
  // The sections that hold bytes, in address order; HEX keeps each where
  // it is, a binary image fills the gaps as erased flash does.
  std::vector<const Section*> loaded;
  for (const Section& s : elf.sections)
    if (!s.nobits && !s.bytes.empty()) loaded.push_back(&s);
  std::sort(loaded.begin(), loaded.end(),
            [](const Section* a, const Section* b) { return a->address < b->address; });
  std::vector<std::pair<uint32_t, std::string_view>> segments;
  for (size_t i = 0; i < loaded.size(); ++i) {
    const Section& s = *loaded[i];
    if (uint64_t{s.address} + s.bytes.size() > (uint64_t{1} << 32))
      return complain(run, "section " + s.name + " lies beyond the 32-bit address space");
    // In address order, comparing with the previous section is enough: after 0x20 bytes at 0x100,
    // a section at 0x110 is refused and one at 0x120 passes.
    if (i > 0 && s.address < uint64_t{loaded[i - 1]->address} + loaded[i - 1]->bytes.size())
      return complain(run, "section " + s.name + " overlaps section " + loaded[i - 1]->name);
    segments.emplace_back(s.address, s.bytes);
  }
  std::string out;
  if (format == "ihex") {
    out = ihex_write(segments);
  } else if (!segments.empty()) {
    // From the first byte to the end of the last: 4 bytes at 0x0 and 2 at 0x10 span 18. Checked
    // before `out` grows, since two small sections far apart would otherwise allocate the whole
    // gap.
    const uint64_t span =
        uint64_t{segments.back().first} + segments.back().second.size() - segments.front().first;
    if (span > BINARY_LIMIT)
      return complain(run, "the binary image would span " + std::to_string(span) + " bytes");
    for (const auto& [address, bytes] : segments) {
      // Pads up to the section's offset; with overlaps refused above, this never cuts bytes
      // already written.
      out.resize(address - segments.front().first, '\xff');
      out += bytes;
    }
  }
  std::string err;
  return write_file(files[1], out, &err) ? 0 : complain(run, err);
}

int size_main(const Run& run, const std::vector<std::string>& argv) {
  int status = 0;
  for (const std::string& a : argv) {
    if (a.starts_with("-")) continue;
    Elf elf;
    // An unreadable program does not stop the others from being listed, but the exit status keeps
    // the failure.
    if (!read_program(run, a, &elf, &status)) continue;
    std::fputs(size_sysv_text(a, elf).c_str(), stdout);
  }
  return status;
}

}  // namespace standin
