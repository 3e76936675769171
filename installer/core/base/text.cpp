#include "text.h"

#include <cstring>

const char* starts_with(const char* s, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  return std::strncmp(s, prefix, n) == 0 ? s + n : nullptr;
}

bool ends_with(const char* s, const char* suffix) {
  std::size_t ls = std::strlen(s), lx = std::strlen(suffix);
  return ls >= lx && std::memcmp(s + ls - lx, suffix, lx) == 0;
}
