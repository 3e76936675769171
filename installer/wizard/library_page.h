// The library page: the optional libraries with their pictures and notes.
#pragma once

#include <memory>
#include <string>

#include "page_parts.h"
#include "png_image.h"

class Fl_Box;
class Fl_Group;
class Fl_Round_Button;
class LibraryCheckBrowser;

/// What the pane beside the list shows, owned here so that the previous
/// library's picture and text are released when another one is shown.
struct LibraryPane {
  std::unique_ptr<my_png_image> picture;
  std::string name;
  std::string text;
};

/// The page's widgets; its callbacks get it as their data. The check list is
/// also the install's library choice.
struct LibraryPage {
  Fl_Group* page = nullptr;
  Fl_Round_Button* all_button = nullptr;
  Fl_Round_Button* none_button = nullptr;
  LibraryCheckBrowser* library_list = nullptr;
  Fl_Box* library_name_box = nullptr;
  Fl_Box* library_image_box = nullptr;
  Fl_Box* library_gap_box = nullptr;
  Fl_Box* library_text_box = nullptr;
  LibraryPane pane;
};

/// Builds the page into `s`, every optional library of the payload checked.
void build_library_page(LibraryPage& s, const PageFrame& frame);
