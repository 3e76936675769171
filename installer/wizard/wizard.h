// The six-page installer window and everything that it shows.
#pragma once

#include <FL/Enumerations.H>

class Fl_Box;
class Fl_Button;
class Fl_Group;
class Fl_Multiline_Input;
class Fl_Widget;
class Fl_Window;
class Fl_Wizard;
class my_png_image;

/// The window and the widgets of the two pages that wizard.cpp builds itself
/// (welcome and udev). Every other page keeps its own in the struct of its
/// header. All widgets live until the process ends.
struct WizardState {
  Fl_Window* main_window = nullptr;
  Fl_Wizard* wizard = nullptr;
  Fl_Group* welcome_page = nullptr;
  my_png_image* icon = nullptr;

  Fl_Multiline_Input* udev_message = nullptr;
  Fl_Button* udev_next_button = nullptr;
  Fl_Button* skip_button = nullptr;
};

WizardState& wizard_state();

/// Creates the validation log and builds the whole window, hidden. The
/// display must be open.
void wizard_build();

/// Wizard mode: builds the window, shows it with FLTK's standard options
/// from the argument vector and runs the event loop. Returns the exit code.
int wizard_run(int argc, char** argv);

/// What the window's Back, Next and Cancel do, page by page.
void on_next(Fl_Widget*, void*);
void on_back(Fl_Widget*, void*);
void on_cancel(Fl_Widget*, void*);
