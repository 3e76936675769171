/*
 * Checks key lookups in the unit payload's locations.txt files for 1.8.19 and 2.0.0, and in one
 * text given directly to the parser. The 2.0.0 file holds the malformed and oversized values.
 */
#include "locations.h"

#include <gtest/gtest.h>

#include <string>

#include "payload.h"

namespace {

class LocationsTest : public ::testing::Test {
 protected:
};

// Lookups go by release name here, so each row also covers the way from the name to the payload
// entry.
TEST_F(LocationsTest, LooksUpEachKeyOfTheMatchedRelease) {
  EXPECT_EQ(release_location("", "TOOL_SUBDIR"), std::nullopt);  // no release
  struct Case {
    const char* key;
    const char* value;  // nullptr: nothing
  } cases[] = {
      {"TOOL_SUBDIR", "hardware/tools/"},
      {"PLUGIN_SUBDIR", "tools/"},
      {"ARMLIB_SUBDIR", "hardware/tools/arm/arm-none-eabi/lib/"},
      {"LIBRARY_SUBDIR", "hardware/kestro/avr/libraries/"},
      {"CORES_SUBDIR", "hardware/kestro/avr/cores/"},
      {"KEYWORDS_SUBDIR", "lib/"},
      {"VERSION_SUBDIR", "lib/"},
      {"EXAMPLES_SUBDIR", "examples/"},
      {"BOARDS_SUBDIR", "hardware/kestro/avr/"},
      {"ARDUINO_JAR_FILE1", "lib/pde.jar"},
      {"ARDUINO_JAR_FILE2", "lib/arduino-core.jar"},
      {"SUBDIR", "hardware/tools/"},  // raw text: the first key that contains it
      {"OS_LINUX", nullptr},          // no quoted value after it
      {"MISSING_SUBDIR", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = release_location("1.8.19", c.key);
    if (c.value)
      EXPECT_EQ(got, std::string(c.value)) << c.key;
    else
      EXPECT_EQ(got, std::nullopt) << c.key;
  }
}

// The long value comes back cut to exactly LOCATION_VALUE_MAX characters. A value without a
// closing quote runs to the end of the text, its newline included.
TEST_F(LocationsTest, OddFiles) {
  const int odd = locations_entry("2.0.0");
  ASSERT_GE(odd, 0);
  EXPECT_EQ(location_value(odd, "ODD_SUBDIR"), std::nullopt);  // later occurrences are not searched
  EXPECT_EQ(location_value(odd, "LONG_SUBDIR"), std::string(255, 'x'));
  EXPECT_EQ(location_value(odd, "OPEN_SUBDIR"), "runs to the end\n");
  EXPECT_EQ(locations_entry("1.8.1"), -1);  // no locations.txt for it
  EXPECT_EQ(release_location("1.8.1", "TOOL_SUBDIR"), std::nullopt);
  const char with_nul[] = "NUL_SUBDIR \"lib\0rest\"";
  // The length comes from sizeof, less the final terminator, so the parser also gets the bytes
  // after the embedded NUL and must stop there itself.
  EXPECT_EQ(location_find(with_nul, sizeof with_nul - 1, "NUL_SUBDIR"), "lib");
}

}  // namespace
