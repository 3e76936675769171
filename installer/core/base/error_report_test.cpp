/*
 * Pins down both report channels: what ends up in the caller's string or log, where text is cut,
 * and that a null target is accepted, with a string or log of its own in each test so that their
 * order does not matter.
 */
#include "error_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ErrorReportTest : public ::testing::Test {};

TEST_F(ErrorReportTest, AFailureKeepsOnlyTheNewestMessageCutAt511) {
  std::string err;
  EXPECT_FALSE(failure(&err, "Unable to write \"%s\"", "a/b"));
  EXPECT_FALSE(failure(&err, "second %d", 2));
  EXPECT_EQ(err, "second 2");
  EXPECT_FALSE(failure(nullptr, "nobody asked %d", 3));  // the caller wants no message

  const std::string long_text(600, 'e');
  failure(&err, "%s", long_text.c_str());
  EXPECT_EQ(err, long_text.substr(0, 511));
  // 511 characters plus the terminator fill the buffer exactly, so nothing may be lost here.
  failure(&err, "%s", long_text.substr(0, 511).c_str());
  EXPECT_EQ(err, long_text.substr(0, 511));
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
  // Without this the old text would stand before the next two calls' output, as the log appends.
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
  // The longest text that fits whole: 4095 characters and the terminator.
  log_printf(&log, "%s", long_text.substr(0, 4095).c_str());
  EXPECT_EQ(log.text(), long_text.substr(0, 4095));
}

}  // namespace
