// The wizard's change to the IDE's preferences, recorded in the folder's
// backup, is undone by the command line's uninstall.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backup.h"
#include "command_line.h"
#include "confined.h"
#include "preferences.h"
#include "run_program.h"
#include "undo_commands.h"

namespace {

// The record of the change travels through the folder's backup: a wizard
// install's change is undone by kestrokit --uninstall.
TEST(UninstallPreferencesTest, UninstallUndoesTheRecordedChange) {
  ScratchDir scratch;
  const std::string home = scratch.path() + "/home";
  const std::string folder = scratch.path() + "/ide";
  ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.19", folder}).exit_code, 0);
  const std::string old_text = "board=uno\r\ntarget_package=arduino\r\nx=1\r\n";
  write_file(folder + "/portable/preferences.txt", old_text);
  ASSERT_EQ(command_line_install(folder.c_str(), nullptr), 0);
  // As the wizard's run ends: the preferences change inside the open run.
  ConfinedFolder run;
  run.path = folder + "/";
  confined_begin(run.path.c_str(), run);
  ASSERT_TRUE(run.open());
  PreferencesChange change;
  ASSERT_TRUE(update_preferences(run, 10819, home.c_str(), &change));
  backup_note_preferences(run, change.path, change.old_lines);
  confined_end(run);
  EXPECT_NE(read_file(folder + "/portable/preferences.txt"), old_text);
  EXPECT_EQ(command_line_uninstall(folder.c_str()), 0);
  EXPECT_EQ(read_file(folder + "/portable/preferences.txt"), old_text);
  EXPECT_FALSE(std::filesystem::exists(folder + "/lib/kestrokit-backup"));
}

}  // namespace
