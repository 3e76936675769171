// Fuzzes the parser of the record of earlier releases: every path it
// accepts must stay below the folder, and every checksum must be one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "placement_record.h"

namespace {

// Independent of the parser's own rule: not absolute, no level empty, "."
// or "..".
bool below(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string level = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (level.empty() || level == "." || level == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  EarlierPlacements p;
  std::string err;
  if (!placement_record_parse(text, p, &err)) {
    if (err.empty()) std::abort();
    return 0;
  }
  for (const auto& [path, at] : p.at) {
    if (!below(path)) std::abort();
    for (const std::string& sum : at.sha256)
      if (sum.size() != 64) std::abort();
    for (const auto& jar : at.jars)
      for (const auto& [member, sum] : jar)
        if (member.empty() || sum.size() != 64) std::abort();
  }
  return 0;
}
