// The folder page: the browser of folders, the path menu above it, and the
// validation that a click on a folder runs.
#pragma once

#include "command_line.h"
#include "folder_logic.h"
#include "page_parts.h"

class Fl_Button;
class Fl_Choice;
class Fl_File_Browser;
class Fl_Group;

struct FolderPage {
  Fl_Group* page = nullptr;
  Fl_Choice* path_menu = nullptr;
  Fl_File_Browser* folder_browser = nullptr;
  Fl_Button* folder_next_button = nullptr;
  Fl_Button* help_button = nullptr;
  char listed_folder[FOLDER_PATH_SIZE] = {};
  InstallerState chosen;  ///< the folder the wizard installs into, and what its validation found
};

FolderPage& folder_page_state();

/// The wizard's chosen folder (folder_page_state().chosen), for the pages
/// after this one.
InstallerState& installer_state();
void build_folder_page(const PageFrame& frame);
