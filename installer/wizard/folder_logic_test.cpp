/*
 * Exercises the folder arithmetic with tables of inputs and expected results, and with paths at
 * the buffer limits. Two tests go beyond plain strings: one changes HOME and puts it back, the
 * other sends folders through a real FLTK menu, because the menu's own parsing of labels is half
 * of the round trip.
 */
#include "folder_logic.h"

#include <FL/Fl_Choice.H>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "run_program.h"

TEST(FolderLogicTest, ParentFolder) {
  const struct {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/home/user/", "/home/"},
      {"/home/user", "/home/"},
      {"/home/", "/"},
      {"/", "/"},
      {"", ""},
      {"user", ""},
      {"user/", ""},
      {"C:\\Users\\me\\", "C:\\Users\\"},
      {"/opt/a\\b/", "/opt/a\\"},
  };
  for (const auto& c : cases) {
    char buffer[FOLDER_PATH_SIZE];
    std::snprintf(buffer, sizeof buffer, "%s", c.path);
    // The path is shortened in place, so each case gets its own copy of the constant text.
    parent_folder(buffer);
    EXPECT_STREQ(buffer, c.parent) << c.path;
  }
}

TEST(FolderLogicTest, AppendBoundedCutsAtTheBuffer) {
  char buffer[FOLDER_PATH_SIZE];
  const std::string base = "/" + std::string(4090, 'a') + "/";  // 4092 characters
  std::snprintf(buffer, sizeof buffer, "%s", base.c_str());
  append_bounded(buffer, sizeof buffer, "bc/");
  EXPECT_EQ(std::string(buffer), base + "bc/");  // 4095: fits exactly
  std::snprintf(buffer, sizeof buffer, "%s", base.c_str());
  // 4092 characters and the terminator leave room for three more in 4096 bytes, so "bcde/" is cut
  // to "bcd". The append after it finds the buffer full and changes nothing.
  append_bounded(buffer, sizeof buffer, "bcde/");
  EXPECT_EQ(std::string(buffer), base + "bcd");
  append_bounded(buffer, sizeof buffer, "more");
  EXPECT_EQ(std::string(buffer).size(), 4095u);
}

TEST(FolderLogicTest, MenuTextShowsSpecialCharactersLiterally) {
  const struct {
    const char* folder;
    const char* text;
  } cases[] = {
      {"/home/user/", "\\/home\\/user\\/"},
      {"/a&b_c\\d/", "\\/a&&b\\_c\\\\d\\/"},
      {"", "[All Drives]"},
  };
  for (const auto& c : cases) {
    char text[MENU_TEXT_SIZE];
    menu_item_text(c.folder, text);
    EXPECT_STREQ(text, c.text);
  }
  // The longest folder, all separators, still fits its doubled text.
  const std::string slashes(4095, '/');
  // Each "/" gains a backslash: 2 x 4095 = 8190 characters, 8191 bytes with the terminator, within
  // the 8192 available.
  char text[MENU_TEXT_SIZE];
  menu_item_text(slashes.c_str(), text);
  EXPECT_EQ(std::string(text).size(), 8190u);
}

TEST(FolderLogicTest, WhichLinesTheBrowserShows) {
  const struct {
    const char* line;
    bool shown;
  } cases[] = {
      {"../", true},          {".config/", false},  {".arduino-1.8.19/", true},
      {".arduino15/", false}, {"$RECYCLE/", false}, {"arduino-1.8.19/", true},
      {"./", false},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_line_shown(c.line), c.shown) << c.line;
}

TEST(FolderLogicTest, DefaultFolderComesFromHome) {
  ScratchDir scratch;
  const std::string home = scratch.path() + "/home";
  mkdir(home.c_str(), 0755);
  const std::string file = scratch.path() + "/file";
  // An existing path that is not a directory must lead to "/" just as a missing one does.
  FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  const char* saved = std::getenv("HOME");
  // Copied because setenv and unsetenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  const std::string home_slash = home + "/";
  const struct {
    const char* home;  // nullptr: unset
    std::string folder;
  } cases[] = {
      {home.c_str(), home + "/"},
      {home_slash.c_str(), home + "/"},
      {file.c_str(), "/"},
      {"/no/such/folder", "/"},
      {nullptr, "/"},
  };
  for (const auto& c : cases) {
    if (c.home)
      setenv("HOME", c.home, 1);
    else
      unsetenv("HOME");
    char folder[FOLDER_PATH_SIZE];
    default_folder(folder);
    EXPECT_EQ(folder, c.folder) << (c.home ? c.home : "(unset)");
  }
  // If HOME was unset at the start, nothing is left to do: the last case has already unset it.
  if (saved) setenv("HOME", keep.c_str(), 1);
  EXPECT_TRUE(is_root_path("") && is_root_path("/") && !is_root_path("//") && !is_root_path("/home/"));
}

TEST(FolderLogicTest, MenuItemsGiveBackTheirFolders) {
  // The folder page takes the chosen item's label back as the listed folder.
  Fl_Choice menu(0, 0, 100, 20);
  for (const char* folder : {"/home/a&b_c\\d/", "/x&&y/", "/", "_x/", "&", ""}) {
    char text[MENU_TEXT_SIZE];
    menu_item_text(folder, text);
    // FLTK drops the backslashes while adding but keeps each "&&". So "/x&&y/" is added with four
    // ampersands, its label still has four, and menu_item_folder halves them to two.
    const int at = menu.add(text, 0, nullptr);
    ASSERT_GE(at, 0) << folder;
    char back[FOLDER_PATH_SIZE];
    menu_item_folder(menu.menu()[at].label(), back);
    EXPECT_STREQ(back, folder);
    // Only absolute folders are validated: "[All Drives]" comes back as "",
    // which would otherwise check paths relative to the current directory.
    EXPECT_EQ(folder_is_candidate(back), folder[0] == '/') << folder;
  }
  // An unescaped "/" would have made submenus and so extra items; the exact count shows that each
  // folder stayed one item.
  EXPECT_EQ(menu.size(), 7);  // six items and the terminator
  // The longest folder comes back whole.
  const std::string amps(4095, '&');
  // This text holds no backslashes for a menu to remove, so it can go straight back: 8190
  // characters halve to 4095, which with the terminator fill the buffer exactly.
  char text[MENU_TEXT_SIZE], back[FOLDER_PATH_SIZE];
  menu_item_text(amps.c_str(), text);
  menu_item_folder(text, back);
  EXPECT_EQ(back, amps);
}
