// Fuzzes the jars that criteria lines open: the input becomes lib/fuzz.jar,
// which a zipfile: and a zipcksum: line then read.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "criteria.h"
#include "error_report.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string jar = fuzz_folder() + "lib/fuzz.jar";
  std::ofstream(jar, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  static const std::string text =
      "zipfile:lib/fuzz.jar\n"
      "zipcksum:lib/fuzz.jar 1 2 3 4 processing/app/Base.class\n";
  static StringValidationLog log;
  log.clear();
  ReleaseNumber release;
  release_from_name("1.8.19", release);
  criteria_check(&log, fuzz_folder().c_str(), text.data(), text.size(), release);
  return 0;
}
