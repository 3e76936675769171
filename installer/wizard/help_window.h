// The help window: the validation log of the chosen folder.
#pragma once

#include <string_view>

#include "error_report.h"

class Fl_Text_Buffer;
class Fl_Widget;
class Fl_Window;

/// The help window, built on its first opening, and the log it shows.
struct HelpWindow {
  Fl_Window* help_window = nullptr;
  /// Created with the window's first build, before any validation runs.
  Fl_Text_Buffer* validation_log = nullptr;
};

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

/// The callback of the folder page's "?" button: builds the help window of
/// the HelpWindow that `data` points to on first use, and shows it.
void open_help(Fl_Widget*, void* data);
