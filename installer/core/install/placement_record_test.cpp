// The record of earlier releases' placements: what a later installer
// trusts about the folders earlier ones installed. Damaged lines are
// refused by number; files, jars and removals are read by path.
#include "placement_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two checksums of valid shape, 64 lower-case hex digits each, that differ in every digit, so a
// value read from the wrong line shows.
const std::string A = std::string(64, 'a');
const std::string B = std::string(64, 'b');

// Parses two releases from one text and looks the facts up by path, to show how facts of different
// releases meet in one entry.
TEST(PlacementRecordTest, ReadsFilesJarsAndRemovalsOfEveryRelease) {
  const std::string text =
      "kestrokit placements 1\n"
      "release\t1.58\n"
      "file\t" +
      A +
      "\thardware/kestro/avr/cores/kestro4/main.cpp\n"
      "member\t1.8.19\t" +
      A +
      "\tlib/pde.jar\tcc/A.class\n"
      "member\t1.8.19\t" +
      B +
      "\tlib/pde.jar\tcc/B.class\n"
      "remove\thardware/tools/old tool\n"
      "release\t1.57\n"
      "file\t" +
      B +
      "\thardware/kestro/avr/cores/kestro4/main.cpp\n"
      "file\t" +
      B +
      "\thardware/kestro/avr/libraries/Servo/Servo.cpp\n"
      "member\t1.8.19\t" +
      B + "\tlib/pde.jar\tcc/A.class\n";
  EarlierPlacements p;
  std::string err;
  ASSERT_TRUE(placement_record_parse(text, p, &err)) << err;
  // Releases keep the order of the text, 1.58 before 1.57, and the per-release vectors below
  // follow the same order.
  EXPECT_EQ(p.releases, (std::vector<std::string>{"1.58", "1.57"}));
  const auto& main = p.at.at("hardware/kestro/avr/cores/kestro4/main.cpp");
  EXPECT_TRUE(main.file);
  // Release 1.58 gives this path A and 1.57 gives it B, so the one entry holds both sums.
  EXPECT_EQ(main.sha256, (std::vector<std::string>{A, B}));
  EXPECT_TRUE(p.at.at("hardware/kestro/avr/libraries/Servo/Servo.cpp").file);
  const auto& jar = p.at.at("lib/pde.jar");
  // Member lines describe the inside of a jar and do not mark the jar itself as a placed file.
  EXPECT_FALSE(jar.file);
  ASSERT_EQ(jar.jars.size(), 2u);  // one member set per release, never mixed
  EXPECT_EQ(jar.jars[0], (std::map<std::string, std::string>{{"cc/A.class", A}, {"cc/B.class", B}}));
  EXPECT_EQ(jar.jars[1], (std::map<std::string, std::string>{{"cc/A.class", B}}));
  // A remove line gives the path an entry but leaves the file flag false, so finding a path in the
  // map does not mean that a release placed a file there.
  EXPECT_FALSE(p.at.at("hardware/tools/old tool").file);
  // Empty text is a valid record, and parsing it into the p filled above must clear the old
  // entries.
  EXPECT_TRUE(placement_record_parse("", p, &err)) << "a first release carries none";
  EXPECT_TRUE(p.at.empty());
}

TEST(PlacementRecordTest, ADamagedRecordIsRefusedByLine) {
  const std::string head = "kestrokit placements 1\nrelease\t1.57\n";
  const struct {
    const char* what;
    std::string text;
    const char* err;
  } cases[] = {
      {"no header", "release\t1.57\n", "The record of earlier releases is damaged at line 1."},
      {"a fact before any release", "kestrokit placements 1\nfile\t" + A + "\ta\n",
       "The record of earlier releases is damaged at line 2."},
      {"a path that climbs", head + "file\t" + A + "\t../etc/passwd\n",
       "The record of earlier releases is damaged at line 3."},
      {"an absolute path", head + "remove\t/etc/passwd\n",
       "The record of earlier releases is damaged at line 3."},
      {"a short checksum", head + "file\t" + A.substr(1) + "\ta\n",
       "The record of earlier releases is damaged at line 3."},
      {"an upper-case checksum", head + "file\t" + std::string(64, 'A') + "\ta\n",
       "The record of earlier releases is damaged at line 3."},
      {"a field too many", head + "remove\ta\tb\n", "The record of earlier releases is damaged at line 3."},
      {"a line of another kind", head + "dir\ta\n", "The record of earlier releases is damaged at line 3."},
      {"a control character in a path", head + "remove\ta\rb\n",
       "The record of earlier releases is damaged at line 3."},
      {"a release with a slash", "kestrokit placements 1\nrelease\t1/57\n",
       "The record of earlier releases is damaged at line 2."},
      {"the last line cut short", head + "remove\ta", "The record of earlier releases ends within line 3."},
      {"a header alone", "kestrokit placements 1\n", "The record of earlier releases names no release."},
  };
  for (const auto& c : cases) {
    // A fresh record and message for each case, so that nothing left by the case before can
    // satisfy the checks.
    EarlierPlacements p;
    std::string err;
    EXPECT_FALSE(placement_record_parse(c.text, p, &err)) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
  }
}

}  // namespace
