// Fuzzes the payload build's name and link checks: each input line is an
// entry, "path" for a file or "path --> target" for a link. The entries are
// put in install order, as the build does, then checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload_check.h"
#include "payload_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using payload_build::SourceEntry;
  std::vector<SourceEntry> entries;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  while (at <= input.size() && entries.size() < 200) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(at, end - at);
    at = end + 1;
    SourceEntry& e = entries.emplace_back();
    const std::size_t arrow = line.find(" --> ");
    e.is_link = arrow != std::string::npos;
    e.path = e.is_link ? line.substr(0, arrow) : line;
    if (e.is_link) e.target = line.substr(arrow + 5);
    e.size = line.size();
  }
  std::stable_sort(entries.begin(), entries.end(), payload_build::payload_order_less);
  payload_build::payload_check(entries);
  return 0;
}
