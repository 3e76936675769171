/*
 * Builds a 500 by 360 window of six wizard pages and runs it until it closes. The pages are
 * children of one Fl_Wizard, so the order of the build calls is the order in which Next and Back
 * walk them. The button callbacks and the udev timer share one Wizard through their data pointer.
 * Entering the udev page starts a one-shot timer, and a failed check starts it again.
 */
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
#include <memory>
#include <string>

#include "error_report.h"
#include "library_list.h"
#include "page_parts.h"
#include "payload.h"
#include "png_image.h"
#include "udev_check.h"
#include "validation.h"

namespace {

constexpr double UDEV_FIRST_CHECK_S = 0.02;
constexpr double UDEV_RECHECK_S = 0.3;

// The vector owns the picture and the caller borrows it. The pointer stays valid as the vector
// grows, since the unique_ptrs move and the images do not.
my_png_image* own_picture(Wizard& w, const char* entry) {
  w.pictures.push_back(std::make_unique<my_png_image>(payload_find(entry)));
  return w.pictures.back().get();
}

// Clearing pending ticks first keeps them from piling up when the page is entered again. While the
// check fails, Skip is open and Next is shut; a pass swaps them and ends the polling.
void udev_check_tick(void* data) {
  Wizard& w = *static_cast<Wizard*>(data);
  Fl::remove_timeout(udev_check_tick, data);
  if (std::string problem; !udev_check(&problem)) {
    w.udev_message->value(problem.c_str());
    w.skip_button->activate();
    w.udev_next_button->deactivate();
    Fl::add_timeout(UDEV_RECHECK_S, udev_check_tick, data);
  } else {
    w.udev_message->value("\n\n\n     UDEV rules are properly installed  :-)\n");
    w.skip_button->deactivate();
    w.udev_next_button->activate();
  }
}

void on_udev_back(Fl_Widget*, void* data) {
  // Left pending, a failing check would repeat every 0.3 s behind another page.
  Fl::remove_timeout(udev_check_tick, data);
  static_cast<Wizard*>(data)->wizard->prev();
}

void on_skip_udev(Fl_Widget*, void* data) {
  Fl::remove_timeout(udev_check_tick, data);
  static_cast<Wizard*>(data)->wizard->next();
}

void build_welcome_page(Wizard& w, const PageFrame& frame) {
  w.welcome_page = new Fl_Group(0, 0, 500, 360);
  picture_box(0, 0, 144, 312, FL_FLAT_BOX, own_picture(w, "screenshot.png"));
  auto* column = new Fl_Box(FL_FLAT_BOX, 144, 0, 356, 312, nullptr);
  column->color(FL_WHITE);
  rule(4, 312, 492, 2);
  rule(144, 0, 2, 312);
  // The labels' x of 323 is midway between the upright rule's right edge, 144 + 2 = 146, and the
  // window's edge at 500.
  add_label(323, 6, FL_HELVETICA_BOLD, 30, true, "Kestrokit");
  const std::string version = "Version " + payload_version();
  // An FLTK label is a borrowed pointer by default; copy_label gives the widget its own text, as
  // `version` dies on return.
  add_label(323, 48, FL_HELVETICA, 12, true, version.c_str())->copy_label(version.c_str());
  picture_box(152, 76, 340, 113, FL_THIN_DOWN_BOX, own_picture(w, "kestro_main.png"));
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
  // Without end() the next page would be nested in this group instead of following it in the
  // wizard.
  w.welcome_page->end();
}

void build_udev_page(Wizard& w, const PageFrame& frame) {
  auto* page = new Fl_Group(0, 0, 500, 360);
  page_frame(frame, "Linux UDEV Rules", "Check for necessary UDEV setup");
  w.udev_message = new Fl_Multiline_Input(32, 92, 436, 152);
  w.udev_message->color(FL_WHITE);
  // The reasons are long sentences; wrapped, they can be read whole.
  w.udev_message->wrap(1);
  w.udev_message->value("Checking if 00-kestro.rules is installed...");
  w.skip_button = new Fl_Button(30, 260, 200, 26, "Skip UDEV Rules Check");
  w.skip_button->callback(on_skip_udev, &w);
  PageButtons b = page_buttons(frame, "Next");
  // This page needs its own Back, which stops the timer before turning the page.
  b.back->callback(on_udev_back, &w);
  w.udev_next_button = b.next;
  w.udev_next_button->deactivate();
  w.skip_button->deactivate();
  page->end();
}

void build_finished_page(Wizard& w, const PageFrame& frame) {
  auto* page = new Fl_Group(0, 0, 500, 360);
  picture_box(5, 65, 490, 242, FL_NO_BOX, own_picture(w, "final.png"));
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

void build_window(Wizard& w) {
  w.main_window = new Fl_Window(500, 360);
  w.main_window->copy_label(("Kestrokit " + payload_version() + " Installer").c_str());
  w.wizard = new Fl_Wizard(0, 0, 500, 360);
  w.icon = own_picture(w, "kestro_icon.png");
  PageFrame frame;
  frame.icon = w.icon;
  frame.back = on_back;
  frame.next = on_next;
  frame.cancel = on_cancel;
  frame.data = &w;
  build_welcome_page(w, frame);
  build_udev_page(w, frame);
  build_folder_page(w.folder, frame, w.help);
  build_library_page(w.library, frame);
  build_install_page(w.install, frame);
  build_finished_page(w, frame);
  w.wizard->end();
  w.main_window->end();
}

}  // namespace

Wizard::~Wizard() {
  // The help window's report reads the log until it is deleted.
  delete help.help_window;
  // Deleting a window deletes its child widgets. The pictures are members, destroyed after this
  // body, so they outlast the widgets that show them.
  delete main_window;
  delete help.validation_log;
}

void on_next(Fl_Widget*, void* data) {
  Wizard& w = *static_cast<Wizard*>(data);
  // Both tests must come before next(), which changes value(). Leaving the welcome page leads to
  // the udev page, so its checks start here.
  if (w.wizard->value() == w.welcome_page) Fl::add_timeout(UDEV_FIRST_CHECK_S, udev_check_tick, data);
  // Runs at each Next from the library page, so choices changed after going Back reach the install
  // page.
  if (w.wizard->value() == w.library.page)
    prepare_install_page(w.install,
                         InstallInputs{w.folder.chosen, w.library.library_list, w.folder.ide2_folder});
  w.wizard->next();
}

void on_back(Fl_Widget*, void* data) {
  Wizard& w = *static_cast<Wizard*>(data);
  // The page before the folder page is the udev page, so its checks start afresh.
  if (w.wizard->value() == w.folder.page) Fl::add_timeout(UDEV_FIRST_CHECK_S, udev_check_tick, data);
  w.wizard->prev();
}

void on_cancel(Fl_Widget*, void* data) {
  Wizard& w = *static_cast<Wizard*>(data);
  // Fl::run() returns once no window is shown, so an open help window would keep the program
  // running. The pointer may be null.
  if (w.help.help_window) w.help.help_window->hide();
  w.main_window->hide();
}

void wizard_build(Wizard& w) {
  w.help.validation_log = new Fl_Text_Buffer(LOG_INITIAL_CAPACITY);
  build_window(w);
}

int wizard_run(int argc, char** argv) {
  // The options are read before anything is measured, so that -display
  // names the display that the labels are measured on.
  Fl::args(argc, argv);
  fl_open_display();
  Wizard wizard;
  wizard_build(wizard);
  wizard.main_window->show(argc, argv);
  return Fl::run();
}
