/*
 * Builds small IDE trees in a scratch folder, runs the removal of obsolete libraries on them, and
 * checks both what is gone and what must stay. The cases cover links in place of a library, inside
 * one and in place of the libraries folder, a tree nested deeper than a path can name, and a
 * library that the running user may not empty. Each test opens the folder with confined_begin
 * first, because the removal works through that open folder and not through a path.
 */
#include "obsolete_libraries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "confined.h"
#include "run_program.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

namespace {

// Adafruit_GFX is itself a link and is skipped, while Adafruit_RA8875 is a real folder holding
// links: it goes, and its links are removed as names without touching their targets.
TEST(ObsoleteLibrariesTest, ObsoleteLibrariesGoAndLinksAreNotFollowed) {
  ScratchDir s;
  const std::string libs = s / "ide/hardware/kestro/avr/libraries/";
  write_file(s / "outside/keep.txt", "keep");
  write_file(libs + "openGLCD/openGLCD.h", "x");
  write_file(libs + "openGLCD/fonts/a/b/font.h", "x");
  write_file(libs + "ST7565/ST7565.cpp", "x");
  // Of SD just the utility subfolder is obsolete, so SD.h beside it has to survive.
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
  std::vector<std::string> left;
  EXPECT_TRUE(remove_obsolete_libraries(folder, "1.8.19", &left));
  // The skipped Adafruit_GFX link still stands here, yet it is not reported: a link counts as
  // nothing to remove, not as a failure.
  EXPECT_TRUE(left.empty());

  // symlink_status looks at the name itself, so a link left behind would count as still there even
  // if its target were gone.
  for (const char* gone : {"openGLCD", "ST7565", "SD/utility", "Adafruit_RA8875"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(libs + gone))) << gone;
  EXPECT_TRUE(fs::exists(libs + "SD/SD.h"));
  EXPECT_TRUE(fs::exists(libs + "Servo/Servo.h"));
  EXPECT_EQ(read_file(s / "outside/keep.txt"), "keep");
}

TEST(ObsoleteLibrariesTest, ALinkedLibrariesFolderIsNeverEntered) {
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
    // True is expected although nothing was removed: a libraries folder that leads outside is
    // passed over for each name on the list.
    EXPECT_TRUE(remove_obsolete_libraries(folder, "1.8.19", nullptr)) << walk;
    EXPECT_EQ(read_file(s / "outside/openGLCD/openGLCD.h"), "keep") << walk;
  }
}

TEST(ObsoleteLibrariesTest, ADeepObsoleteFolderGoesWithoutExhaustingTheStack) {
  ScratchDir s;
  std::string deep = s / "ide/hardware/kestro/avr/libraries/ST7565";
  fs::create_directories(deep);
  // Made level by level with relative names: the whole path would not fit
  // PATH_MAX.
  ASSERT_EQ(chdir(deep.c_str()), 0);
  // Each level adds "d/", so 5000 levels make 10,000 characters, against a PATH_MAX of 4096 on
  // Linux. A removal that built whole paths would fail here.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(mkdir("d", 0755), 0) << i;
    ASSERT_EQ(chdir("d"), 0) << i;
  }
  ASSERT_TRUE(unique_fd(open("leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
  // Leaves the deep tree before it is removed, so that the process does not go on with a deleted
  // working directory.
  ASSERT_EQ(chdir(s.path().c_str()), 0);
  ConfinedFolder folder;
  ASSERT_EQ(confined_begin((s / "ide/").c_str(), folder), Fault::NONE);
  EXPECT_TRUE(remove_obsolete_libraries(folder, "1.8.19", nullptr));
  EXPECT_FALSE(fs::exists(deep));
}

// A library folder the run may not empty (the user running it is not its
// owner) is named, and the others still go.
TEST(ObsoleteLibrariesTest, AFolderThatStaysIsNamedAndTheOthersGo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir s;
  const std::string libs = s / "ide/hardware/kestro/avr/libraries/";
  write_file(libs + "openGLCD/openGLCD.h", "x");
  write_file(libs + "ST7565/ST7565.cpp", "x");
  constexpr uid_t NOBODY = 65534;
  // Everything down to openGLCD and its file goes to the other user, but ST7565 stays root's. That
  // user can therefore empty and remove openGLCD, but cannot delete the file inside ST7565, and a
  // folder that is not empty cannot be removed.
  for (const char* mine : {"", "ide", "ide/hardware", "ide/hardware/kestro", "ide/hardware/kestro/avr",
                           "ide/hardware/kestro/avr/libraries", "ide/hardware/kestro/avr/libraries/openGLCD",
                           "ide/hardware/kestro/avr/libraries/openGLCD/openGLCD.h"})
    ASSERT_EQ(chown((s / mine).c_str(), NOBODY, NOBODY), 0) << mine;
  ConfinedFolder folder;
  ASSERT_EQ(confined_begin((s / "ide/").c_str(), folder), Fault::NONE);
  // The identity is changed in a child, as a process that gives up root this way cannot take it
  // back, and the parent still needs root for its checks and the cleanup.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user ID is dropped, the process may no longer change its
    // group.
    if (setresgid(NOBODY, NOBODY, NOBODY) != 0 || setresuid(NOBODY, NOBODY, NOBODY) != 0) _exit(3);
    std::vector<std::string> left;
    const bool all_gone = remove_obsolete_libraries(folder, "1.8.19", &left);
    // The result travels as the exit code, since a failed expectation in the child would not reach
    // the parent's test: 0 is right, 1 is a wrong result, 3 means the identity could not be
    // changed. _exit also skips the destructors and exit handlers copied from the parent.
    _exit(!all_gone && left == std::vector<std::string>{"hardware/kestro/avr/libraries/ST7565"} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the folder left was not the one named";
  EXPECT_FALSE(fs::exists(libs + "openGLCD"));
  EXPECT_TRUE(fs::exists(libs + "ST7565/ST7565.cpp"));
}

}  // namespace
