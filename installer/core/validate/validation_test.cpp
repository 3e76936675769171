// Folder validation against the unit payload: 1.8.19 with the sample
// criteria, then 2.0.0 whose criteria file holds only a comment.
#include "validation.h"

#include <gtest/gtest.h>

#include <string>

#include "error_report.h"
#include "payload.h"
#include "run_program.h"

namespace {

// Holds the log and result of the latest validation; a second call within a test replaces both.
class ValidationTest : public ::testing::Test {
 protected:
  // Validates `folder` into the fixture's log; found keeps the result.
  int validate(const std::string& folder) {
    found = validate_folder(folder.c_str(), &log);
    return found.code;
  }
  StringValidationLog log;
  Validation found;
};

TEST_F(ValidationTest, SupportedListIsInReleaseOrder) { EXPECT_STREQ(supported_versions(), "1.8.19, 2.0.0"); }

// The folder is empty, so 1.8.19 fails at its first line, the version file. The 2.0.0 criteria
// contain no line that could fail and therefore pass, giving 2 * 10000 = 20000.
TEST_F(ValidationTest, CommentOnlyCriteriaMatchAnyFolder) {
  ScratchDir s;
  const std::string folder = s.path() + "/";
  EXPECT_EQ(validate(folder), 20000);
  EXPECT_EQ(found.release, "2.0.0");
  EXPECT_EQ(log.text(), "Directory: " + folder +
                            "\n"
                            "  Checking Arduino 1.8.19:\n"
                            "    version: \"lib/version.txt\"  file missing\n"
                            "    Does not match Arduino 1.8.19\n"
                            "  Checking Arduino 2.0.0:\n"
                            "    Found Arduino 2.0.0\n");
}

// A folder refused as 1.8.19 goes on to 2.0.0, whose criteria match any folder. The guard has to
// refuse there too, or the folder would be taken for 2.0.0. Both "Found" messages are therefore in
// the log although the result is empty.
TEST_F(ValidationTest, RefusedByTheGuardEverywhereLeavesNoMatch) {
  ScratchDir s;
  const std::string folder = s.path() + "/";
  ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.19", s.path()}).exit_code, 0);
  // Shows that the folder is accepted before the newer version file is written, so the refusal
  // below comes from that file alone.
  EXPECT_EQ(validate(folder), 10819);
  write_file(folder + "lib/kestrokit.txt", "1.58");
  EXPECT_EQ(validate(folder), 0);
  EXPECT_EQ(found.release, "");
  EXPECT_NE(log.text().find("    Found Arduino 1.8.19\n     Kestrokit 1.58 is installed"), std::string::npos);
  EXPECT_NE(log.text().find("    Found Arduino 2.0.0\n     Kestrokit 1.58 is installed"), std::string::npos);
}

}  // namespace
