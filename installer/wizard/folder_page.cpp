// The folder page: a menu of the listed folder and its ancestors above the
// list of its subfolders. Every click validates the candidate at once.
#include "folder_page.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_Group.H>
#include <FL/filename.H>

#include <cstdio>
#include <cstring>

#include "help_window.h"
#include "ide2_data_folder.h"
#include "ide2_install.h"
#include "page_parts.h"
#include "validation.h"

// Whole buffers are copied between listed_folder and target_folder with memcpy, so unequal sizes
// would read or write past an end.
static_assert(FOLDER_PATH_SIZE == TARGET_FOLDER_SIZE, "the folder page fills target_folder");

namespace {

void filter_folder_list(Fl_File_Browser* browser) {
  // Browser lines count from 1. Removing a line moves the next one up into its number, so the
  // index advances only past a line that stays.
  for (int line = 1; line <= browser->size();) {
    const char* text = browser->text(line);
    if (text && !folder_line_shown(text))
      browser->remove(line);
    else
      ++line;
  }
}

// Loading brings the hidden names back, so the filter has to follow each load.
void list_folder(FolderPage& s) {
  s.folder_browser->load(s.listed_folder, fl_casenumericsort);
  filter_folder_list(s.folder_browser);
}

void validate_candidate(FolderPage& s) {
  InstallerState& installer = s.chosen;
  // "[All Drives]" lists the drives; it is no folder to install into, and
  // validating "" would check paths relative to the current directory.
  TextBufferLog log(s.help->validation_log);
  const Validation found = folder_is_candidate(installer.target_folder)
                               ? validate_folder(installer.target_folder, &log)
                               : Validation{};
  // Both results are overwritten on each run, so nothing found for an earlier folder survives, and
  // the Next button follows the new code.
  installer.arduino_version = found.code;
  installer.release = found.release;
  if (installer.arduino_version != 0)
    s.folder_next_button->activate();
  else
    s.folder_next_button->deactivate();
}

// Declared ahead of its definition because rebuild_path_menu attaches it to the items.
void on_path_chosen(Fl_Widget*, void*);

void rebuild_path_menu(FolderPage& s) {
  s.path_menu->clear();
  char work[FOLDER_PATH_SIZE];
  std::memcpy(work, s.listed_folder, sizeof work);
  char item[MENU_TEXT_SIZE];
  // Lists the folder and then its ancestors: "/home/user/", "/home/", "/". It ends because
  // parent_folder shortens any path that is not a root, and a path without separators ends at "".
  for (;;) {
    menu_item_text(work, item);
    s.path_menu->add(item, 0, on_path_chosen, &s);
    if (is_root_path(work)) break;
    parent_folder(work);
  }
  s.path_menu->value(0);
}

void on_path_chosen(Fl_Widget*, void* data) {
  FolderPage& s = *static_cast<FolderPage*>(data);
  const Fl_Menu_Item* chosen = s.path_menu->mvalue();
  // Cleared first, so that having no chosen item leaves the empty folder rather than the previous
  // one. The menu is not rebuilt here: the deeper folders stay in it, and the user can go back
  // down.
  std::memset(s.listed_folder, 0, sizeof s.listed_folder);
  if (chosen && chosen->label()) menu_item_folder(chosen->label(), s.listed_folder);
  std::memcpy(s.chosen.target_folder, s.listed_folder, sizeof s.listed_folder);
  list_folder(s);
  validate_candidate(s);
}

void on_folder_clicked(Fl_Widget*, void* data) {
  FolderPage& s = *static_cast<FolderPage*>(data);
  const int line = s.folder_browser->value();
  const char* text = line > 0 ? s.folder_browser->text(line) : nullptr;
  if (!text) return;
  char* target = s.chosen.target_folder;
  // Starts from the listed folder on each click, so selections do not pile up: with /home/user/
  // listed, clicking a/ and then b/ gives /home/user/b/.
  std::memcpy(target, s.listed_folder, FOLDER_PATH_SIZE);
  if (std::strcmp(text, "../") == 0)
    parent_folder(target);
  else
    append_bounded(target, FOLDER_PATH_SIZE, text);
  // A first click only selects and validates; a double click also makes the target the listed
  // folder. From the reload on, text must not be used, since it points into lines that the load
  // replaces.
  if (Fl::event_clicks() > 0) {
    // Resets the count so that another quick click is not taken for a double click on whatever
    // line the new list shows there.
    Fl::event_clicks(-1);
    std::memcpy(s.listed_folder, target, FOLDER_PATH_SIZE);
    list_folder(s);
    s.folder_browser->redraw();
    rebuild_path_menu(s);
  }
  validate_candidate(s);
}

// IDE 2.x and arduino-cli need no folder of the IDE's: their data folder
// is where their settings say, so the browser has nothing to choose.
void on_ide2_toggled(Fl_Widget*, void* data) {
  FolderPage& s = *static_cast<FolderPage*>(data);
  // Emptied before anything can fail, so it is filled only when the box is ticked and the data
  // folder was found.
  s.ide2_folder.clear();
  if (!s.ide2_button->value()) {
    s.path_menu->activate();
    s.folder_browser->activate();
    // target_folder was left alone while the box was ticked, so validating it again restores its
    // result and the state of Next.
    validate_candidate(s);
    return;
  }
  s.path_menu->deactivate();
  s.folder_browser->deactivate();
  TextBufferLog log(s.help->validation_log);
  log.clear();
  std::string folder, err;
  if (!ide2_data_folder(ide2_home(), folder, &err)) {
    log_printf(&log, "Arduino IDE 2.x and arduino-cli: %s\n", err.c_str());
    s.folder_next_button->deactivate();
    return;
  }
  log_printf(&log, "Arduino IDE 2.x and arduino-cli: the Kestro boards go to their data folder\n  %s\n",
             folder.c_str());
  s.ide2_folder = folder;
  s.folder_next_button->activate();
}

}  // namespace

void build_folder_page(FolderPage& s, const PageFrame& frame, HelpWindow& help) {
  s.help = &help;
  // A new FLTK group becomes the current one, and widgets created from here until end() become its
  // children.
  s.page = new Fl_Group(0, 0, 500, 360);
  page_frame(frame, "Select Arduino Folder", "Choose Arduino location to install Kestrokit");
  // Must precede the menu and the list, which are both built from listed_folder.
  default_folder(s.listed_folder);
  std::memcpy(s.chosen.target_folder, s.listed_folder, FOLDER_PATH_SIZE);
  s.path_menu = new Fl_Choice(32, 75, 436, 30);
  rebuild_path_menu(s);
  s.folder_browser = new Fl_File_Browser(32, 112, 436, 160);
  s.folder_browser->type(FL_HOLD_BROWSER);
  // Set before the first load, because the type decides which names the load takes in.
  s.folder_browser->filetype(Fl_File_Browser::DIRECTORIES);
  list_folder(s);
  s.folder_browser->callback(on_folder_clicked, &s);
  s.ide2_button = new Fl_Check_Button(32, 276, 436, 24, "Arduino IDE 2.x and arduino-cli");
  s.ide2_button->callback(on_ide2_toggled, &s);
  if (!ide2_carried()) s.ide2_button->hide();
  PageButtons b = page_buttons(frame, "Next");
  s.folder_next_button = b.next;
  s.help_button = new Fl_Button(340, 323, 26, 26, "?");
  s.help_button->callback(open_help, &help);
  // Comes after the Next button exists and s.help is set, as validation uses both.
  validate_candidate(s);
  s.page->end();
}
