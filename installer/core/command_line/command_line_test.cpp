/*
 * Checks the steps before an install writes anything: picking the --dir= argument, storing the
 * folder with its slash and length limit, and opening the folder for a run. The first tests use
 * plain strings; the last one works on real folders in a scratch directory and compares the exact
 * error texts.
 */
#include "command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <string>
#include <vector>

#include "error_report.h"
#include "handles.h"
#include "install_run.h"
#include "run_program.h"

namespace {

// Static storage keeps the strings alive after the return, since the result may point into them.
// The next call overwrites them, so a result has to be used before then.
const char* dir_argument(std::vector<std::string> args) {
  static std::vector<std::string> keep;
  // The strings must be in their final place before their addresses are collected below; pointers
  // left from the previous call are cleared first.
  keep = std::move(args);
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& a : keep) argv.push_back(a.data());
  return find_dir_argument(static_cast<int>(argv.size()), argv.data());
}

TEST(EntryTest, ModeChoiceTakesTheFirstDirArgument) {
  struct Case {
    std::vector<std::string> args;
    const char* dir;  // nullptr: wizard mode
  } cases[] = {
      {{"kestrokit"}, nullptr},
      {{"kestrokit", "--dir"}, nullptr},
      {{"kestrokit", "--DIR=/opt"}, nullptr},
      {{"kestrokit", "-dir=/opt"}, nullptr},
      {{"--dir=/prog"}, nullptr},  // the program name is never an option
      {{"kestrokit", "--dir="}, ""},
      {{"kestrokit", "-bg", "red", "--dir=a", "--dir=b"}, "a"},
      {{"kestrokit", "--dir=rel/path", "junk"}, "rel/path"},
  };
  for (const Case& c : cases) {
    const char* got = dir_argument(c.args);
    if (!c.dir)
      EXPECT_EQ(got, nullptr) << c.args.back();
    else
      EXPECT_STREQ(got, c.dir) << c.args.back();
  }
}

TEST(EntryTest, TargetFolderEndsWithOneSlash) {
  InstallerState state;
  ASSERT_TRUE(set_target_folder(state, "/opt/arduino-1.8.19"));
  EXPECT_STREQ(state.target_folder, "/opt/arduino-1.8.19/");
  ASSERT_TRUE(set_target_folder(state, "/opt/arduino-1.8.19/"));
  EXPECT_STREQ(state.target_folder, "/opt/arduino-1.8.19/");
  ASSERT_TRUE(set_target_folder(state, "relative"));
  EXPECT_STREQ(state.target_folder, "relative/");
}

TEST(EntryTest, TargetFolderTakes4094CharactersAndNoMore) {
  InstallerState state;
  // 4094 characters, the added "/" and the terminator make 4096 bytes; one character more is
  // refused.
  const std::string fits(4094, 'd');
  ASSERT_TRUE(set_target_folder(state, fits.c_str()));
  EXPECT_EQ(std::string(state.target_folder), fits + "/");

  const std::string too_long(4095, 'd');
  EXPECT_FALSE(set_target_folder(state, too_long.c_str()));
  EXPECT_EQ(std::string(state.target_folder), fits + "/");  // untouched
}

}  // namespace

// The wizard validates its folder when it is chosen and opens it again only
// when Install is pressed; what happened in between is what the error page
// names.
TEST(EntryTest, InstallNamesWhatBecameOfTheFolderSinceItsValidation) {
  InstallerState state;
  ScratchDir s;
  write_file(s / "file", "x");
  std::filesystem::create_directories(s / "held");
  // A flock lock belongs to the open file description, so a second open of the folder conflicts
  // even within this process. This lets one test play both installs, as long as this descriptor
  // stays open.
  const unique_fd held(open((s / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  const struct {
    std::string folder;
    std::string error;
  } cases[] = {
      {s / "gone", "Directory \"" + s / "gone/\" does not exist!"},
      {s / "file", "Directory \"" + s / "file/\" does not exist!"},
      {s / "held", "Another install into \"" + s / "held/\" is running. Please wait for it to finish."},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_target_folder(state, c.folder.c_str()));
    InstallRun run;
    std::string err;
    EXPECT_FALSE(install_begin(run, state.target_folder, PlanInputs{"1.8.19", nullptr}, &err)) << c.folder;
    EXPECT_EQ(err, c.error);
    // A failed begin must not leave the folder open, whichever step refused it.
    EXPECT_FALSE(run.folder.open());
  }
}
