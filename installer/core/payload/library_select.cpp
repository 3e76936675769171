#include "library_select.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "payload.h"
#include "text.h"

namespace {

struct LibraryState {
  LibraryList* list = nullptr;
  bool cached = false;
  std::string cached_text;
  int cached_line = -1;
};

LibraryState state;

}  // namespace

void library_list_attach(LibraryList* list) {
  // The remembered answer belongs to the list it came from.
  state = LibraryState{};
  state.list = list;
}

int library_line(const char* name) {
  if (!state.list) return 0;
  // The payload keeps a library's files together, so nearly every question
  // repeats the last one.
  if (state.cached && state.cached_text == name) return state.cached_line;
  const int count = state.list->line_count();
  for (int line = 1; line <= count; ++line) {
    const char* text = state.list->line_text(line);
    if (text && std::strcmp(text, name) == 0) {
      state.cached = true;
      state.cached_text = text;
      state.cached_line = line;
      return line;
    }
  }
  return 0;
}

bool library_selected(const char* name) {
  if (!state.list) return true;
  int line = library_line(name);
  return line > 0 && state.list->line_checked(line);
}

void library_select_reset() { state = LibraryState{}; }

std::string optional_library_of(const char* entry_name) {
  const char* rest = starts_with(entry_name, "libraries/");
  if (!rest) return {};
  const char* slash = std::strchr(rest, '/');
  if (!slash || slash == rest || static_cast<std::size_t>(slash - rest) > LIBRARY_NAME_MAX) return {};
  return std::string(rest, slash);
}

std::vector<std::string> optional_libraries() {
  std::vector<std::string> names;
  for (int i = 0; i < PAYLOAD_COUNT; ++i) {
    std::string name = optional_library_of(payload_names[i]);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  return names;
}

FixedLibraryList::FixedLibraryList(const std::vector<std::string>& left_out) : names_(optional_libraries()) {
  for (const std::string& name : names_)
    checked_.push_back(std::find(left_out.begin(), left_out.end(), name) == left_out.end());
}
