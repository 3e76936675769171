// The install page: the run in batches from an idle callback, its progress,
// and the composed error when it stops.
#pragma once

#include <memory>
#include <string>

#include "install_run.h"
#include "page_parts.h"

class Fl_Box;
class Fl_Button;
class Fl_Progress;
class Fl_Widget;

struct InstallPage {
  Fl_Callback* show_next = nullptr;  ///< the window's Next, once a run is done
  Fl_Box* files_label = nullptr;
  Fl_Progress* progress_bar = nullptr;
  Fl_Box* status_box = nullptr;
  Fl_Button* install_back_button = nullptr;
  Fl_Button* install_button = nullptr;
  Fl_Button* install_cancel_button = nullptr;
  int install_position = 0;
  std::unique_ptr<InstallRun> run;  ///< the run under way, or the last one
  std::string error;                ///< why the last run stopped
};

InstallPage& install_page_state();
void build_install_page(const PageFrame& frame);
void on_install(Fl_Widget*, void*);
/// Resets the install page for a new run (arrival from the library page).
void prepare_install_page();
