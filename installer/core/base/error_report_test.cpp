#include "error_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override { error_report_reset(); }
  void TearDown() override { error_report_reset(); }
};

TEST_F(ErrorReportTest, LastErrorKeepsOnlyTheNewestMessageCutAt511) {
  EXPECT_STREQ(last_error(), "");
  EXPECT_EQ(report_error("Unable to write \"%s\"", "a/b"), -1);
  EXPECT_EQ(report_error("second %d", 2), -1);
  EXPECT_STREQ(last_error(), "second 2");

  const std::string long_text(600, 'e');
  report_error("%s", long_text.c_str());
  EXPECT_EQ(std::string(last_error()), long_text.substr(0, 511));
  report_error("%s", long_text.substr(0, 511).c_str());
  EXPECT_EQ(std::string(last_error()), long_text.substr(0, 511));
}

TEST_F(ErrorReportTest, WithoutALogNothingIsWrittenAnywhere) {
  log_printf(nullptr, "Directory: %s\n", "/opt/arduino/");  // the command line keeps no log
  StringValidationLog log;
  log_printf(&log, "  Checking Arduino %s:\n", "1.8.19");
  EXPECT_EQ(log.text(), "  Checking Arduino 1.8.19:\n");
}

TEST_F(ErrorReportTest, LogAppendsExactlyWhatWasFormatted) {
  StringValidationLog log;
  log_printf(&log, "old text\n");
  log.clear();
  log_printf(&log, "  Checking Arduino %s:\n", "1.8.19");
  log_printf(&log, " wrong version: %d.%d.%d", 1, 8, 5);
  EXPECT_EQ(log.text(), "  Checking Arduino 1.8.19:\n wrong version: 1.8.5");
}

TEST_F(ErrorReportTest, OneLogCallIsCutAt4095) {
  StringValidationLog log;
  const std::string long_text(5000, 'x');
  log_printf(&log, "%s", long_text.c_str());
  EXPECT_EQ(log.text().size(), 4095u);
  log.clear();
  log_printf(&log, "%s", long_text.substr(0, 4095).c_str());
  EXPECT_EQ(log.text(), long_text.substr(0, 4095));
}

}  // namespace
