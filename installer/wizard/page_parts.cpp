/*
 * Builds the FLTK pieces the pages share, at fixed positions in a page 500 wide. New widgets join
 * whichever Fl_Group is currently open, so a caller must create its group first and end it after
 * these calls. Labels and pictures are kept as pointers, not copies.
 */
#include "page_parts.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Image.H>
#include <FL/fl_draw.H>

#include <cmath>

Fl_Box* add_label(int x, int y, Fl_Font font, int size, bool centred, const char* text) {
  // fl_width, fl_height and fl_descent measure in the current font, so it must be set first.
  fl_font(font, size);
  const double width = fl_width(text);
  // A width of 81 moves x left by 41, half rounded up.
  if (centred) x -= static_cast<int>(std::ceil(width * 0.5));
  auto* box = new Fl_Box(x, y, static_cast<int>(std::ceil(width)) + 1, fl_height() + fl_descent(), text);
  box->box(FL_NO_BOX);
  box->labelfont(font);
  box->labelsize(size);
  if (!centred) box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  return box;
}

Fl_Box* picture_box(int x, int y, int w, int h, Fl_Boxtype box, Fl_Image* picture) {
  auto* b = new Fl_Box(x, y, w, h);
  b->box(box);
  b->image(picture);
  return b;
}

void rule(int x, int y, int w, int h) { new Fl_Box(FL_THIN_DOWN_BOX, x, y, w, h, nullptr); }

void page_frame(const PageFrame& frame, const char* title, const char* subtitle) {
  auto* banner = new Fl_Box(FL_FLAT_BOX, 0, 0, 400, 60, nullptr);
  banner->color(FL_WHITE);
  add_label(10, 6, FL_HELVETICA_BOLD, 16, false, title);
  add_label(16, 32, FL_HELVETICA, 16, false, subtitle);
  picture_box(400, 0, 100, 60, FL_FLAT_BOX, frame.icon);
  rule(0, 60, 500, 2);
  rule(4, 312, 492, 2);
}

PageButtons page_buttons(const PageFrame& frame, const char* next_label) {
  PageButtons b{};
  b.back = new Fl_Button(140, 323, 90, 26, "Back");
  b.back->callback(frame.back, frame.data);
  b.next = new Fl_Button(240, 323, 90, 26, next_label);
  b.next->callback(frame.next, frame.data);
  b.cancel = new Fl_Button(390, 323, 90, 26, "Cancel");
  b.cancel->callback(frame.cancel, frame.data);
  return b;
}
