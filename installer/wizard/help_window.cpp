// The help window: the supported releases and the report of the last
// folder validation, which it follows while it is open.
#include "help_window.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

#include <string>

#include "page_parts.h"
#include "payload.h"
#include "validation.h"

namespace {

// Hides the window without deleting it, so open_help can show the same one again.
void on_help_ok(Fl_Widget*, void* data) {
  if (Fl_Window* w = static_cast<HelpWindow*>(data)->help_window) w->hide();
}

void build_help_window(HelpWindow& s) {
  s.help_window = new Fl_Window(400, 360);
  // The label text is a temporary string, so the window needs its own copy.
  s.help_window->copy_label(("Kestrokit " + payload_version() + " Help").c_str());
  auto* banner = new Fl_Box(FL_FLAT_BOX, 0, 0, 400, 60, nullptr);
  banner->color(FL_WHITE);
  add_label(200, 4, FL_HELVETICA_BOLD, 16, true, "Supported Arduino Versions:");
  add_label(200, 26, FL_HELVETICA, 15, true, supported_versions());
  add_label(200, 48, FL_HELVETICA, 8, true,
            "Only official releases from arduino.cc are supported, not Linux distribution packages.");
  new Fl_Box(FL_THIN_DOWN_BOX, 0, 60, 400, 2, nullptr);
  auto* report = new Fl_Text_Display(32, 75, 336, 223);
  report->color(FL_WHITE);
  // The display shares the buffer instead of copying it, so later log text appears without a call
  // here. The buffer must already exist; building the window does not create it.
  report->buffer(s.validation_log);
  new Fl_Box(FL_THIN_DOWN_BOX, 4, 312, 392, 2, nullptr);
  auto* ok = new Fl_Button(155, 323, 90, 26, "Ok");
  ok->callback(on_help_ok, &s);
  s.help_window->end();
}

}  // namespace

void open_help(Fl_Widget*, void* data) {
  HelpWindow& s = *static_cast<HelpWindow*>(data);
  // Built only once; later openings reuse the window along with its link to the log.
  if (!s.help_window) build_help_window(s);
  s.help_window->show();
}

// A string_view need not end in a null character, which the buffer's append relies on, hence the
// temporary string.
void TextBufferLog::append(std::string_view text) { buffer_->append(std::string(text).c_str()); }

void TextBufferLog::clear() { buffer_->text(""); }
