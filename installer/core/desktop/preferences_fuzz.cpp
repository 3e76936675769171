// Fuzzes the preferences rewrite and its undo. A rewritten text must select
// a Kestro board, so rewriting it again changes nothing; undoing the rewrite
// with the old board lines gives the old text back (a last line without its
// "\n" comes back with one).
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
  std::string undone;
  if (!preferences_undo_text(once, preferences_board_lines(old_text), undone)) std::abort();
  const std::size_t last = old_text.rfind('\n', old_text.size() - 1);
  const std::string last_line = old_text.substr(last == std::string::npos ? 0 : last + 1);
  const bool ends_open =
      !old_text.empty() && old_text.back() != '\n' && !preferences_board_lines(last_line).empty();
  if (undone != (ends_open ? old_text + "\n" : old_text)) std::abort();
  return 0;
}
