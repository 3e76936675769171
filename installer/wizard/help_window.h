// The help window: the validation log of the chosen folder.
#pragma once

class Fl_Text_Buffer;
class Fl_Widget;
class Fl_Window;

struct HelpWindow {
  Fl_Window* help_window = nullptr;
  /// Created with the window's first build, before any validation runs.
  Fl_Text_Buffer* validation_log = nullptr;
};

HelpWindow& help_window_state();
void open_help(Fl_Widget*, void*);
