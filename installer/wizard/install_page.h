// The install page: the run in batches from an idle callback, its progress,
// and the composed error when it stops.
#pragma once

#include <memory>
#include <string>

#include "install_run.h"
#include "installer_state.h"
#include "page_parts.h"

class Fl_Box;
class Fl_Button;
class Fl_Progress;
class Fl_Widget;
class LibraryList;

/// What a run installs, taken from the pages before this one when the
/// window comes to it.
struct InstallInputs {
  InstallerState installer;                ///< the chosen folder and what its validation found
  const LibraryList* libraries = nullptr;  ///< the library page's check list, alive as long as the window
  std::string ide2_folder;                 ///< the IDE 2.x data folder to install into instead; empty: none
};

/// The page's widgets and its run; its callbacks, idle and timeouts get it
/// as their data.
struct InstallPage {
  Fl_Callback* show_next = nullptr;  ///< the window's Next, once a run is done
  void* show_next_data = nullptr;    ///< what show_next is called with
  Fl_Box* files_label = nullptr;
  Fl_Progress* progress_bar = nullptr;
  Fl_Box* status_box = nullptr;
  Fl_Button* install_back_button = nullptr;
  Fl_Button* install_button = nullptr;
  Fl_Button* install_cancel_button = nullptr;
  InstallInputs inputs;  ///< what the next run installs
  int install_position = 0;
  std::unique_ptr<InstallRun> run;  ///< the run under way, or the last one
  std::string error;                ///< why the last run stopped
};

/// Builds the page into `s`; its Install button starts a run.
void build_install_page(InstallPage& s, const PageFrame& frame);
/// Resets the page for a new run of `inputs` (arrival from the library page).
void prepare_install_page(InstallPage& s, InstallInputs inputs);
