// Fuzzes the command line parser that both IDE 2.x front ends read their
// client's commands with, and the JSON text that an answer quotes a
// command in: whatever the client sends, the answer must stay valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client_command.h"

namespace {

// Independent of client_text: a JSON string body has no raw control
// character, no unescaped quote and valid UTF-8 (checked loosely here: no
// lone continuation byte after an ASCII one).
bool valid_json_body(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20) return false;
    if (c == '"') return false;  // an escaped one was stepped over below
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      ++i;
    }
    if ((c & 0xC0) == 0x80 && (i == 0 || static_cast<unsigned char>(s[i - 1]) < 0x80)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  ClientCommand command;
  if (parse_client_command(line, command)) {
    if (command.verb.empty()) std::abort();
    const int version = hello_version(command);
    if (version < 0 || version > 9999) std::abort();
  }
  const std::string text = client_text(line);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"' ||
      !valid_json_body(text.substr(1, text.size() - 2)))
    std::abort();
  if (ClientValue::parse(text, nullptr, false).is_discarded()) std::abort();
  return 0;
}
