#include "wizard.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Window.H>
#include <FL/Fl_Wizard.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cmath>
#include <string>

#include "error_report.h"
#include "folder_page.h"
#include "help_window.h"
#include "install_page.h"
#include "library_page.h"
#include "page_parts.h"
#include "payload.h"
#include "png_image.h"
#include "udev_check.h"
#include "validation.h"

namespace {

WizardState state;

constexpr double UDEV_FIRST_CHECK_S = 0.02;
constexpr double UDEV_RECHECK_S = 0.3;

void udev_check_tick(void*) {
  Fl::remove_timeout(udev_check_tick);
  if (std::string problem; !udev_check(&problem)) {
    state.udev_message->value(problem.c_str());
    state.skip_button->activate();
    state.udev_next_button->deactivate();
    Fl::add_timeout(UDEV_RECHECK_S, udev_check_tick);
  } else {
    state.udev_message->value("\n\n\n     UDEV rules are properly installed  :-)\n");
    state.skip_button->deactivate();
    state.udev_next_button->activate();
  }
}

void on_udev_back(Fl_Widget*, void*) {
  Fl::remove_timeout(udev_check_tick);
  state.wizard->prev();
}

void on_skip_udev(Fl_Widget*, void*) {
  Fl::remove_timeout(udev_check_tick);
  state.wizard->next();
}

void build_welcome_page(const PageFrame& frame) {
  state.welcome_page = new Fl_Group(0, 0, 500, 360);
  picture_box(0, 0, 144, 312, FL_FLAT_BOX, new my_png_image(payload_find("screenshot.png")));
  auto* column = new Fl_Box(FL_FLAT_BOX, 144, 0, 356, 312, nullptr);
  column->color(FL_WHITE);
  rule(4, 312, 492, 2);
  rule(144, 0, 2, 312);
  add_label(323, 6, FL_HELVETICA_BOLD, 30, true, "Kestrokit");
  const std::string version = "Version " + payload_version();
  add_label(323, 48, FL_HELVETICA, 12, true, version.c_str())->copy_label(version.c_str());
  picture_box(152, 76, 340, 113, FL_THIN_DOWN_BOX, new my_png_image(payload_find("kestro_main.png")));
  add_label(323, 196, FL_HELVETICA, 12, true, "Arduino versions supported:");
  add_label(323, 212, FL_HELVETICA, 12, true, supported_versions());
  auto* about =
      new Fl_Box(176, 244, 292, 130,
                 "This installer adds files to your Arduino software so you can build and run sketches on "
                 "Kestro.");
  about->box(FL_NO_BOX);
  about->labelfont(FL_HELVETICA);
  about->labelsize(14);
  about->align(FL_ALIGN_TOP | FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  PageButtons b = page_buttons(frame, "Next");
  b.back->deactivate();
  state.welcome_page->end();
}

void build_udev_page(const PageFrame& frame) {
  auto* page = new Fl_Group(0, 0, 500, 360);
  page_frame(frame, "Linux UDEV Rules", "Check for necessary UDEV setup");
  state.udev_message = new Fl_Multiline_Input(32, 92, 436, 152);
  state.udev_message->color(FL_WHITE);
  // The reasons are long sentences; wrapped, they can be read whole.
  state.udev_message->wrap(1);
  state.udev_message->value("Checking if 00-kestro.rules is installed...");
  state.skip_button = new Fl_Button(30, 260, 200, 26, "Skip UDEV Rules Check");
  state.skip_button->callback(on_skip_udev);
  PageButtons b = page_buttons(frame, "Next");
  b.back->callback(on_udev_back);
  state.udev_next_button = b.next;
  state.udev_next_button->deactivate();
  state.skip_button->deactivate();
  page->end();
}

void build_finished_page(const PageFrame& frame) {
  auto* page = new Fl_Group(0, 0, 500, 360);
  picture_box(5, 65, 490, 242, FL_NO_BOX, new my_png_image(payload_find("final.png")));
  page_frame(frame, "Finished", "All files were installed");
  PageButtons b = page_buttons(frame, "Next");
  b.back->deactivate();
  // No action of its own; FLTK calls a callback unchecked, so it gets the
  // toolkit's inert default rather than none.
  b.next->callback(Fl_Widget::default_callback);
  b.next->deactivate();
  b.cancel->label("Done");
  page->end();
}

void build_window() {
  state.main_window = new Fl_Window(500, 360);
  state.main_window->copy_label(("Kestrokit " + payload_version() + " Installer").c_str());
  state.wizard = new Fl_Wizard(0, 0, 500, 360);
  state.icon = new my_png_image(payload_find("kestro_icon.png"));
  PageFrame frame;
  frame.icon = state.icon;
  frame.back = on_back;
  frame.next = on_next;
  frame.cancel = on_cancel;
  build_welcome_page(frame);
  build_udev_page(frame);
  build_folder_page(frame);
  build_library_page(frame);
  build_install_page(frame);
  build_finished_page(frame);
  state.wizard->end();
  state.main_window->end();
}

}  // namespace

WizardState& wizard_state() { return state; }

void on_next(Fl_Widget*, void*) {
  if (state.wizard->value() == state.welcome_page) Fl::add_timeout(UDEV_FIRST_CHECK_S, udev_check_tick);
  if (state.wizard->value() == library_page_state().page) prepare_install_page();
  state.wizard->next();
}

void on_back(Fl_Widget*, void*) {
  if (state.wizard->value() == folder_page_state().page) Fl::add_timeout(UDEV_FIRST_CHECK_S, udev_check_tick);
  state.wizard->prev();
}

void on_cancel(Fl_Widget*, void*) {
  if (help_window_state().help_window) help_window_state().help_window->hide();
  state.main_window->hide();
}

void wizard_build() {
  help_window_state().validation_log = new Fl_Text_Buffer(LOG_INITIAL_CAPACITY);
  build_window();
}

int wizard_run(int argc, char** argv) {
  // The options are read before anything is measured, so that -display
  // names the display that the labels are measured on.
  Fl::args(argc, argv);
  fl_open_display();
  wizard_build();
  state.main_window->show(argc, argv);
  return Fl::run();
}
