#include "loader_protocol.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* GREETING_PREFIX = "Kestro Loader ";

// One number as scanf's %d reads it (space, sign, digits), refusing one
// that does not fit an int instead of taking a clipped value.
bool parse_int(const char*& p, int& value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  p = end;
  return true;
}

// "<key><any one character><number>": the number must follow at once,
// after optional white space and sign, as scanf reads it.
bool numeric_value(const char* line, const char* key, const char* format, void* out) {
  const std::size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0 || line[n] == '\0') return false;
  return std::sscanf(line + n + 1, format, out) == 1;
}

// The loader's dir: and file: values are cut to the status fields' size on
// purpose: a longer path can never equal what post-compile sends, so the cut
// value only makes it send the path again.
void copy_cut(char (&to)[STATUS_TEXT_SIZE], const char* from) {
  const std::size_t n = strnlen(from, STATUS_TEXT_SIZE - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void consume(LoaderLineReader& reader, std::size_t used) {
  std::memmove(reader.buffer, reader.buffer + used, reader.fill - used);
  reader.fill -= used;
}

}  // namespace

bool loader_parse_greeting(const char* line, LoaderVersion* version) {
  const std::size_t n = std::strlen(GREETING_PREFIX);
  if (std::strncmp(line, GREETING_PREFIX, n) != 0) return false;
  const char* p = line + n;
  LoaderVersion v;
  if (!parse_int(p, v.major) || *p != '.') return false;
  ++p;
  if (!parse_int(p, v.minor)) return false;
  *version = v;
  return true;
}

std::string loader_version_string(const LoaderVersion& version) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", version.major, version.minor);
  return text;
}

bool loader_version_reaches(const LoaderVersion& version, int major, int minor) {
  return version.major > major || (version.major == major && version.minor >= minor);
}

std::string loader_command(const char* key, const std::string& value) { return key + value + "\n"; }

unsigned loader_parse_status_line(const char* line, LoaderStatus& s) {
  int i = 0;
  unsigned u = 0;
  if (numeric_value(line, "readable", "%d", &i)) return s.readable = i, 0x01;
  if (numeric_value(line, "auto", "%d", &i)) return s.automatic = i, 0x02;
  if (numeric_value(line, "online", "%d", &i)) return s.online = i, 0x04;
  if (numeric_value(line, "online_count", "%u", &u)) return s.online_count = u, 0x08;
  if (numeric_value(line, "offline_count", "%u", &u)) return s.offline_count = u, 0x10;
  if (numeric_value(line, "state", "%d", &i)) return s.state = i, 0x20;
  if (std::strncmp(line, "dir:", 4) == 0) {
    copy_cut(s.dir, line + 4);
    return 0x40;
  }
  if (std::strncmp(line, "file:", 5) == 0) {
    copy_cut(s.file, line + 5);
    return 0x80;
  }
  return 0;
}

std::string loader_log_batch(const LoaderLog& log, int& count) {
  if (count > log.count) count = log.count;
  std::string batch = "log:" + std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i) {
    const LoaderLogEntry& e = log.entries[i];
    const char* text = log.pool.get() + e.offset;
    const std::size_t length = std::strlen(text);
    unsigned char header[16] = {0xFC, 0xA9};
    header[2] = static_cast<unsigned char>(length & 0xFF);
    header[3] = static_cast<unsigned char>(length >> 8);
    header[4] = static_cast<unsigned char>(log.tool_code);
    put32(header + 8, static_cast<std::uint32_t>(e.seconds));
    put32(header + 12, e.micros);
    batch.append(reinterpret_cast<const char*>(header), sizeof header);
    batch.append(text, length + 1);
  }
  return batch;
}

char* loader_reader_space(LoaderLineReader& reader, std::size_t* room) {
  *room = sizeof reader.buffer - reader.fill;
  return reader.buffer + reader.fill;
}

void loader_reader_added(LoaderLineReader& reader, std::size_t length) { reader.fill += length; }

void loader_reader_clear(LoaderLineReader& reader) {
  reader.fill = 0;
  reader.skipping = false;
}

bool loader_take_line(LoaderLineReader& reader, char* line, std::size_t capacity, bool* dropped_long) {
  for (;;) {
    if (reader.skipping) {
      // The rest of a line too long for the buffer: thrown away up to its end.
      const void* nl = std::memchr(reader.buffer, '\n', reader.fill);
      consume(reader,
              nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - reader.buffer) + 1 : reader.fill);
      reader.skipping = nl == nullptr;
      if (reader.skipping) return false;
    }
    if (const void* nl = std::memchr(reader.buffer, '\n', reader.fill)) {
      const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(nl) - reader.buffer);
      const std::size_t k = p < capacity - 1 ? p : capacity - 1;
      std::memcpy(line, reader.buffer, k);
      line[k] = '\0';
      if (k > 0 && line[k - 1] == '\r') line[k - 1] = '\0';
      consume(reader, p + 1);
      return true;
    }
    // A full buffer without a line end can never become a line: it is
    // dropped, with the rest of that line, and reading goes on.
    if (reader.fill < sizeof reader.buffer) return false;
    *dropped_long = true;
    reader.fill = 0;
    reader.skipping = true;
  }
}
