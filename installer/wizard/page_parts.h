// What every page of the window is made of: labels, the banner and rules,
// and the three buttons at the foot. A leaf: the pages and the window build
// on it, and it knows none of them.
#pragma once

#include <FL/Enumerations.H>
#include <FL/Fl_Widget.H>

class Fl_Box;
class Fl_Button;
class Fl_Image;

/// What the pages share: the icon in each banner and what the buttons at
/// the foot do (the window's Back, Next and Cancel, each called with `data`).
struct PageFrame {
  Fl_Image* icon = nullptr;
  Fl_Callback* back = nullptr;
  Fl_Callback* next = nullptr;
  Fl_Callback* cancel = nullptr;
  void* data = nullptr;  ///< the user data of the three callbacks: the window's own state
};

/// A text label at (x, y), sized to its text; when `centred`, x is the
/// text's centre. The text must outlive the box.
Fl_Box* add_label(int x, int y, Fl_Font font, int size, bool centred, const char* text);

/// A box showing `picture` (which it does not own).
Fl_Box* picture_box(int x, int y, int w, int h, Fl_Boxtype box, Fl_Image* picture);

/// A thin sunken line.
void rule(int x, int y, int w, int h);

/// The three buttons at the foot of a page.
struct PageButtons {
  Fl_Button* back;
  Fl_Button* next;
  Fl_Button* cancel;
};

/// The banner, title, subtitle, icon and rules of pages 2 to 6.
void page_frame(const PageFrame& frame, const char* title, const char* subtitle);

/// Back, Next (with `next_label`) and Cancel at their page positions, their
/// callbacks those of `frame`.
PageButtons page_buttons(const PageFrame& frame, const char* next_label);
