/*
 * Tests and cuts strings by prefix and suffix, and checks level by level that a path stays
 * relative, without touching the disk.
 */
#include "text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

const char* after_prefix(const char* s, const char* prefix) {
  return std::string_view(s).starts_with(prefix) ? s + std::strlen(prefix) : nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  // Runs once more when `at` equals the size, so "a/" is refused for its empty last level.
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view level = path.substr(at, slash - at);
    if (level.empty() || level == "." || level == "..") return false;
    at = slash + 1;
  }
  return true;
}
