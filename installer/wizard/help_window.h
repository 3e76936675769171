// The help window: the validation log of the chosen folder.
#pragma once

#include <string_view>

#include "error_report.h"

class Fl_Text_Buffer;
class Fl_Widget;
class Fl_Window;

struct HelpWindow {
  Fl_Window* help_window = nullptr;
  /// Created with the window's first build, before any validation runs.
  Fl_Text_Buffer* validation_log = nullptr;
};

HelpWindow& help_window_state();

/// The validation log in the text buffer that the help window shows, so the
/// window follows every validation that writes to it.
class TextBufferLog : public ValidationLog {
 public:
  explicit TextBufferLog(Fl_Text_Buffer* buffer) : buffer_(buffer) {}
  void append(std::string_view text) override;
  void clear() override;

 private:
  Fl_Text_Buffer* buffer_;
};
void open_help(Fl_Widget*, void*);
