// installed.json as kestrokit reads it from a data folder, where any
// program (or an older release of ours) may have left it: a record it
// accepts names only folders that can be ours.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installed_record.h"
#include "package_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstalledRecord record;
  std::string err;
  if (!installed_record_read(std::string_view(reinterpret_cast<const char*>(data), size), record, &err)) {
    if (err.empty()) __builtin_trap();
    return 0;
  }
  if (!package_name_ok(record.package) || !package_name_ok(record.version)) __builtin_trap();
  for (const auto& [name, version] : record.tools)
    if (!package_name_ok(name) || !package_name_ok(version)) __builtin_trap();
  return 0;
}
