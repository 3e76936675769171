// What an IDE 2.x or arduino-cli client sends to a pluggable discovery and
// to a pluggable monitor on standard input, and the JSON text of the
// answers: shared by kestro_discovery and kestro_monitor.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>
#include <vector>

/// The protocol's name for Kestro ports, which the discovery reports and
/// the monitor serves, and what the client shows for it.
constexpr const char* KESTRO_PROTOCOL = "kestro";
constexpr const char* KESTRO_PROTOCOL_LABEL = "Kestro Ports";

/// Longest command line read; a longer one is answered as an unknown
/// command and dropped whole.
constexpr std::size_t COMMAND_LINE_MAX = 4096;

/// One command line: its verb (upper case, as sent: the protocols' verbs
/// are upper case) and its arguments, split at spaces, where a
/// double-quoted argument may hold spaces (the HELLO agent).
struct ClientCommand {
  std::string verb;
  std::vector<std::string> args;
};

/// Splits `line` (without its "\n"; a final "\r" is dropped). False for a
/// line without a verb, or with an unterminated quote.
bool parse_client_command(std::string_view line, ClientCommand& out);

/// The protocol version of "HELLO <version> \"<agent>\"": a decimal number
/// from 1 to 9999, and the agent in quotes. 0 when the arguments are not
/// that.
int hello_version(const ClientCommand& command);

/// The address of a monitor's OPEN, "IPV4:PORT" (a dotted IPv4 address and
/// a port from 1 to 65535), as a socket address. False for anything else.
bool parse_client_address(const std::string& text, sockaddr_in& out);

/// `text` as the inside of a JSON string: quote, backslash and control
/// characters escaped; bytes that are not UTF-8 become U+FFFD, so that
/// every answer is valid JSON whatever the client sent.
std::string json_text(std::string_view text);
