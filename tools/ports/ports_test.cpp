#include "ports.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Locations and device names come from the kernel and udev; the IDE parses
// what they become as JSON, so any byte must come out as a valid string.
TEST(PortsJsonTest, StringsAreEscaped) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/devices/pci0000:00/usb1/1-2", "/devices/pci0000:00/usb1/1-2"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {std::string("nl\ncr\rtab\t\x01\x1f", 12), "nl\\u000acr\\u000dtab\\u0009\\u0001\\u001f"},
      {"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f"},  // UTF-8 and DEL pass as they are
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escaped(c.in), c.out) << c.in;
}

}  // namespace
