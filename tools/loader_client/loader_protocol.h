// The Kestro Loader's wire format, read and written in this one place: the
// greeting, the commands and their replies, the status reply's lines, and
// the log batch. Nothing here touches a socket: the link (loader_link.h)
// moves the bytes.
#pragma once

#include <cstddef>
#include <string>

#include "loader_log.h"
#include "loader_ports.h"

constexpr std::size_t STATUS_TEXT_SIZE = 1024;
/// The one reply that says a command was taken.
constexpr const char* LOADER_OK = "Ok";
/// The line that ends a status reply.
constexpr const char* LOADER_STATUS_END = "EOT";
constexpr const char* LOADER_STATUS_COMMAND = "status\n";

/// The loader's version, from its greeting.
struct LoaderVersion {
  int major = 0;
  int minor = 0;
};

/// True when `line` is a greeting, "Kestro Loader <major>.<minor>" with
/// anything after it; each number as scanf's %d reads it (space, sign,
/// digits), and refused when it does not fit an int.
bool loader_parse_greeting(const char* line, LoaderVersion* version);

/// "%d.%02d".
std::string loader_version_string(const LoaderVersion& version);

bool loader_version_reaches(const LoaderVersion& version, int major, int minor);

/// A command line: `key` (with its own ":") and `value`, ended by "\n".
std::string loader_command(const char* key, const std::string& value);

/// The loader's reply to "status\n".
struct LoaderStatus {
  int readable, automatic, online;
  unsigned online_count, offline_count;
  int state;
  char dir[STATUS_TEXT_SIZE];
  char file[STATUS_TEXT_SIZE];
};

/// Every field bit of a status reply together.
constexpr unsigned STATUS_ALL_FIELDS = 0xFF;

/// Parses one reply line into `status`; returns the field bit it set (0x01
/// readable ... 0x80 file), or 0 for a line that is no key. dir: and file:
/// are cut at STATUS_TEXT_SIZE - 1 characters.
unsigned loader_parse_status_line(const char* line, LoaderStatus& status);

/// The first `count` stored messages (all of them when `count` exceeds
/// them; `count` is set to the number taken) as the bytes of one log batch.
std::string loader_log_batch(const LoaderLog& log, int& count);

/// What a peer sent, split into lines. It holds RECEIVE_BUFFER_SIZE bytes:
/// a line longer than that is dropped whole.
struct LoaderLineReader {
  char buffer[RECEIVE_BUFFER_SIZE] = {};
  std::size_t fill = 0;
  bool skipping = false;  ///< inside a line too long for the buffer
};

/// Where the next received bytes go, and how many fit (0 when the buffer is
/// full; loader_take_line then makes room).
char* loader_reader_space(LoaderLineReader& reader, std::size_t* room);

/// Counts `length` bytes received into the space.
void loader_reader_added(LoaderLineReader& reader, std::size_t length);

/// Forgets every byte held, partial lines included.
void loader_reader_clear(LoaderLineReader& reader);

/// Takes the next whole line (without "\n", and without a final "\r") into
/// `line`, at most capacity-1 characters; the rest of a longer line is
/// dropped. False when no whole line is held. `dropped_long` is set when a
/// line longer than the buffer was thrown away on the way.
bool loader_take_line(LoaderLineReader& reader, char* line, std::size_t capacity, bool* dropped_long);
