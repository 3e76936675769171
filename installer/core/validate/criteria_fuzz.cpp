// Fuzzes criteria text: every line kind, checked against a small folder.
#include <cstddef>
#include <cstdint>

#include "criteria.h"
#include "error_report.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StringValidationLog log;
  log.clear();
  ReleaseNumber release;
  release_from_name("1.8.19", release);
  criteria_check(&log, fuzz_folder().c_str(), reinterpret_cast<const char*>(data), size, release);
  return 0;
}
