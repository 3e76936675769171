#include "text.h"

#include <cstdio>
#include <cstring>

namespace {

char join_buffer[JOIN_BUFFER_SIZE];

}  // namespace

const char* starts_with(const char* s, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  return std::strncmp(s, prefix, n) == 0 ? s + n : nullptr;
}

bool ends_with(const char* s, const char* suffix) {
  std::size_t ls = std::strlen(s), lx = std::strlen(suffix);
  return ls >= lx && std::memcmp(s + ls - lx, suffix, lx) == 0;
}

const char* join2(const char* a, const char* b) {
  // Either argument may be an earlier result, so build aside first.
  char joined[JOIN_BUFFER_SIZE];
  std::snprintf(joined, sizeof joined, "%s%s", a, b);
  std::memcpy(join_buffer, joined, sizeof joined);
  return join_buffer;
}

void entry_text_reset() { join_buffer[0] = '\0'; }
