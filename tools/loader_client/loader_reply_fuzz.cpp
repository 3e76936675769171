// Fuzzes what a loader peer sends: the input arrives in pieces of varying
// size, the line reader splits it, and each line goes through the greeting
// and status parsers, as the link hands them what a socket gave.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "loader_protocol.h"

namespace {

void take_lines(LoaderLineReader& reader, LoaderStatus& status) {
  char line[STATUS_TEXT_SIZE + 64];
  bool dropped_long = false;
  while (loader_take_line(reader, line, sizeof line, &dropped_long)) {
    if (std::strlen(line) >= sizeof line) std::abort();
    LoaderVersion version;
    loader_parse_greeting(line, &version);
    loader_parse_status_line(line, status);
  }
  if (reader.fill > sizeof reader.buffer) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LoaderLineReader reader;
  LoaderStatus status{};
  // The first byte picks the size of the pieces, as a socket's reads would.
  const std::size_t piece = size > 0 ? 1 + data[0] * 37u : 1;
  for (std::size_t at = 0; at < size;) {
    std::size_t room = 0;
    char* space = loader_reader_space(reader, &room);
    const std::size_t n = std::min({piece, room, size - at});
    std::copy_n(data + at, n, reinterpret_cast<std::uint8_t*>(space));
    loader_reader_added(reader, n);
    at += n;
    take_lines(reader, status);
  }
  if (std::strlen(status.dir) >= STATUS_TEXT_SIZE || std::strlen(status.file) >= STATUS_TEXT_SIZE)
    std::abort();
  return 0;
}
