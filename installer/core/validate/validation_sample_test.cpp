// Folder validation against the sample payload and sample Arduino folders
// of every supported release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "error_report.h"
#include "payload.h"
#include "run_program.h"
#include "validation.h"

namespace {

// In release order; the codes in EachSampleFolderIsItsOwnRelease are matched to it by index.
const char* const RELEASES[] = {"1.8.5", "1.8.9", "1.8.13", "1.8.15", "1.8.16", "1.8.19"};
// Payload order: byte order of the folder names.
const char* const PAYLOAD_ORDER[] = {"1.8.13", "1.8.15", "1.8.16", "1.8.19", "1.8.5", "1.8.9"};

// Each test starts with its own log and result, while the sample folders sit in a scratch
// directory shared by the suite.
class SampleValidationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scratch_ = new ScratchDir; }
  static void TearDownTestSuite() { delete scratch_; }
  // The sample folder of `release`, with its slash, made on first use: each
  // test runs in a process of its own, and most need one release or none.
  static std::string sample(const std::string& release) {
    const std::string folder = *scratch_ / release;
    // Only the folder's existence is checked, so a later call gets it back with whatever has been
    // changed inside. A test that adds files has to remove them again.
    if (access(folder.c_str(), F_OK) != 0) {
      EXPECT_EQ(run_program({source_path("scripts/make-sample-arduino"), release, folder}).exit_code, 0);
    }
    return folder + "/";
  }
  // Validates `folder` into the fixture's log; found keeps the result.
  int validate(const std::string& folder) {
    // validate_folder clears the log first, so a test can call this repeatedly and read only the
    // last run.
    found = validate_folder(folder.c_str(), &log);
    return found.code;
  }

  static ScratchDir* scratch_;
  StringValidationLog log;
  Validation found;
};

ScratchDir* SampleValidationTest::scratch_ = nullptr;

// The payload holds 1.8.5 and 1.8.9 after 1.8.19, so this order appears only if the names are
// sorted by number.
TEST_F(SampleValidationTest, SupportedListIsInReleaseOrder) {
  EXPECT_STREQ(supported_versions(), "1.8.5, 1.8.9, 1.8.13, 1.8.15, 1.8.16, 1.8.19");
}

TEST_F(SampleValidationTest, EachSampleFolderIsItsOwnRelease) {
  const int codes[] = {10805, 10809, 10813, 10815, 10816, 10819};
  for (int i = 0; i < 6; ++i) {
    const std::string folder = sample(RELEASES[i]);
    EXPECT_EQ(validate(folder), codes[i]) << RELEASES[i] << "\n" << log.text();
    EXPECT_EQ(found.release, RELEASES[i]);
    // Every release tried before it fails at its version line.
    for (const char* earlier : PAYLOAD_ORDER) {
      // Releases from here on come after the match and are not tried. For 1.8.5 the loop checks
      // four failures, for 1.8.13 none. The std::string makes this a comparison of text and not of
      // pointers.
      if (std::string(earlier) == RELEASES[i]) break;
      // The "wrong version" message ends without a line break, so the next message, with its
      // indent, follows on the same line.
      const std::string failed = "  Checking Arduino " + std::string(earlier) +
                                 ":\n    version: \"lib/version.txt\"  wrong version: " + RELEASES[i] +
                                 "    Does not match Arduino " + earlier + "\n";
      EXPECT_NE(log.text().find(failed), std::string::npos) << failed << "\nin\n" << log.text();
    }
  }
}

// Compares the complete log, so the order of the criteria lines counts as well. It ends at
// "Found": the sample has no lib/kestrokit.txt, so the guard writes nothing, and 1.8.5 and 1.8.9,
// later in the payload, are not tried after a match.
TEST_F(SampleValidationTest, LogOfA1819FolderReadsExactly) {
  const std::string folder = sample("1.8.19");
  ASSERT_EQ(validate(folder), 10819);
  std::string expected = "Directory: " + folder + "\n";
  for (const char* earlier : {"1.8.13", "1.8.15", "1.8.16"})
    expected += std::string("  Checking Arduino ") + earlier +
                ":\n    version: \"lib/version.txt\"  wrong version: 1.8.19    Does not match Arduino " +
                earlier + "\n";
  expected +=
      "  Checking Arduino 1.8.19:\n"
      "    version: \"lib/version.txt\"  version matches\n"
      "    file: \"arduino\"  present\n"
      "    file: \"lib/jssc-2.8.0-arduino4.jar\"  present\n";
  // The members are listed in the order of the zipcksum lines in the criteria file, first those of
  // pde.jar, then those of arduino-core.jar.
  for (const char* member :
       {"processing/app/Base.class", "processing/app/Editor.class", "processing/app/SketchController.class"})
    expected += std::string("    java: \"lib/pde.jar\" object: \"") + member + "\" checksum match\n";
  for (const char* member : {"processing/app/BaseNoGui.class", "cc/arduino/Compiler.class",
                             "processing/app/debug/TargetPlatform.class"})
    expected += std::string("    java: \"lib/arduino-core.jar\" object: \"") + member + "\" checksum match\n";
  expected += "    Found Arduino 1.8.19\n";
  EXPECT_EQ(log.text(), expected);
}

// With 1.58 installed the folder still matches 1.8.19, but the guard refuses it and the search
// goes on. The two remaining releases fail at their version lines, so the result is code 0 and an
// empty name. The other rows are not newer than the payload's version, or give no number at all,
// and keep 10819.
TEST_F(SampleValidationTest, DowngradeGuardDecides) {
  const std::string folder = sample("1.8.19");
  struct Case {
    const char* installed;  // nullptr: no file
    int code;
  } cases[] = {{"1.58", 0}, {"1.57", 10819}, {"1.56", 10819}, {"text", 10819}, {nullptr, 10819}};
  for (const Case& c : cases) {
    // Clears what the previous row wrote, so that the nullptr row really runs without a file. The
    // call fails when there is none, which does not matter here.
    std::remove((folder + "lib/kestrokit.txt").c_str());
    if (c.installed) write_file(folder + "lib/kestrokit.txt", c.installed);
    EXPECT_EQ(validate(folder), c.code) << (c.installed ? c.installed : "none");
    if (c.code == 0) {
      EXPECT_EQ(found.release, "");
      // The text runs on into the check of 1.8.5, which proves that the search continued after the
      // refusal.
      EXPECT_NE(log.text().find("    Found Arduino 1.8.19\n"
                                "     Kestrokit 1.58 is installed in this copy of Arduino !!!\n"
                                "     This installer can not be used to downgrade, because it\n"
                                "     is not able to anticipate and delete files added by future\n"
                                "     versions.  To downgrade, please extract a fresh copy of\n"
                                "     Arduino, then run this installer on the fresh copy.\n"
                                "  Checking Arduino 1.8.5:\n"),
                std::string::npos)
          << log.text();
    }
  }
  // The sample folder is shared, so it is left without the file, as it was generated.
  std::remove((folder + "lib/kestrokit.txt").c_str());
}

TEST_F(SampleValidationTest, AFolderThatIsNoReleaseFindsNone) {
  // A successful run comes first, so the checks below also show that the old release and code do
  // not survive into the next result.
  ASSERT_EQ(validate(sample("1.8.19")), 10819);
  ScratchDir empty;
  EXPECT_EQ(validate(empty.path() + "/"), 0);
  EXPECT_EQ(found.release, "");
}

TEST_F(SampleValidationTest, StagingCriteriaAreWhatTheFixtureScriptComputes) {
  // The pairs come from coreutils cksum over the fixture's members; a change
  // to either side shows up here.
  for (const char* r : RELEASES) {
    RunResult got = run_program({source_path("scripts/make-sample-arduino"), "--criteria", r});
    ASSERT_EQ(got.exit_code, 0) << got.err;
    // Compares the script's output byte for byte with the staged criteria file, so a difference in
    // spacing or line order fails too.
    EXPECT_EQ(got.out,
              read_file(source_path(std::string("staging/") + r + "/LINUX64/directory_criteria.txt")))
        << r;
  }
}

}  // namespace
