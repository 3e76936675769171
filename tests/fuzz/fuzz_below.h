// The fuzzers' own test that a path a parser accepted stays below its
// folder, written apart from the parsers' rule so that it can catch it.
#pragma once

#include <string>

/// True when no level of `path` is empty, "." or "..": an absolute path
/// has an empty first level.
inline bool fuzz_path_below(const std::string& path) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string level = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (level.empty() || level == "." || level == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}
