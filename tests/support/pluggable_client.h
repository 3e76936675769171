// A strict client of the IDE 2.x pluggable discovery and monitor protocols,
// written from their published rules and from what arduino-cli's client
// does: commands on the tool's standard input, a stream of JSON values on
// its standard output. Every value is checked as the client would need it
// (any invalid byte, a number where a string belongs, a remove without its
// protocol, an event nobody asked for); a fault fails the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "json_value.h"
#include "usb_testbed.h"

class PluggableClient {
 public:
  PluggableClient(const UsbTestbed& testbed, const std::string& program);
  /// The tool started by a command line of its own (another user's, say).
  PluggableClient(const UsbTestbed& testbed, const std::vector<std::string>& argv);

  /// Sends `line` and returns its answer. With `late_seconds`, reads the
  /// answer only that much later, and then drops every add and remove that
  /// had arrived with it, as arduino-cli's client does before its event
  /// queue exists. A null value when no answer came within 10 s.
  Json command(const std::string& line, double late_seconds = 0);

  /// Sends `line` without waiting for its answer.
  void send(const std::string& line);

  /// The next value that is not an add or remove (an answer, or the
  /// monitor's port_closed), or a null value after `seconds`.
  Json next(double seconds);

  /// Reads on for `seconds`, keeping the events.
  void pump(double seconds);

  /// Reads until an event satisfies `wanted` or `seconds` pass.
  bool wait_event(const std::function<bool(const Json&)>& wanted, double seconds);

  /// The add and remove events received and kept, in order.
  std::vector<Json> events;
  /// Those dropped by a late read of an answer.
  int dropped = 0;

  ToolProcess tool;

 private:
  // The next complete value, handled: events are kept, the first other
  // value is returned. Null when none came within `seconds`.
  bool next_value(Json& value, double seconds);
  void check_event(const Json& event);
  std::size_t pos_ = 0;
  bool syncing_ = false;
};

/// What is wrong with a port object as the client reads it ("" when
/// nothing): every field a string, properties an object of strings.
std::string port_problem(const Json& port);
