#include "locations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "confined.h"
#include "payload.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

class LocationsTest : public ::testing::Test {
 protected:
  void SetUp() override { payload_init(); }
};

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

TEST_F(LocationsTest, OddFiles) {
  const int odd = locations_entry("2.0.0");
  ASSERT_GE(odd, 0);
  EXPECT_EQ(location_value(odd, "ODD_SUBDIR"), std::nullopt);  // later occurrences are not searched
  EXPECT_EQ(location_value(odd, "LONG_SUBDIR"), std::string(255, 'x'));
  EXPECT_EQ(location_value(odd, "OPEN_SUBDIR"), "runs to the end\n");
  EXPECT_EQ(locations_entry("1.8.1"), -1);  // no locations.txt for it
  EXPECT_EQ(release_location("1.8.1", "TOOL_SUBDIR"), std::nullopt);
  const char with_nul[] = "NUL_SUBDIR \"lib\0rest\"";
  EXPECT_EQ(location_find(with_nul, sizeof with_nul - 1, "NUL_SUBDIR"), "lib");
}

TEST_F(LocationsTest, ObsoleteLibrariesGoAndLinksAreNotFollowed) {
  ScratchDir s;
  const std::string libs = s / "ide/hardware/kestro/avr/libraries/";
  write_file(s / "outside/keep.txt", "keep");
  write_file(libs + "openGLCD/openGLCD.h", "x");
  write_file(libs + "openGLCD/fonts/a/b/font.h", "x");
  write_file(libs + "ST7565/ST7565.cpp", "x");
  write_file(libs + "SD/SD.h", "x");
  write_file(libs + "SD/utility/Sd2Card.h", "x");
  write_file(libs + "Servo/Servo.h", "x");
  fs::create_symlink(s / "outside",
                     libs + "Adafruit_GFX");  // the folder itself is a link: not opened as ours
  fs::create_directories(libs + "Adafruit_RA8875");
  fs::create_symlink(s / "outside", libs + "Adafruit_RA8875/linked-dir");
  fs::create_symlink(s / "outside/keep.txt", libs + "Adafruit_RA8875/linked-file");

  ConfinedFolder folder;
  ASSERT_EQ(confined_begin((s / "ide/").c_str(), folder), Fault::NONE);
  remove_obsolete_libraries(folder, "1.8.19");

  for (const char* gone : {"openGLCD", "ST7565", "SD/utility", "Adafruit_RA8875"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(libs + gone))) << gone;
  EXPECT_TRUE(fs::exists(libs + "SD/SD.h"));
  EXPECT_TRUE(fs::exists(libs + "Servo/Servo.h"));
  EXPECT_EQ(read_file(s / "outside/keep.txt"), "keep");
}

TEST_F(LocationsTest, ALinkedLibrariesFolderIsNeverEntered) {
  // libraries/ itself leads outside: nothing out there is removed, whether
  // the lookup resolves beneath the folder or walks it level by level.
  for (const bool walk : {false, true}) {
    ScratchDir s;
    write_file(s / "outside/openGLCD/openGLCD.h", "keep");
    fs::create_directories(s / "ide/hardware/kestro/avr");
    fs::create_symlink(s / "outside", s / "ide/hardware/kestro/avr/libraries");
    ConfinedFolder folder;
    ASSERT_EQ(confined_begin((s / "ide/").c_str(), folder), Fault::NONE);
    folder.walk = walk;  // as on kernels that cannot resolve beneath a folder
    remove_obsolete_libraries(folder, "1.8.19");
    EXPECT_EQ(read_file(s / "outside/openGLCD/openGLCD.h"), "keep") << walk;
  }
}

TEST_F(LocationsTest, ADeepObsoleteFolderGoesWithoutExhaustingTheStack) {
  ScratchDir s;
  std::string deep = s / "ide/hardware/kestro/avr/libraries/ST7565";
  fs::create_directories(deep);
  // Made level by level with relative names: the whole path would not fit
  // PATH_MAX.
  ASSERT_EQ(chdir(deep.c_str()), 0);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(mkdir("d", 0755), 0) << i;
    ASSERT_EQ(chdir("d"), 0) << i;
  }
  const int leaf = open("leaf.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(leaf, 0);
  close(leaf);
  ASSERT_EQ(chdir(s.path().c_str()), 0);
  ConfinedFolder folder;
  ASSERT_EQ(confined_begin((s / "ide/").c_str(), folder), Fault::NONE);
  remove_obsolete_libraries(folder, "1.8.19");
  EXPECT_FALSE(fs::exists(deep));
}

}  // namespace
