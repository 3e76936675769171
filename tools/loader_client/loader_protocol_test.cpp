/*
 * Checks the wire format on plain strings, with no socket involved. The first test feeds greeting
 * lines to the parser and checks the small version and command helpers. The second pushes bytes
 * through one line reader in several calls, where bytes left over from one call begin the next, so
 * its steps depend on their order.
 */
#include "loader_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(LoaderProtocolTest, Greetings) {
  struct Case {
    const char* line;
    bool greets;
    int major, minor;
  } cases[] = {
      {"Kestro Loader 1.57", true, 1, 57},
      {"Kestro Loader 1.42 and more", true, 1, 42},
      {"Kestro Loader  2. 0", true, 2, 0},  // space before each number, as %d skips it
      {"Kestro Loader +1.-5", true, 1, -5},
      {"Kestro Loader 1.2147483647", true, 1, 2147483647},
      {"Kestro Loader 1.2147483648", false, 0, 0},
      {"Kestro Loader 99999999999.1", false, 0, 0},  // would read as -1
      {"Kestro Loader 1", false, 0, 0},
      {"Kestro Loader 1.", false, 0, 0},
      {"Kestro Loader v1.57", false, 0, 0},
      {"Kestro Loader1.57", false, 0, 0},
      {"Other Loader 1.57", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    LoaderVersion v;
    EXPECT_EQ(loader_parse_greeting(c.line, &v), c.greets) << c.line;
    // For a refused line only the return value is checked, not what the version holds.
    if (!c.greets) continue;
    EXPECT_EQ(v.major, c.major) << c.line;
    EXPECT_EQ(v.minor, c.minor) << c.line;
  }
  EXPECT_EQ(loader_version_string(LoaderVersion{1, 5}), "1.05");
  EXPECT_TRUE(loader_version_reaches(LoaderVersion{1, 42}, 1, 42));
  EXPECT_FALSE(loader_version_reaches(LoaderVersion{1, 41}, 1, 42));
  // A higher major version is enough, even though minor 0 is below 42.
  EXPECT_TRUE(loader_version_reaches(LoaderVersion{2, 0}, 1, 42));
  EXPECT_EQ(loader_command("dir:", "/tmp/build/"), "dir:/tmp/build/\n");
}

// Bytes added to a reader, then every whole line taken.
std::vector<std::string> lines_of(LoaderLineReader& reader, const std::string& bytes, std::size_t capacity,
                                  bool* dropped_long) {
  std::vector<std::string> lines;
  std::vector<char> line(capacity);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t room = 0;
    char* space = loader_reader_space(reader, &room);
    // With a full buffer room is 0, so nothing is copied and `at` stays put; the take below then
    // makes room and the loop goes on.
    const std::size_t n = std::min(room, bytes.size() - at);
    std::copy_n(bytes.data() + at, n, space);
    loader_reader_added(reader, n);
    at += n;
    while (loader_take_line(reader, line.data(), capacity, dropped_long)) lines.emplace_back(line.data());
  }
  return lines;
}

TEST(LoaderProtocolTest, LinesAreSplitCutAndDropped) {
  LoaderLineReader reader;
  bool dropped = false;
  EXPECT_EQ(lines_of(reader, "first\r\nsecond\n\npar", 80, &dropped),
            (std::vector<std::string>{"first", "second", ""}));
  // The held "par" is completed by "tial". The 100 characters exceed only the caller's capacity of
  // 80, so 79 come out and dropped stays false.
  EXPECT_EQ(lines_of(reader, "tial\n" + std::string(100, 'c') + "\n", 80, &dropped),
            (std::vector<std::string>{"partial", std::string(79, 'c')}));
  EXPECT_FALSE(dropped);
  // 4095 bytes and a line end fit the buffer; 4096 without one do not.
  EXPECT_EQ(lines_of(reader, std::string(RECEIVE_BUFFER_SIZE - 1, 'k') + "\n", 8192, &dropped),
            (std::vector<std::string>{std::string(RECEIVE_BUFFER_SIZE - 1, 'k')}));
  EXPECT_FALSE(dropped);
  // The "yy" after the full buffer still belongs to the overlong line and goes with it; "next" is
  // the first line to come out.
  EXPECT_EQ(lines_of(reader, std::string(RECEIVE_BUFFER_SIZE, 'y') + "yy\nnext\n", 8192, &dropped),
            (std::vector<std::string>{"next"}));
  EXPECT_TRUE(dropped);
  loader_reader_clear(reader);
  EXPECT_EQ(reader.fill, 0u);
}

}  // namespace
