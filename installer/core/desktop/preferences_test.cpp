/*
 * Checks the preferences code on two levels. Two tests call preferences_path and
 * preferences_rewrite directly with tables of cases, while the others go through
 * update_preferences or undo_preferences and then read back from disk what was left there. The
 * fixture gives each test a scratch tree with a made-up home and Arduino folder, so the order of
 * the tests does not matter. Some tests need root, because they mount a file system, change a
 * file's owner or switch to another user id.
 */
#include "preferences.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "confined.h"
#include "payload.h"
#include "run_program.h"

namespace {

class PreferencesTest : public testing::Test {
 protected:
  // Only the two paths are set here; a test brings the folders into being by writing files below
  // them. `ide` ends in "/", as preferences_path expects, and `home_dir` does not.
  void SetUp() override {
    home_dir = scratch.path() + "/home";
    ide = scratch.path() + "/arduino-1.8.19/";
  }

  // The user's home as the front ends pass it: the scratch one, never the
  // real one.
  const char* home() const { return home_dir.c_str(); }

  // The Arduino folder as an install run holds it: open, when it is there.
  static ConfinedFolder folder_at(const std::string& path) {
    // The result of confined_begin is not checked, because several tests pass a folder that is not
    // on disk. That is enough for the home route, which uses only `folder.path`; the portable
    // route needs the opened folder.
    ConfinedFolder folder;
    folder.path = path;
    confined_begin(path.c_str(), folder);
    return folder;
  }

  std::string prefs15() const { return home_dir + "/.arduino15/preferences.txt"; }

  ScratchDir scratch;
  std::string ide;
  std::string home_dir;
};

}  // namespace

// The "x=1" texts carry no meaning: preferences_path only asks whether a file exists and never
// reads it.
TEST_F(PreferencesTest, WhichFileEachVersionUses) {
  // The double slash is deliberate. preferences_path appends "/portable/preferences.txt" to a
  // folder that already ends in "/", and the test compares the strings exactly.
  const std::string portable = ide + "/portable/preferences.txt";
  const std::string old_style = home_dir + "/.arduino/preferences.txt";
  write_file(prefs15(), "x=1\n");
  write_file(old_style, "x=1\n");
  // The versions sit on the edges of the ranges. 10498 is the last to use .arduino, 10499 falls
  // between two ranges and gets nothing, and 10599 ignores a portable file that 10600 already
  // takes.
  const struct {
    int version;
    bool with_portable;
    std::string path;  // empty: none
  } cases[] = {
      {10819, false, prefs15()}, {10819, true, portable},   {10600, true, portable},
      {99999, true, portable},   {10599, true, prefs15()},  {10500, false, prefs15()},
      {10498, false, old_style}, {10000, false, old_style}, {10499, true, ""},
      {9999, false, ""},         {100000, true, ""},        {0, false, ""},
  };
  // The portable file of the case before must go first, or a case without one would still find it.
  for (const auto& c : cases) {
    unlink(portable.c_str());
    if (c.with_portable) write_file(portable, "x=1\n");
    EXPECT_EQ(preferences_path(ide.c_str(), c.version, home()), c.path) << c.version;
  }
  write_file(portable, "x=1\n");
  EXPECT_EQ(preferences_path(ide.c_str(), 10819, nullptr), portable);  // no home: the portable file only
  unlink(portable.c_str());
  EXPECT_EQ(preferences_path(ide.c_str(), 10819, nullptr), "");
  unlink(prefs15().c_str());
  EXPECT_EQ(preferences_path(ide.c_str(), 10819, home()), "");  // never created
  // The home alone has 4096 characters, and "/.arduino15/preferences.txt" adds 27. The sum of 4123
  // is over the limit of 4095, so the path is turned down before the disk is asked.
  const std::string deep = std::string(4096, 'h');
  EXPECT_EQ(preferences_path(ide.c_str(), 10500, deep.c_str()), "");  // does not fit: no file of ours
}

TEST_F(PreferencesTest, RewritingTheBoardLines) {
  // An empty `new_text` can stand for "left untouched" because a rewrite that returns true puts
  // out at least the three board lines. The zero byte case gives its lengths by hand, since a
  // plain C string would end at that byte; its count of 14 also leaves off the last "\n", so the
  // board line there is an open one.
  const struct {
    const char* what;
    std::string old_text;
    std::string new_text;  // empty: left untouched
  } cases[] = {
      {"a Kestro board already", "a=1\nboard=kestrolinden\ntarget_package=kestro\ntarget_platform=avr\n", ""},
      {"a Kestro board with CR LF",
       "board=kestrodune\r\ntarget_package=kestro\r\ntarget_platform=avr\r\nz=2\r\n", ""},
      {"another board", "board=uno\nx=1\ntarget_package=arduino\ntarget_platform=avr\n",
       "board=kestrofern\nx=1\ntarget_package=kestro\ntarget_platform=avr\n"},
      {"a Kestro board of another package",
       "board=kestromaple\ntarget_package=arduino\ntarget_platform=avr\n",
       "board=kestrofern\ntarget_package=kestro\ntarget_platform=avr\n"},
      {"none of the keys", "editor.font=Mono\r\nlast=1",
       "board=kestrofern\ntarget_package=kestro\ntarget_platform=avr\n"
       "editor.font=Mono\r\nlast=1"},
      {"CR LF kept on other lines",
       "a=1\r\nboard=uno\r\ntarget_package=kestro\r\ntarget_platform=avr\r\nb=2\r\n",
       "a=1\r\nboard=kestrofern\ntarget_package=kestro\ntarget_platform=avr\nb=2\r\n"},
      {"a last line without its end", "target_package=kestro\ntarget_platform=avr\nboard=kestrofern",
       "target_package=kestro\ntarget_platform=avr\nboard=kestrofern\n"},
      {"the last of repeated keys decides",
       "board=uno\nboard=kestrocedar\ntarget_package=kestro\ntarget_platform=avr\n", ""},
      {"a board with a longer name", "board=kestrofern2\ntarget_package=kestro\ntarget_platform=avr\n",
       "board=kestrofern\ntarget_package=kestro\ntarget_platform=avr\n"},
      {"empty values count, with their line ends", "board=\ntarget_package=\ntarget_platform=\n",
       "board=kestrofern\ntarget_package=kestro\ntarget_platform=avr\n"},
      {"a key alone on the last line is too short",
       "x=1\nboard=", "board=kestrofern\ntarget_package=kestro\ntarget_platform=avr\nx=1\nboard="},
      {"an empty file", "", "board=kestrofern\ntarget_package=kestro\ntarget_platform=avr\n"},
      {"a zero byte is kept", std::string("a=\0b\nboard=uno\n", 14),
       std::string("target_package=kestro\ntarget_platform=avr\na=\0b\nboard=kestrofern\n", 64)},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    const bool changed = preferences_rewrite(c.old_text, out);
    EXPECT_EQ(changed, !c.new_text.empty()) << c.what;
    if (changed) {
      EXPECT_EQ(out, c.new_text) << c.what;
    }
  }
}

// The home file is a link into another folder. change_home resolves it first and does the
// replacement beside the real file, so the link must survive and the new text must show through
// it.
TEST_F(PreferencesTest, TheFileIsReplacedWholeKeepingItsModeAndLink) {
  write_file(home_dir + "/dotfiles/preferences.txt", "board=uno\nkeep=me\n");
  ASSERT_EQ(chmod((home_dir + "/dotfiles/preferences.txt").c_str(), 0600), 0);
  // Writing this file and removing it again leaves the .arduino15 folder behind, which the link
  // below needs.
  write_file(prefs15() + ".tmp", "");
  unlink((prefs15() + ".tmp").c_str());
  ASSERT_EQ(symlink("../dotfiles/preferences.txt", prefs15().c_str()), 0);
  update_preferences(folder_at(ide), 10819, home());
  // The two missing keys go to the top in a fixed order, while the board line is replaced where it
  // stood.
  EXPECT_EQ(read_file(prefs15()), "target_package=kestro\ntarget_platform=avr\nboard=kestrofern\nkeep=me\n");
  struct stat st {};
  // lstat looks at the link itself; the stat after it follows the link to the file whose mode
  // counts.
  ASSERT_EQ(lstat(prefs15().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(prefs15().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Nothing is left beside it, and an accepted file is not rewritten.
  RunResult listing = run_program({"/bin/ls", "-A", home_dir + "/dotfiles"});
  EXPECT_EQ(listing.out, "preferences.txt\n");
  // A replacement puts a new file under the name, so an unchanged inode number shows that the
  // second update wrote nothing.
  const ino_t inode = st.st_ino;
  update_preferences(folder_at(ide), 10819, home());
  ASSERT_EQ(stat(prefs15().c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
}

TEST_F(PreferencesTest, AFileTheUserMayNotWriteIsLeftAlone) {
  constexpr uid_t NOBODY = 65534;
  write_file(prefs15(), "board=uno\n");
  ASSERT_EQ(chmod(prefs15().c_str(), 0644), 0);
  // The folder is open to the user, so only the file's own mode says no.
  ASSERT_EQ(chmod((home_dir + "/.arduino15").c_str(), 0777), 0);
  // The child needs search permission on each folder above the file to reach it at all.
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(home_dir.c_str(), 0755), 0);
  // The ids are dropped in a child, since the test process could not take root back afterwards.
  // The group goes first, because a process without root may no longer change it. The child leaves
  // with _exit, so that it does not run the test program's own exit handlers.
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(NOBODY, NOBODY, NOBODY) != 0 || setresuid(NOBODY, NOBODY, NOBODY) != 0) _exit(2);
    // The file must be within the user's reach, or the test proves nothing.
    if (access(prefs15().c_str(), R_OK) != 0) _exit(3);
    update_preferences(folder_at(ide), 10819, home());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // On failure this prints the raw wait status, where an exit code of 3 shows as 768.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(prefs15()), "board=uno\n");
  RunResult listing = run_program({"/bin/ls", "-A", home_dir + "/.arduino15"});
  EXPECT_EQ(listing.out, "preferences.txt\n");
}

TEST_F(PreferencesTest, OnAFullDiskTheOldFileSurvives) {
  // A small file system of its own, inside this test's mount namespace.
  write_file(home_dir + "/.keep", "");
  // The mount hides what the folder held before, so the preferences file is written only after it.
  ASSERT_EQ(mount("prefs", home_dir.c_str(), "tmpfs", 0, "size=64k"), 0);
  std::string old_text = "board=uno\n";
  // About 20000 bytes fit in the 64k beside the filler, but a replacement needs as much space
  // again while the old file is still there.
  for (int i = 0; old_text.size() < 20000; ++i)
    old_text += "recent.sketch" + std::to_string(i) + "=/home/me/s\n";
  write_file(prefs15(), old_text);
  // Fill what is left.
  RunResult fill = run_program({"/bin/sh", "-c", "cat /dev/zero > '" + home_dir + "/filler'"});
  // cat can only end by failing here: its input has no end, so a non-zero code means that the disk
  // is full.
  ASSERT_NE(fill.exit_code, 0);
  update_preferences(folder_at(ide), 10819, home());
  EXPECT_EQ(read_file(prefs15()), old_text);
  RunResult listing = run_program({"/bin/ls", "-A", home_dir + "/.arduino15"});
  EXPECT_EQ(listing.out, "preferences.txt\n");
  // With room again the update goes through.
  unlink((home_dir + "/filler").c_str());
  update_preferences(folder_at(ide), 10819, home());
  EXPECT_TRUE(
      read_file(prefs15()).starts_with("target_package=kestro\ntarget_platform=avr\nboard=kestrofern\n"));
  // A folder that is still a mount point cannot be removed.
  umount(home_dir.c_str());
}

TEST_F(PreferencesTest, LinksToFilesThatAreNotTheUsersAreNotFollowed) {
  // Run as root: portable/preferences.txt that leads out of the Arduino
  // folder, and a home preferences file that links to another user's file.
  constexpr uid_t SOMEONE_ELSE = 65534;
  const std::string elsewhere = scratch.path() + "/elsewhere/preferences.txt";
  write_file(elsewhere, "board=uno\n");
  write_file(ide + "lib/version.txt", "1.8.19\n");
  write_file(ide + "portable/.keep", "");
  // preferences_path follows this link and picks the portable file as existing. The refusal comes
  // later, when change_preferences opens it through the confined folder, and the update does not
  // fall back to the home file.
  ASSERT_EQ(symlink(elsewhere.c_str(), (ide + "portable/preferences.txt").c_str()), 0);
  update_preferences(folder_at(ide), 10819, home());
  EXPECT_EQ(read_file(elsewhere), "board=uno\n");

  const std::string theirs = scratch.path() + "/theirs/preferences.txt";
  write_file(theirs, "board=uno\n");
  ASSERT_EQ(chown(theirs.c_str(), SOMEONE_ELSE, SOMEONE_ELSE), 0);
  write_file(home_dir + "/.arduino15/.keep", "");
  ASSERT_EQ(symlink(theirs.c_str(), prefs15().c_str()), 0);
  // This second Arduino folder has no portable file, so the same version range now leads to the
  // home file. There the owner of the opened file, 65534, is compared with the real user id, and
  // the update stops.
  update_preferences(folder_at(scratch.path() + "/arduino-1.8.13/"), 10813, home());
  EXPECT_EQ(read_file(theirs), "board=uno\n");
}

TEST_F(PreferencesTest, PortablePreferencesInsideTheFolderAreUpdated) {
  write_file(ide + "portable/preferences.txt", "board=uno\n");
  // change_preferences takes the portable route only when the path equals `folder.path` plus
  // "/portable/preferences.txt", double slash included.
  update_preferences(folder_at(ide), 10819, home());
  EXPECT_EQ(read_file(ide + "portable/preferences.txt"),
            "target_package=kestro\ntarget_platform=avr\nboard=kestrofern\n");
}

// What the wizard changed comes back exactly, CR LF lines and repeated keys
// included, while the board lines still hold the wizard's values; other
// settings the IDE changed meanwhile stay.
TEST_F(PreferencesTest, UndoingTheWizardsChangeRestoresTheOldLines) {
  // With "board=uno" and "board=nano", the rewrite leaves two kestrofern lines, and the undo gives
  // the first back as uno and the second as nano. The empty text gains three lines, and the undo
  // drops them all, since there were no old ones.
  const std::string texts[] = {
      "board=uno\nkeep=me\n",
      "editor.font=Mono\r\nboard=mega\r\ntarget_package=arduino\r\ntarget_platform=avr\r\n",
      "board=uno\nboard=nano\nx=1\n",
      "no=board\n",
      "",
  };
  for (const std::string& old_text : texts) {
    write_file(prefs15(), old_text);
    PreferencesChange change;
    ASSERT_TRUE(update_preferences(folder_at(ide), 10819, home(), &change)) << old_text;
    EXPECT_EQ(change.path, prefs15());
    const std::string installed = read_file(prefs15());
    // The added line stands for a setting the IDE saved between install and uninstall; the undo
    // must carry it over.
    write_file(prefs15(), installed + "last.sketch=/home/me/blink\n");
    EXPECT_EQ(undo_preferences(folder_at(ide), 10819, home(), change.path, change.old_lines),
              PreferencesUndo::RESTORED)
        << old_text;
    EXPECT_EQ(read_file(prefs15()), old_text + "last.sketch=/home/me/blink\n");
  }

  // A board chosen since is the user's; a file other than the one the
  // installer changes is never touched, whatever a record says.
  write_file(prefs15(), "board=uno\n");
  PreferencesChange change;
  ASSERT_TRUE(update_preferences(folder_at(ide), 10819, home(), &change));
  // kestronova is a Kestro board that preferences_rewrite would accept, but the undo compares with
  // the exact line the wizard writes, kestrofern, so this counts as the user's choice.
  const std::string chosen = "target_package=kestro\ntarget_platform=avr\nboard=kestronova\n";
  write_file(prefs15(), chosen);
  EXPECT_EQ(undo_preferences(folder_at(ide), 10819, home(), change.path, change.old_lines),
            PreferencesUndo::CHANGED);
  EXPECT_EQ(read_file(prefs15()), chosen);
  const std::string other = home_dir + "/other.txt";
  // The content is just what an undo would accept, so only the comparison of the recorded path
  // with the current one can keep this file as it is.
  write_file(other, "target_package=kestro\ntarget_platform=avr\nboard=kestrofern\n");
  EXPECT_EQ(undo_preferences(folder_at(ide), 10819, home(), other, change.old_lines),
            PreferencesUndo::NOT_FOUND);
  EXPECT_EQ(read_file(other), "target_package=kestro\ntarget_platform=avr\nboard=kestrofern\n");
}
