// Fuzzes the parser of the record of earlier releases: every path it
// accepts must stay below the folder, and every checksum must be one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_below.h"
#include "placement_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  EarlierPlacements p;
  std::string err;
  if (!placement_record_parse(text, p, &err)) {
    if (err.empty()) std::abort();
    return 0;
  }
  for (const auto& [path, at] : p.at) {
    if (!fuzz_path_below(path)) std::abort();
    for (const std::string& sum : at.sha256)
      if (sum.size() != 64) std::abort();
    for (const auto& jar : at.jars)
      for (const auto& [member, sum] : jar)
        if (member.empty() || sum.size() != 64) std::abort();
  }
  return 0;
}
