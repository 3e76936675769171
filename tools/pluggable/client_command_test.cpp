/*
 * Checks the parsing of command lines, HELLO versions and OPEN addresses, and the exact JSON text
 * of answers. The tests are tables of inputs and expected results, run through the functions
 * directly, without standard input or output; the failing input is printed with most checks.
 */
#include "client_command.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ClientCommandTest, LinesSplitIntoVerbAndArguments) {
  const struct {
    std::string line;
    bool ok;
    std::string verb;
    std::vector<std::string> args;
  } cases[] = {
      {"HELLO 1 \"arduino-cli 1.0.0 (linux)\"", true, "HELLO", {"1", "arduino-cli 1.0.0 (linux)"}},
      {"START_SYNC\r", true, "START_SYNC", {}},
      {"  OPEN  127.0.0.1:5 /sys/devices/x  ", true, "OPEN", {"127.0.0.1:5", "/sys/devices/x"}},
      {"CONFIGURE baudrate 115200", true, "CONFIGURE", {"baudrate", "115200"}},
      {"HELLO 1 \"cut", false, "", {}},
      {"", false, "", {}},
      {"\"\" x", false, "", {}},
  };
  for (const auto& c : cases) {
    ClientCommand command;
    EXPECT_EQ(parse_client_command(c.line, command), c.ok) << c.line;
    // For a refused line only the result counts; its verb and arguments are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(command.verb, c.verb) << c.line;
    EXPECT_EQ(command.args, c.args) << c.line;
  }
}

TEST(ClientCommandTest, HelloVersionsAndAddresses) {
  const struct {
    std::string line;
    int version;
  } hellos[] = {{"HELLO 1 \"a\"", 1}, {"HELLO 2 \"a\"", 2}, {"HELLO 0 \"a\"", 0},
                {"HELLO 1", 0},       {"HELLO x \"a\"", 0}, {"HELLO 99999 \"a\"", 0}};
  for (const auto& h : hellos) {
    ClientCommand command;
    // Each line must parse, even those with a bad version, so that the 0 comes from hello_version
    // and not from an empty command.
    ASSERT_TRUE(parse_client_command(h.line, command));
    EXPECT_EQ(hello_version(command), h.version) << h.line;
  }
  // The ports stand on both sides of each limit: 65535 passes, 65536 and 0 do not. localhost fails
  // because names are not resolved.
  const struct {
    std::string text;
    bool ok;
    int port;
  } addresses[] = {{"127.0.0.1:50000", true, 50000}, {"127.0.0.1:65535", true, 65535},
                   {"127.0.0.1:65536", false, 0},    {"127.0.0.1:0", false, 0},
                   {"localhost:80", false, 0},       {"127.0.0.1:", false, 0},
                   {"127.0.0.1", false, 0},          {":80", false, 0}};
  for (const auto& a : addresses) {
    sockaddr_in addr{};
    EXPECT_EQ(parse_client_address(a.text, addr), a.ok) << a.text;
    if (a.ok) {
      // The port is stored in network byte order, so it is turned back before it is compared.
      EXPECT_EQ(ntohs(addr.sin_port), a.port) << a.text;
    }
  }
}

// Whatever a client sends comes back inside an answer's message: it must
// stay valid JSON and valid UTF-8.
TEST(ClientCommandTest, JsonTextEscapesAndReplaces) {
  // Valid UTF-8 passes through unescaped, while a sequence cut short at the end of the text
  // becomes one U+FFFD. The three bytes of an encoded surrogate become three, one for each byte.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {std::string("\n\x01\x7f", 3), "\"\\n\\u0001\x7f\""},  // DEL is valid JSON as it is
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate is no character
  };
  for (const auto& c : cases) EXPECT_EQ(client_text(c.in), c.out) << c.in;
}

// An answer's members go out in the order they were set, compact.
TEST(ClientCommandTest, AnswersKeepTheirOrder) {
  // The members are deliberately not in alphabetical order, which a plain nlohmann::json object
  // would sort them into.
  const ClientValue answer = {{"eventType", "open"}, {"error", true}, {"message", "No \"board\""}};
  EXPECT_EQ(client_text(answer), "{\"eventType\":\"open\",\"error\":true,\"message\":\"No \\\"board\\\"\"}");
  const ClientValue list = {{"eventType", "list"}, {"ports", ClientValue::array()}};
  EXPECT_EQ(client_text(list), "{\"eventType\":\"list\",\"ports\":[]}");
}

}  // namespace
