/*
 * Turns sections, archive members and loaded segments into file bytes in memory, and parses the
 * first two back from untrusted layouts. The writers append front to back, so each offset is fixed
 * before the header that records it is written. The readers compare offsets and sizes with the
 * input's length before they cut a slice, build their result in a local, and hand it over only on
 * success, so a failed read leaves the caller's output as it was. ELF numbers pass through put16
 * and put32 one way and get the other, and ar fields are padded text.
 */
#include "standin_formats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fail_with.h"

namespace standin {

namespace {

constexpr uint16_t EM_ARM = 40;
constexpr uint16_t ET_REL = 1, ET_EXEC = 2;
constexpr uint32_t SHT_PROGBITS = 1, SHT_STRTAB = 3, SHT_NOBITS = 8;
constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr size_t EHDR_SIZE = 52, SHDR_SIZE = 40;
constexpr std::string_view AR_MAGIC = "!<arch>\n";
constexpr size_t AR_HEADER = 60;
constexpr size_t AR_NAME_FIELD = 16;

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Goes from the highest byte down, so the bytes 28 00 read with width 2 give 0x0028, which is
// EM_ARM. There is no bounds check here: callers must already know that at + width lies inside b.
uint32_t get(std::string_view b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// resize also cuts longer text, so a field keeps its width whatever it holds.
std::string padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// The fields of a section header that the stand-in's files use; the link,
// info and entry size stay 0.
struct SectionHeader {
  uint32_t name, type, flags, address, offset, size, align;
};

// Ten words make the 40 bytes of SHDR_SIZE. The order is what elf_read's offsets rely on: name at
// 0, type at 4, address at 12, file offset at 16, size at 20.
void put_section_header(std::string& out, const SectionHeader& h) {
  for (uint32_t v : {h.name, h.type, h.flags, h.address, h.offset, h.size, 0u, 0u, h.align, 0u})
    put32(out, v);
}

}  // namespace

std::string elf_write(const Elf& elf) {
  // Layout: header, section bytes, the name table, then the section table.
  std::string names(1, '\0');
  // Both run parallel to elf.sections and are filled now, because the headers that use them come
  // last in the file.
  std::vector<uint32_t> name_at, offset_at;
  std::string body;
  for (const Section& s : elf.sections) {
    // The table opens with a NUL so that index 0 is the empty name. With .text and .data, the
    // names start at 1 and 7, and .shstrtab at 13.
    name_at.push_back(static_cast<uint32_t>(names.size()));
    names += s.name;
    names.push_back('\0');
    while (body.size() % 4) body.push_back('\0');
    // Offsets count from the start of the file, and the header goes in front of body later. The
    // header's 52 bytes divide by 4, so aligning body aligns the file: a first section of 5 bytes
    // sits at 52 and the next at 60.
    offset_at.push_back(static_cast<uint32_t>(EHDR_SIZE + body.size()));
    // A nobits section gets an offset but takes no room, so the section after it can have the same
    // offset.
    if (!s.nobits) body += s.bytes;
  }
  const auto shstrtab_name = static_cast<uint32_t>(names.size());
  names += ".shstrtab";
  names.push_back('\0');
  const auto names_at = static_cast<uint32_t>(EHDR_SIZE + body.size());
  body += names;
  while (body.size() % 4) body.push_back('\0');
  const auto table_at = static_cast<uint32_t>(EHDR_SIZE + body.size());
  // Two more than the caller's sections: the null section in front and the name table at the end.
  // The name table's index is therefore count - 1.
  const auto count = static_cast<uint16_t>(elf.sections.size() + 2);

  std::string out(
      "\x7f"
      "ELF",
      4);
  out += std::string("\x01\x01\x01\x00", 4);  // 32-bit, little-endian, version 1, System V
  out.resize(16, '\0');
  put16(out, elf.executable ? ET_EXEC : ET_REL);
  put16(out, EM_ARM);
  put32(out, 1);
  put32(out, elf.entry);
  put32(out, 0);  // no program headers: a loader takes the sections
  put32(out, table_at);
  put32(out, 0x05000400);  // EABI 5, hard float
  put16(out, EHDR_SIZE);
  put16(out, 32);
  put16(out, 0);
  put16(out, SHDR_SIZE);
  put16(out, count);
  put16(out, static_cast<uint16_t>(count - 1));
  out += body;

  // Index 0 is reserved in ELF, and elf_read starts at 1 for that reason.
  out.append(SHDR_SIZE, '\0');  // the null section
  for (size_t i = 0; i < elf.sections.size(); ++i) {
    const Section& s = elf.sections[i];
    uint32_t flags = SHF_ALLOC;
    if (s.name.starts_with(".text"))
      flags |= SHF_EXECINSTR;
    else
      flags |= SHF_WRITE;
    // The size of a section with bytes is taken from the bytes themselves; s.size counts for
    // nobits sections alone.
    put_section_header(out, {name_at[i], s.nobits ? SHT_NOBITS : SHT_PROGBITS, flags, s.address, offset_at[i],
                             s.nobits ? s.size : static_cast<uint32_t>(s.bytes.size()), 4});
  }
  put_section_header(out,
                     {shstrtab_name, SHT_STRTAB, 0, 0, names_at, static_cast<uint32_t>(names.size()), 1});
  return out;
}

bool elf_read(std::string_view b, Elf* elf, std::string* err) {
  if (b.size() < EHDR_SIZE || b.substr(0, 4) != std::string_view("\x7f"
                                                                 "ELF",
                                                                 4))
    return fail_with(err, "file format not recognized");
  if (b[4] != 1 || b[5] != 1) return fail_with(err, "not a 32-bit little-endian ELF file");
  Elf out;
  out.executable = get(b, 16, 2) == ET_EXEC;
  out.entry = get(b, 24, 4);
  // Held in 64 bits so that sums and products of these fields cannot wrap around and slip past the
  // bounds checks.
  const uint64_t table = get(b, 32, 4), entry_size = get(b, 46, 2), count = get(b, 48, 2),
                 names_index = get(b, 50, 2);
  // Entries larger than 40 bytes are accepted, since entry_size is the stride. The last test also
  // refuses a count of 0, so field(names_index, ...) stays inside the table.
  if (entry_size < SHDR_SIZE || table + entry_size * count > b.size() || names_index >= count)
    return fail_with(err, "section table out of bounds");
  auto field = [&](uint64_t index, size_t at) {
    return get(b, static_cast<size_t>(table + index * entry_size) + at, 4);
  };
  const uint64_t names_at = field(names_index, 16), names_size = field(names_index, 20);
  if (names_at + names_size > b.size()) return fail_with(err, "section names out of bounds");
  const std::string_view names = b.substr(static_cast<size_t>(names_at), static_cast<size_t>(names_size));
  for (uint64_t i = 1; i < count; ++i) {
    if (i == names_index) continue;
    const uint32_t type = field(i, 4);
    if (type != SHT_PROGBITS && type != SHT_NOBITS) continue;
    Section s;
    const uint32_t name = field(i, 0);
    if (name >= names.size()) return fail_with(err, "section name out of bounds");
    const std::string_view rest = names.substr(name);
    // A name with no closing NUL runs to the end of the table, as find then gives npos.
    s.name = std::string(rest.substr(0, rest.find('\0')));
    s.address = field(i, 12);
    s.size = field(i, 20);
    // A nobits size is not checked against the file, because no bytes there stand for it.
    s.nobits = type == SHT_NOBITS;
    if (!s.nobits) {
      const uint64_t at = field(i, 16);
      if (at + s.size > b.size()) return fail_with(err, "section " + s.name + " out of bounds");
      s.bytes = std::string(b.substr(static_cast<size_t>(at), s.size));
    }
    out.sections.push_back(std::move(s));
  }
  *elf = std::move(out);
  return true;
}

std::string ar_write(const std::vector<ArMember>& members) {
  std::string long_names;
  std::vector<std::string> fields;
  for (const ArMember& m : members) {
    // Names of up to 14 characters fit with their closing slash; longer ones go to the shared
    // table, and the field holds a slash and their offset there. If the first long name has 20
    // characters, it gets /0 and the next gets /22.
    if (m.name.size() + 1 < AR_NAME_FIELD) {
      fields.push_back(m.name + "/");
    } else {
      fields.push_back("/" + std::to_string(long_names.size()));
      long_names += m.name + "/\n";
    }
  }
  // The widths 16, 12, 6, 6, 8 and 10 plus the two closing characters add up to AR_HEADER. Times
  // and owners are a constant 0, which keeps the output reproducible.
  auto header = [](const std::string& name, size_t size) {
    return padded(name, AR_NAME_FIELD) + padded("0", 12) + padded("0", 6) + padded("0", 6) +
           padded("644", 8) + padded(std::to_string(size), 10) + "`\n";
  };
  std::string out(AR_MAGIC);
  if (!long_names.empty()) {
    // The name table has to come before the members, since ar_read resolves names as it passes
    // them.
    out += header("//", long_names.size()) + long_names;
    // Headers start at even offsets. The filler byte is not part of the recorded size, so ar_read
    // adds it again from size % 2.
    if (out.size() % 2) out.push_back('\n');
  }
  for (size_t i = 0; i < members.size(); ++i) {
    out += header(fields[i], members[i].bytes.size()) + members[i].bytes;
    if (out.size() % 2) out.push_back('\n');
  }
  return out;
}

bool ar_read(std::string_view b, std::vector<ArMember>* members, std::string* err) {
  if (!b.starts_with(AR_MAGIC)) return fail_with(err, "file format not recognized");
  std::vector<ArMember> out;
  std::string_view long_names;
  size_t at = AR_MAGIC.size();
  while (at < b.size()) {
    if (b.size() - at < AR_HEADER || b.substr(at + 58, 2) != "`\n")
      return fail_with(err, "malformed archive");
    const std::string_view size_field = b.substr(at + 48, 10);
    size_t size = 0;
    bool digits = false;
    for (const char c : size_field) {
      if (c == ' ') break;
      // Testing size before each multiplication stops a long number from growing without limit.
      if (c < '0' || c > '9' || size > b.size()) return fail_with(err, "malformed archive");
      size = size * 10 + static_cast<size_t>(c - '0');
      digits = true;
    }
    // At least AR_HEADER bytes are known to remain here, so the subtraction cannot wrap.
    if (!digits || size > b.size() - at - AR_HEADER) return fail_with(err, "malformed archive");
    std::string_view name = b.substr(at, AR_NAME_FIELD);
    const std::string_view bytes = b.substr(at + AR_HEADER, size);
    // Moves on before the name is looked at, so the continue statements below go to the next
    // header. It may pass the end by one when the last filler is absent, which just ends the loop.
    at += AR_HEADER + size + (size % 2);
    // A field of spaces gives npos + 1, which is 0, so the name becomes empty and is refused
    // below.
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    if (name == "//") {
      long_names = bytes;
      continue;
    }
    if (name == "/" || name == "/SYM64/") continue;  // the symbol index
    if (name.size() > 1 && name[0] == '/') {
      size_t offset = 0;
      for (const char c : name.substr(1)) {
        if (c < '0' || c > '9' || offset > long_names.size()) return fail_with(err, "malformed archive");
        offset = offset * 10 + static_cast<size_t>(c - '0');
      }
      // Also refuses a long name that comes before any name table, as long_names is then empty.
      if (offset >= long_names.size()) return fail_with(err, "malformed archive");
      name = long_names.substr(offset);
      name = name.substr(0, name.find("/\n"));
    } else if (name.ends_with('/')) {
      name.remove_suffix(1);
    }
    // Members are file names: one that names a folder or is empty could
    // not be written back.
    if (name.empty() || name.find_first_of("/\n") != std::string_view::npos)
      return fail_with(err, "malformed archive");
    out.push_back({std::string(name), std::string(bytes)});
  }
  *members = std::move(out);
  return true;
}

std::string ihex_write(const std::vector<std::pair<uint32_t, std::string_view>>& segments) {
  std::string out;
  auto record = [&out](uint8_t type, uint16_t offset, std::string_view data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xff) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    out += text;
    for (const char c : data) {
      const auto byte = static_cast<unsigned char>(c);
      sum += byte;
      std::snprintf(text, sizeof text, "%02X", byte);
      out += text;
    }
    // The checksum makes all bytes of the record add up to 0 modulo 256. The end record sums to 1
    // and so closes with FF; the outer mask turns 0x100 into 00.
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xff)) & 0xff);
    out += text;
  };
  // Larger than any 16-bit upper half, so the first data is always preceded by an address record.
  uint64_t upper = 1ull << 32;  // no upper address given yet
  for (const auto& [address, bytes] : segments) {
    for (size_t i = 0; i < bytes.size();) {
      const uint64_t here = uint64_t{address} + i;
      if (here >> 16 != upper) {
        upper = here >> 16;
        const char high[2] = {static_cast<char>((upper >> 8) & 0xff), static_cast<char>(upper & 0xff)};
        record(4, 0, std::string_view(high, 2));
      }
      // A record never crosses a 64 KiB boundary: its offset is 16 bits.
      const size_t room = 0x10000 - static_cast<size_t>(here & 0xffff);
      // For 32 bytes at 0xFFF8, room is 8: records of 8, 16 and 8 bytes follow, with a new address
      // record after the first.
      const size_t n = std::min({static_cast<size_t>(16), bytes.size() - i, room});
      record(0, static_cast<uint16_t>(here & 0xffff), bytes.substr(i, n));
      i += n;
    }
  }
  record(1, 0, {});
  return out;
}

std::string size_sysv_text(std::string_view file, const Elf& elf) {
  std::string out = std::string(file) + "  :\n";
  char line[160];
  std::snprintf(line, sizeof line, "%-20s %10s %10s\n", "section", "size", "addr");
  out += line;
  unsigned long long total = 0;
  for (const Section& s : elf.sections) {
    // Cutting names at 60 characters keeps the row within line.
    std::snprintf(line, sizeof line, "%-20.60s %10u %10u\n", s.name.c_str(), s.size, s.address);
    out += line;
    total += s.size;
  }
  std::snprintf(line, sizeof line, "%-20s %10llu\n\n\n", "Total", total);
  out += line;
  return out;
}

}  // namespace standin
