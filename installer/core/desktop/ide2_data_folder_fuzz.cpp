// Fuzzes the reading of the IDE 2.x settings. A folder it names is absolute,
// printable, on one line and without a trailing "/"; a refusal is one line
// naming the file. The same text with CR LF line ends reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ide2_data_folder.h"

namespace {

const std::string FILE_NAME = "/h/.arduinoIDE/arduino-cli.yaml";

bool read(std::string_view text, std::optional<std::string>& data, std::string& err) {
  const bool ok = ide2_config_data(text, FILE_NAME, data, &err);
  if (ok != err.empty() || (!ok && data)) std::abort();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::optional<std::string> data;
  std::string err;
  if (read(text, data, err)) {
    if (data && (data->empty() || (*data)[0] != '/' || (data->size() > 1 && data->back() == '/')))
      std::abort();
    for (const char c : data.value_or(""))
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') std::abort();
  } else {
    if (err.find('\n') != std::string::npos) std::abort();
    if (!err.starts_with("Unable to read \"" + FILE_NAME + "\", line ") &&
        !err.starts_with("\"" + FILE_NAME + "\", line "))
      std::abort();
  }
  if (text.find('\r') != std::string_view::npos) return 0;
  std::string with_cr;
  for (const char c : text) with_cr += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
  std::optional<std::string> data_cr;
  std::string err_cr;
  read(with_cr, data_cr, err_cr);
  if (data_cr != data || err_cr != err) std::abort();
  return 0;
}
