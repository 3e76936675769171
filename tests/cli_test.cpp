// The installer's command line, as a user meets it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_program.h"

namespace {

RunResult kestrokit(const std::string& arg, const std::string& cwd = "") {
  RunOptions o;
  o.cwd = cwd;
  return run_program({bin_path("kestrokit"), arg}, o);
}

// The texts of each refusal are pinned in kestrokit_texts_test.cpp; these
// tests hold what else goes with them.

TEST(CliTest, AFolderHoldingANewerKestrokitIsRefused) {
  ScratchDir s;
  ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.13", s / "ide"}).exit_code, 0);
  write_file(s / "ide/lib/kestrokit.txt", "1.58");
  RunResult r = kestrokit("--dir=" + s / "ide");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Directory \"" + s / "ide/" + "\" is not a supported Arduino");
  EXPECT_FALSE(std::filesystem::exists(s / "ide/hardware"));
}

TEST(CliTest, WithoutDirTheWizardNeedsADisplay) {
  // Arguments that only look like --dir= choose the wizard as well.
  for (const char* arg : {"--dir", "-dir=/opt"}) {
    RunResult r = run_program({"/usr/bin/env", "-u", "DISPLAY", bin_path("kestrokit"), arg});
    EXPECT_EQ(r.exit_code, 1) << arg;
    EXPECT_TRUE(r.err.find("Can't open display") != std::string::npos) << arg << ": " << r.err;
  }
}

// --help, --version and --list print and end at once: no window opens,
// even where there is no display. Beside a --dir= argument they are
// ignored: the first --dir= wins over every other argument.
TEST(CliTest, HelpVersionAndListPrintAndEnd) {
  const struct {
    const char* arg;
    const char* starts;
  } cases[] = {
      {"--help", "Usage: kestrokit --dir=ARDUINO_FOLDER [--without=LIBRARY,...]\n"},
      {"--version", "Kestrokit 1.57\n"},
      {"--list", "Supported Arduino releases: 1.8.5, 1.8.9, 1.8.13, 1.8.15, 1.8.16, 1.8.19\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_program({"/usr/bin/env", "-u", "DISPLAY", bin_path("kestrokit"), "-bg", c.arg});
    EXPECT_EQ(r.exit_code, 0) << c.arg << r.err;
    EXPECT_EQ(r.out.substr(0, std::string(c.starts).size()), c.starts) << c.arg;
    EXPECT_EQ(r.err, "") << c.arg;
    for (const char* dir : {"--dir=", "--dir=/nonexistent-1"}) {
      RunResult with_dir = run_program({"/usr/bin/env", "-u", "DISPLAY", bin_path("kestrokit"), dir, c.arg});
      EXPECT_EQ(with_dir.exit_code, 1) << c.arg << " " << dir;
      EXPECT_EQ(with_dir.out, "") << c.arg << " " << dir;
      EXPECT_EQ(with_dir.err, std::string(dir) == "--dir=" ? "no Arduino directory\n"
                                                           : "Unable to access directory: /nonexistent-1/\n")
          << c.arg << " " << dir;
    }
  }
  RunResult list = kestrokit("--list");
  EXPECT_NE(list.out.find("\nOptional libraries: Encoder, OneWire, Servo\n"), std::string::npos) << list.out;
}

class CliLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.19", s / "ide"}).exit_code, 0);
  }
  std::string libraries() const { return s / "ide/hardware/kestro/avr/libraries/"; }
  ScratchDir s;
};

TEST_F(CliLibraryTest, WithoutLeavesOutTheNamedLibraries) {
  RunResult r = run_program({bin_path("kestrokit"), "--dir=" + s / "ide", "--without=Encoder,Servo"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(libraries() + "Encoder"));
  EXPECT_FALSE(std::filesystem::exists(libraries() + "Servo"));
  EXPECT_TRUE(std::filesystem::exists(libraries() + "OneWire"));
  EXPECT_EQ(read_file(s / "ide/lib/kestrokit.txt"), "1.57");
}

// A wrong name is refused before anything is written, with the names that
// would have been right; so is --without= where no --dir= says where.
TEST_F(CliLibraryTest, UnknownNamesAndAMissingFolderAreRefusedFirst) {
  RunResult r = run_program({bin_path("kestrokit"), "--dir=" + s / "ide", "--without=Encoder,Wire"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Unknown library \"Wire\" in --without=; the optional libraries are: Encoder, OneWire, Servo\n");
  EXPECT_FALSE(std::filesystem::exists(s / "ide/hardware/kestro"));
  EXPECT_FALSE(std::filesystem::exists(s / "ide/lib/kestrokit.txt"));

  RunResult no_dir =
      run_program({"/usr/bin/env", "-u", "DISPLAY", bin_path("kestrokit"), "--without=Encoder"});
  EXPECT_EQ(no_dir.exit_code, 1);
  EXPECT_NE(no_dir.err.find("--without= chooses libraries for --dir="), std::string::npos) << no_dir.err;
}

}  // namespace
