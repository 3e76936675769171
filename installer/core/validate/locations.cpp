#include "locations.h"

#include <cstring>
#include <string>

#include "payload.h"

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int locations_entry(const std::string& release) {
  if (release.empty()) return -1;
  return payload_find((release + "/LINUX64/locations.txt").c_str());
}

std::optional<std::string> location_value(int entry, const char* key) {
  if (entry < 0 || entry >= PAYLOAD_COUNT) return std::nullopt;
  return location_find(reinterpret_cast<const char*>(payload_data[entry]), payload_sizes[entry], key);
}

std::optional<std::string> release_location(const std::string& release, const char* key) {
  return location_value(locations_entry(release), key);
}

std::optional<std::string> location_find(const char* text, std::size_t size, const char* key) {
  if (!key || !*key) return std::nullopt;
  const std::size_t key_length = std::strlen(key);
  std::size_t at = 0;
  for (;; ++at) {
    if (at + key_length >= size) return std::nullopt;
    if (std::memcmp(text + at, key, key_length) == 0) break;
  }
  std::size_t p = at + key_length;
  while (p < size && is_space(static_cast<unsigned char>(text[p]))) ++p;
  if (p >= size || text[p] != '"') return std::nullopt;
  ++p;
  std::size_t n = 0;
  // A NUL ends the value as it ends any path made of it.
  while (p + n < size && text[p + n] != '"' && text[p + n] != '\0' && n < LOCATION_VALUE_MAX) ++n;
  return std::string(text + p, n);
}
