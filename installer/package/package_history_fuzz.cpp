// The index a vendor already publishes, as the next build reads it, and the
// versions in it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "package_history.h"

namespace {

const char* FRESH = R"({"packages": [{"name": "kestro", "platforms": [{"name": "K", "architecture": "avr",
  "version": "1.58", "url": "u", "archiveFileName": "kestro-avr-1.58.tar.gz", "checksum": "SHA-256:p", "size": "1",
  "toolsDependencies": [{"packager": "kestro", "name": "arm", "version": "1.58"}]}],
  "tools": [{"name": "arm", "version": "1.58", "systems": [{"host": "x86_64-linux-gnu", "url": "u",
  "archiveFileName": "arm-1.58-x86_64-linux-gnu.tar.gz", "checksum": "SHA-256:a", "size": "1"}]}]}]})";

}  // namespace

// The same bytes serve as a version and as the published index. Refusals are normal results; only
// a broken rule traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string previous(reinterpret_cast<const char*>(data), size);
  ReleaseVersion v;
  // Any version that parses must compare equal to itself.
  if (release_version_parse(previous, &v) && release_version_compare(v, v) != 0) __builtin_trap();
  IndexHistory out;
  std::string err;
  // `out` is shared by both rounds but read only after a success, when it must name at least the
  // archive of the platform in FRESH.
  for (const bool replace : {false, true})
    if (index_with_history(FRESH, previous, replace, &out, &err) && out.archives.empty()) __builtin_trap();
  return 0;
}
