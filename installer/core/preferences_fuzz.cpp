// Fuzzes the preferences rewrite. A rewritten text must select a Kestro
// board, so rewriting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string old_text(reinterpret_cast<const char*>(data), size);
  std::string once;
  if (!preferences_rewrite(old_text, once)) return 0;
  std::string twice;
  if (preferences_rewrite(once, twice)) std::abort();
  return 0;
}
