// What an IDE 2.x or arduino-cli client sends to a pluggable discovery and
// to a pluggable monitor on standard input, and the answers written back:
// shared by kestro_discovery and kestro_monitor.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tool_loop.h"

/// The protocol's name for Kestro ports, which the discovery reports and
/// the monitor serves, and what the client shows for it.
constexpr const char* KESTRO_PROTOCOL = "kestro";
constexpr const char* KESTRO_PROTOCOL_LABEL = "Kestro Ports";

/// Longest command line read; a longer one is answered once as an unknown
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

/// An answer, an event or a value inside one, as the client reads it: a JSON
/// value whose object members go out in the order they were set.
using ClientValue = nlohmann::ordered_json;

/// `value` as compact JSON text, the one writer of every answer and event:
/// bytes that are not UTF-8 become U+FFFD, so that it is valid JSON
/// whatever the client sent or a device is called.
std::string client_text(const ClientValue& value);

/// The client at the other end of standard output, as one tool's run
/// knows it.
struct ClientOutput {
  bool gone = false;  ///< a write failed: the client went away
};

/// Writes one answer or event (a JSON object, one line) to standard output.
/// A client that went away is remembered (client_gone), not an error here.
void client_send(ClientOutput& client, const ClientValue& event);

/// The eventType that answers command `verb`: the verb in lower case.
std::string client_event_name(std::string_view verb);

/// {"eventType":EVENT,"message":"OK"}.
void client_ok(ClientOutput& client, const char* event);

/// {"eventType":EVENT,"error":true,"message":MESSAGE}.
void client_error(ClientOutput& client, const std::string& event, const std::string& message);

/// The protocol version both tools speak, which their HELLO answer gives.
constexpr int PLUGGABLE_PROTOCOL_VERSION = 1;

/// Answers a HELLO that came at its time, alike in both tools: the hello
/// answer with PLUGGABLE_PROTOCOL_VERSION and true, or, for arguments that
/// are no version and agent (hello_version), the error answer and false.
/// A HELLO out of its time is each tool's own answer.
bool client_answer_hello(ClientOutput& client, const ClientCommand& command);

/// Answers QUIT, once the tool has nothing left to do: the client ends the
/// tool when it has the answer.
void client_answer_quit(ClientOutput& client);

/// Parses a command line for a handler: false for an empty line, and for a
/// line that is no command, which is answered with a command_error here.
bool client_parse_or_refuse(ClientOutput& client, std::string_view line, ClientCommand& out);

/// True once a write to the client failed: the tool then ends.
bool client_gone(const ClientOutput& client);

/// What standard input has given of the line being read.
struct CommandReader {
  std::string pending;    ///< the start of the next line, at most COMMAND_LINE_MAX bytes
  bool overlong = false;  ///< the line grew past COMMAND_LINE_MAX: the rest of it is dropped
};

/// Reads what standard input has now and hands each complete line to
/// `handle`. A line longer than COMMAND_LINE_MAX, however many reads it
/// takes, goes to `handle` once, as "TOO_LONG" (which no protocol knows),
/// and none of it is run. False at the end of standard input, or once
/// `handle` returns false (QUIT). A failed read (not EINTR or EAGAIN) is
/// an end too: a client whose pipe fails can send nothing more, and the
/// tool ends as when the client closes it.
bool client_read_commands(CommandReader& reader, const std::function<bool(std::string_view line)>& handle);

/// Standard input as one part of a tool's loop: each round that it has
/// something, client_read_commands hands its lines to `handle`. `ended`
/// becomes true at the end of standard input or once `handle` returns
/// false. `reader` and `ended` outlive the part.
LoopPart client_commands_part(CommandReader& reader, std::function<bool(std::string_view line)> handle,
                              bool& ended);
