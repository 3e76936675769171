// The six-page installer window and everything that it shows.
#pragma once

#include <memory>
#include <vector>

#include "folder_page.h"
#include "help_window.h"
#include "install_page.h"
#include "library_page.h"
#include "png_image.h"

class Fl_Button;
class Fl_Group;
class Fl_Multiline_Input;
class Fl_Widget;
class Fl_Window;
class Fl_Wizard;

/// The whole window: the widgets of the two pages that wizard.cpp builds
/// itself (welcome and udev), and the pages that keep their own. Its owner
/// creates it before the build and keeps it until the event loop has ended;
/// the window's Back, Next and Cancel get it as their data, each page's own
/// callbacks get that page.
struct Wizard {
  Wizard() = default;
  /// Deletes the windows with their widgets, then the pictures and the log
  /// that the widgets showed.
  ~Wizard();
  Wizard(const Wizard&) = delete;
  Wizard& operator=(const Wizard&) = delete;
  Wizard(Wizard&&) = delete;
  Wizard& operator=(Wizard&&) = delete;

  Fl_Window* main_window = nullptr;
  Fl_Wizard* wizard = nullptr;
  Fl_Group* welcome_page = nullptr;
  my_png_image* icon = nullptr;  ///< one of `pictures`
  /// The pictures of the welcome and finished pages and the banners' icon:
  /// FLTK's boxes show an image without owning it.
  std::vector<std::unique_ptr<my_png_image>> pictures;

  Fl_Multiline_Input* udev_message = nullptr;
  Fl_Button* udev_next_button = nullptr;
  Fl_Button* skip_button = nullptr;

  FolderPage folder;
  LibraryPage library;
  InstallPage install;
  HelpWindow help;
};

/// Creates the validation log and builds the whole window into `w`, hidden.
/// The display must be open.
void wizard_build(Wizard& w);

/// Wizard mode: builds the window, shows it with FLTK's standard options
/// from the argument vector and runs the event loop. Returns the exit code.
int wizard_run(int argc, char** argv);

/// What the window's Back, Next and Cancel do, page by page; `data` is the
/// Wizard.
void on_next(Fl_Widget*, void* data);
void on_back(Fl_Widget*, void* data);
void on_cancel(Fl_Widget*, void* data);
