// The library page: a check mark per optional library, and the clicked
// library's name, picture and description beside the list.
#include "library_page.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Round_Button.H>

#include <cstdio>
#include <cstring>
#include <memory>

#include "library_list.h"
#include "library_select.h"
#include "page_parts.h"
#include "payload.h"
#include "png_image.h"
#include "text.h"

namespace {

// Serves both as the size of the path buffer and as the limit of a description, 1023 bytes plus
// the terminating zero.
constexpr std::size_t LIBRARY_TEXT_SIZE = 1024;

// Derives both buttons from the marks: 2 of 5 checked turns both off, and an empty list, 0 of 0,
// turns both on.
void update_round_buttons(LibraryPage& s) {
  const int checked = s.library_list->nchecked();
  const int lines = s.library_list->nitems();
  s.none_button->value(checked == 0);
  s.all_button->value(checked >= lines);
}

// index counts from 0 and browser lines from 1, hence the + 1. The labels and the image set here
// are kept by FLTK as plain pointers, so pane owns what the boxes show.
void show_library(LibraryPage& s, int index) {
  LibraryPane& pane = s.pane;
  const char* line = s.library_list->text(index + 1);
  std::string name = line ? line : "";
  char buffer[LIBRARY_TEXT_SIZE];
  std::snprintf(buffer, sizeof buffer, "libraries/%s.png", name.c_str());
  const int picture = name.empty() ? -1 : payload_find(buffer);
  std::snprintf(buffer, sizeof buffer, "libraries/%s.txt", name.c_str());
  const int description = name.empty() ? -1 : payload_find(buffer);

  pane.name = std::move(name);
  s.library_name_box->label(pane.name.c_str());
  auto image = std::make_unique<my_png_image>(picture);
  s.library_image_box->image(image.get());
  // The box already points to the new image when this assignment deletes the previous one; the
  // other order would leave it with a dangling pointer for a while.
  pane.picture = std::move(image);
  const int h = pane.picture->h();
  // The picture's height h moves the boxes below it while the bottom stays at 282: h = 64 puts the
  // text at 176 with height 106, and an empty picture puts it at 112 with height 170.
  s.library_image_box->resize(236, 100, 244, h);
  s.library_gap_box->resize(236, 100 + h, 244, 12);
  s.library_text_box->resize(236, 112 + h, 244, 170 - h);
  s.page->redraw();

  pane.text.clear();
  if (description > 0) {
    std::size_t n = payload_sizes[description];
    if (n > LIBRARY_TEXT_SIZE - 1) n = LIBRARY_TEXT_SIZE - 1;
    pane.text.assign(reinterpret_cast<const char*>(payload_data[description]), n);
    // The label is a C string: it ends at the first zero byte, if any.
    pane.text.resize(std::strlen(pane.text.c_str()));
  }
  // Set again after every change, because assigning to pane.text can move its characters.
  s.library_text_box->label(pane.text.c_str());
  update_round_buttons(s);
}

void on_library_changed(Fl_Widget*, void* data) {
  LibraryPage& s = *static_cast<LibraryPage*>(data);
  show_library(s, s.library_list->value() - 1);
}

void on_all(Fl_Widget*, void* data) {
  LibraryPage& s = *static_cast<LibraryPage*>(data);
  // The buttons are plain toggles, so exclusion is done by hand; a click that switches this one
  // off leaves the marks as they are.
  if (!s.all_button->value()) return;
  s.none_button->value(0);
  s.library_list->check_all();
}

void on_none(Fl_Widget*, void* data) {
  LibraryPage& s = *static_cast<LibraryPage*>(data);
  if (!s.none_button->value()) return;
  s.all_button->value(0);
  s.library_list->check_none();
}

Fl_Box* pane_box(int x, int y, int w, int h) {
  auto* b = new Fl_Box(x, y, w, h);
  b->box(FL_NO_BOX);
  return b;
}

}  // namespace

void fill_library_list(LibraryCheckBrowser* list, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = optional_library_of(names[i]);
    // A result of 0 means the name has no line yet, so repeated names are added once.
    if (!name.empty() && library_line(list, name.c_str()) == 0) list->add(name.c_str());
  }
  list->check_all();
}

void build_library_page(LibraryPage& s, const PageFrame& frame) {
  s.page = new Fl_Group(0, 0, 500, 360);
  page_frame(frame, "Libraries to Install", "Choose additional libraries install");
  s.all_button = new Fl_Round_Button(36, 74, 70, 16, "All");
  s.all_button->type(FL_TOGGLE_BUTTON);
  s.all_button->callback(on_all, &s);
  s.none_button = new Fl_Round_Button(120, 74, 90, 16, "None");
  s.none_button->type(FL_TOGGLE_BUTTON);
  s.none_button->callback(on_none, &s);
  s.library_list = new LibraryCheckBrowser(16, 100, 200, 180);
  fill_library_list(s.library_list, payload_names, PAYLOAD_COUNT);
  s.none_button->value(0);
  s.all_button->value(1);
  s.library_list->callback(on_library_changed, &s);
  s.library_list->when(FL_WHEN_CHANGED);
  s.library_name_box = pane_box(236, 72, 244, 20);
  s.library_name_box->labelsize(16);
  s.library_image_box = pane_box(236, 100, 244, 64);
  s.library_gap_box = pane_box(236, 164, 244, 8);
  s.library_text_box = pane_box(236, 172, 244, 120);
  s.library_text_box->align(FL_ALIGN_TOP | FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  // Needs all pane boxes and the filled list, and replaces the heights given above with those that
  // fit the first library's picture.
  show_library(s, 0);
  page_buttons(frame, "Next");
  s.page->end();
}
