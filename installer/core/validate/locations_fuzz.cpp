// Fuzzes the locations.txt parser: the first line of the input is the key,
// the rest the file's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "locations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string::npos) return 0;
  const std::string key = input.substr(0, newline);
  const std::string text = input.substr(newline + 1);
  const std::optional<std::string> value = location_find(text.data(), text.size(), key.c_str());
  if (value && value->size() > LOCATION_VALUE_MAX) std::abort();
  return 0;
}
