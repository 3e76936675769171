// Fuzzes the backup manifest's parser: the manifest lies in a folder that
// its user may write to and steers what an uninstall, perhaps run as root,
// removes and writes. Every path it accepts must stay below the folder, and
// what it accepts must read back the same once written out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backup_manifest.h"
#include "fuzz_below.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  BackupManifest m;
  if (!backup_parse(text, m)) return 0;
  for (const std::string& p : m.dirs)
    if (!fuzz_path_below(p)) std::abort();
  for (const std::string& p : m.created)
    if (!fuzz_path_below(p)) std::abort();
  for (const ReplacedFile& r : m.replaced)
    if (!fuzz_path_below(r.path) || r.mode > 0777) std::abort();
  // A preference line goes into the user's preferences as it is: never a
  // control character that could start a line of its own.
  for (const std::string& line : m.preference_lines)
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if ((c < 0x20 && !(c == '\r' && i + 1 == line.size())) || c == 0x7f) std::abort();
    }
  const std::string once = backup_text(m);
  BackupManifest again;
  if (!backup_parse(once, again) || backup_text(again) != once) std::abort();
  return 0;
}
