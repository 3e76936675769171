// The folder page: the browser of folders, the path menu above it, and the
// validation that a click on a folder runs.
#pragma once

#include <string>

#include "folder_logic.h"
#include "installer_state.h"
#include "page_parts.h"

class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_File_Browser;
class Fl_Group;
struct HelpWindow;

/// The page's widgets and what it chose; its callbacks get it as their data.
struct FolderPage {
  Fl_Group* page = nullptr;
  Fl_Choice* path_menu = nullptr;
  Fl_File_Browser* folder_browser = nullptr;
  Fl_Button* folder_next_button = nullptr;
  Fl_Button* help_button = nullptr;
  Fl_Check_Button* ide2_button = nullptr;  ///< the IDE 2.x data folder instead of a 1.8.x folder
  HelpWindow* help = nullptr;              ///< the window whose log each validation writes, opened by "?"
  char listed_folder[FOLDER_PATH_SIZE] = {};
  InstallerState chosen;    ///< the folder the wizard installs into, and what its validation found
  std::string ide2_folder;  ///< the IDE 2.x data folder when that is the choice; empty otherwise
};

/// Builds the page into `s`, listing the home folder and validating it into
/// the log of `help` (whose log must exist), which "?" opens.
void build_folder_page(FolderPage& s, const PageFrame& frame, HelpWindow& help);
