/*
 * Turns the bytes of standard input into commands for a tool's handler, and the tool's answers
 * into single JSON lines on standard output. Each loop round does at most one read; complete lines
 * go to the handler, while an unfinished one waits in CommandReader for the next read. Answers go
 * out through client_send, and once a write fails there, ClientOutput::gone stays set and later
 * answers are dropped.
 */
#include "client_command.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

// A quote counts only at the start of a word, and nothing escapes one inside it: a"b c" gives the
// two words a"b and c". The output is cleared first, so a refused line leaves nothing of an
// earlier command in it.
bool parse_client_command(std::string_view line, ClientCommand& out) {
  out = ClientCommand{};
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t at = 0;
  std::vector<std::string> words;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    std::string word;
    if (line[at] == '"') {
      const std::size_t end = line.find('"', at + 1);
      if (end == std::string_view::npos) return false;
      word.assign(line.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      const std::size_t end = line.find_first_of(" \t", at);
      word.assign(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      at = end == std::string_view::npos ? line.size() : end;
    }
    words.push_back(std::move(word));
  }
  // An empty quoted word is kept as an argument but refused as the verb.
  if (words.empty() || words.front().empty()) return false;
  out.verb = std::move(words.front());
  out.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  return true;
}

int hello_version(const ClientCommand& command) {
  if (command.args.size() != 2) return 0;
  const std::string& v = command.args[0];
  // At most four digits reach std::stoi, so it can neither throw nor overflow: 99999 is refused
  // here by its length.
  if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int version = std::stoi(v);
  return version >= 1 ? version : 0;
}

bool parse_client_address(const std::string& text, sockaddr_in& out) {
  out = sockaddr_in{};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  // Five digits always fit std::stoul; 65536 passes this test and is refused by the range check
  // below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long number = std::stoul(port);
  if (number == 0 || number > 65535) return false;
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<unsigned short>(number));
  // inet_pton takes dotted numbers only, so a host name or an empty host fails here, after the
  // family and port were stored: the output counts only when the result is true.
  return inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

std::string client_text(const ClientValue& value) {
  return value.dump(-1, ' ', false, ClientValue::error_handler_t::replace);
}

void client_send(ClientOutput& client, const ClientValue& event) {
  const std::string line = client_text(event) + "\n";
  std::size_t done = 0;
  while (done < line.size() && !client.gone) {
    // One write may take only part of the line, so the loop goes on from `done` until all of it is
    // out.
    const ssize_t n = write(1, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) client.gone = true;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

std::string client_event_name(std::string_view verb) {
  std::string event(verb);
  // Only ASCII letters change, whatever the locale: START_SYNC becomes start_sync.
  for (char& c : event)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return event;
}

void client_ok(ClientOutput& client, const char* event) {
  client_send(client, {{"eventType", event}, {"message", "OK"}});
}

void client_error(ClientOutput& client, const std::string& event, const std::string& message) {
  client_send(client, {{"eventType", event}, {"error", true}, {"message", message}});
}

bool client_answer_hello(ClientOutput& client, const ClientCommand& command) {
  // The version asked for is checked for its form only: HELLO 2 is also answered with
  // PLUGGABLE_PROTOCOL_VERSION.
  if (hello_version(command) == 0) {
    client_error(client, "hello", "Invalid HELLO command");
    return false;
  }
  client_send(client,
              {{"eventType", "hello"}, {"protocolVersion", PLUGGABLE_PROTOCOL_VERSION}, {"message", "OK"}});
  return true;
}

void client_answer_quit(ClientOutput& client) { client_ok(client, "quit"); }

bool client_gone(const ClientOutput& client) { return client.gone; }

bool client_parse_or_refuse(ClientOutput& client, std::string_view line, ClientCommand& out) {
  if (parse_client_command(line, out)) return true;
  // A bare line end gets no answer, but a line of spaces has no verb either and does get the
  // error.
  if (!line.empty() && line != "\r")
    client_error(client, "command_error", "Command not understood: " + std::string(line));
  return false;
}

bool client_read_commands(CommandReader& reader, const std::function<bool(std::string_view line)>& handle) {
  char bytes[4096];
  const ssize_t n = read(0, bytes, sizeof bytes);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  // A last line without its "\n" is never run: what is pending is dropped with the end of input.
  if (n == 0) return false;
  std::string_view rest(bytes, static_cast<std::size_t>(n));
  for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos;) {
    const std::string_view tail = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    // The kept start and the new end count together, a "\r" included: 4000 pending bytes and 97
    // new ones make 4097, one too many.
    const bool overlong = reader.overlong || reader.pending.size() + tail.size() > COMMAND_LINE_MAX;
    std::string line;
    if (!overlong) line = reader.pending + std::string(tail);
    // Reset before the handler runs, so that the next line starts empty.
    reader.pending.clear();
    reader.overlong = false;
    if (!handle(overlong ? std::string_view("TOO_LONG") : std::string_view(line))) return false;
  }
  // The start of a line too long for any command is not kept: only its end
  // is waited for, to answer it once.
  if (reader.overlong || reader.pending.size() + rest.size() > COMMAND_LINE_MAX) {
    reader.pending.clear();
    reader.overlong = true;
  } else {
    reader.pending.append(rest);
  }
  return true;
}

LoopPart client_commands_part(CommandReader& reader, std::function<bool(std::string_view line)> handle,
                              bool& ended) {
  return LoopPart{
      [](LoopWait& wait) { wait.watch(0, POLLIN); },
      [&reader, &ended, handle = std::move(handle)](const LoopWait& wait) {
        // A hangup or an error must lead to the read too, since only the read finds the end of
        // input.
        if ((wait.revents(0) & (POLLIN | POLLHUP | POLLERR)) && !client_read_commands(reader, handle))
          ended = true;
      }};
}
