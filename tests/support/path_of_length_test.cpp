// The tests at the edge of PATH_MAX build their folders with path_of_length;
// if it missed by one for some length of the checkout's path, those tests
// would pass or fail by where the checkout lies.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "run_program.h"

namespace {

TEST(PathOfLengthTest, EveryBaseLengthGivesTheExactLengthAndNoEmptyName) {
  // Every base length up to past two whole names, for the lengths the tests
  // ask for.
  for (const std::size_t length : {4040u, 4061u}) {
    for (std::size_t b = 1; b <= 450; ++b) {
      const std::string base = "/" + std::string(b - 1, 'b');
      const std::string path = path_of_length(base, length);
      ASSERT_EQ(path.size(), length) << b;
      ASSERT_EQ(path.compare(0, base.size(), base), 0) << b;
      // Every added name holds 1 to 255 characters, as a file system takes.
      std::stringstream added(path.substr(base.size() + 1));
      for (std::string name; std::getline(added, name, '/');) {
        ASSERT_GE(name.size(), 1u) << b;
        ASSERT_LE(name.size(), 255u) << b;
      }
      ASSERT_NE(path.back(), '/') << b;
    }
  }
}

TEST(PathOfLengthTest, ABaseWithNoRoomForANameIsRefused) {
  EXPECT_EQ(path_of_length("/a", 4), "/a/d");
  EXPECT_THROW(path_of_length("/a", 3), std::invalid_argument);
  EXPECT_THROW(path_of_length("/abc", 2), std::invalid_argument);
}

}  // namespace
