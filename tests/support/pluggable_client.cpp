/*
 * Drives a tool through its standard streams and checks the JSON it writes. tool.out holds the
 * output and pos_ marks how far it has been consumed; next_value decodes from there, checks and
 * keeps events, and hands any other value to command, next or pump. Only command updates syncing_,
 * from the answers to start_sync and stop, so events that follow a start_sync answered through
 * next fail the test.
 */
#include "pluggable_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "deadline.h"

namespace {

bool is_event(const Json& v) {
  const std::string& type = v["eventType"].text;
  return type == "add" || type == "remove";
}

}  // namespace

std::string port_problem(const Json& port) {
  if (port.type != Json::Type::OBJECT) return "the port is no object";
  // A missing key reads as a null value, so it is reported here just like one of the wrong type.
  for (const char* key : {"address", "label", "protocol", "protocolLabel", "hardwareId"})
    if (!port[key].is_string()) return std::string("the port's ") + key + " is no string";
  if (port["properties"].type != Json::Type::OBJECT) return "the port's properties are no object";
  for (const auto& [key, value] : port["properties"].members)
    if (!value.is_string()) return "property " + key + " is no string";
  return "";
}

PluggableClient::PluggableClient(const UsbTestbed& testbed, const std::string& program)
    : tool(testbed, {program}) {}

PluggableClient::PluggableClient(const UsbTestbed& testbed, const std::vector<std::string>& argv)
    : tool(testbed, argv) {}

void PluggableClient::check_event(const Json& event) {
  EXPECT_TRUE(syncing_) << "an event while not syncing";
  const Json& port = event["port"];
  if (event["eventType"].text == "add") {
    EXPECT_EQ(port_problem(port), "");
  } else {
    EXPECT_TRUE(port["address"].is_string()) << "a remove without its address";
    EXPECT_TRUE(port["protocol"].is_string()) << "a remove without its protocol";
  }
}

bool PluggableClient::next_value(Json& value, double seconds) {
  const double deadline = seconds_now() + seconds;
  for (;;) {
    std::string error;
    const JsonRead r = read_json(tool.out, pos_, value, error);
    if (r == JsonRead::INVALID) {
      ADD_FAILURE() << "invalid JSON from the tool: " << error << "\n" << tool.out.substr(pos_);
      // Nothing tells where the next value would start after a fault, so the rest of the received
      // text is skipped. Otherwise each later call would report the same fault again.
      pos_ = tool.out.size();
      return false;
    }
    if (r == JsonRead::VALUE) {
      EXPECT_EQ(value.type, Json::Type::OBJECT);
      EXPECT_TRUE(value["eventType"].is_string()) << "a value without eventType";
      if (is_event(value)) {
        check_event(value);
        events.push_back(value);
        continue;
      }
      return true;
    }
    // Time is checked only once no complete value is left. With 0 seconds, values already received
    // are still handled, but the tool is not read again; pump(0) relies on this.
    const double left = deadline - seconds_now();
    if (left <= 0) return false;
    tool.pump(left < 0.01 ? left : 0.01);
  }
}

Json PluggableClient::command(const std::string& line, double late_seconds) {
  // Whatever came before the command belongs to the time before it.
  pump(0);
  tool.write_stdin(line + "\n");
  Json answer;
  if (late_seconds > 0) {
    // The answer arrives; the client gets to it only `late_seconds` later.
    std::string error;
    const double until = seconds_now() + 10;
    // This only peeks: read_json moves the scratch position at, while pos_ stays before the
    // answer, which is decoded again after the sleep.
    for (std::size_t at = pos_;
         read_json(tool.out, at, answer, error) == JsonRead::INCOMPLETE && seconds_now() < until; at = pos_)
      tool.pump(0.002);
    std::this_thread::sleep_for(std::chrono::duration<double>(late_seconds));
    // Takes in what the tool wrote during the sleep, so that those events can be dropped too.
    tool.pump(0.005);
    // The answer is read, and what was decoded with it is lost.
    if (read_json(tool.out, pos_, answer, error) != JsonRead::VALUE) {
      ADD_FAILURE() << "no answer to " << line << " after " << late_seconds << " s: " << error;
      return Json{};
    }
    Json lost;
    std::size_t at = pos_;
    // pos_ follows at only past whole events, so an incomplete value or one that is no event stays
    // for the next read. Dropped events skip check_event and are only counted: two adds behind the
    // answer raise dropped by 2.
    while (read_json(tool.out, at, lost, error) == JsonRead::VALUE && is_event(lost)) {
      ++dropped;
      pos_ = at;
    }
  } else if (!next_value(answer, 10)) {
    ADD_FAILURE() << "no answer to " << line;
    return Json{};
  }
  const std::string& type = answer["eventType"].text;
  if (type != "list") {
    EXPECT_TRUE(answer["message"].is_string()) << line << ": an answer without its message";
  }
  if (answer["error"].type != Json::Type::NUL) {
    EXPECT_TRUE(answer["error"].type == Json::Type::BOOL && answer["error"].boolean) << line;
  }
  // An absent error reads as a null value whose boolean is false, and so counts as success.
  const bool failed = answer["error"].boolean;
  if (type == "start_sync" && !failed) syncing_ = true;
  if (type == "stop" && !failed) syncing_ = false;
  return answer;
}

void PluggableClient::send(const std::string& line) {
  pump(0);
  tool.write_stdin(line + "\n");
}

Json PluggableClient::next(double seconds) {
  Json value;
  if (!next_value(value, seconds)) return Json{};
  return value;
}

void PluggableClient::pump(double seconds) {
  const double deadline = seconds_now() + seconds;
  Json value;
  for (;;) {
    while (next_value(value, 0)) ADD_FAILURE() << "a value nobody asked for: " << value["eventType"].text;
    if (seconds_now() >= deadline) return;
    tool.pump(0.01);
  }
}

bool PluggableClient::wait_event(const std::function<bool(const Json&)>& wanted, double seconds) {
  const double deadline = seconds_now() + seconds;
  // Starts at the first kept event, so one that came before this call can satisfy it too. An index
  // stays valid when pump makes the vector grow, and no event is tested twice.
  std::size_t seen = 0;
  for (;;) {
    for (; seen < events.size(); ++seen)
      if (wanted(events[seen])) return true;
    if (seconds_now() >= deadline) return false;
    // Waiting goes through pump, so a value other than an event that arrives meanwhile fails the
    // test.
    pump(0.01);
  }
}
