// The library page: the optional libraries with their pictures and notes.
#pragma once

#include "page_parts.h"

class Fl_Box;
class Fl_Group;
class Fl_Round_Button;
class LibraryCheckBrowser;

struct LibraryPage {
  Fl_Group* page = nullptr;
  Fl_Round_Button* all_button = nullptr;
  Fl_Round_Button* none_button = nullptr;
  LibraryCheckBrowser* library_list = nullptr;
  Fl_Box* library_name_box = nullptr;
  Fl_Box* library_image_box = nullptr;
  Fl_Box* library_gap_box = nullptr;
  Fl_Box* library_text_box = nullptr;
};

LibraryPage& library_page_state();
void build_library_page(const PageFrame& frame);
