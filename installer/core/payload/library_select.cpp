/*
 * Derives the optional libraries from the payload's entry names and answers whether one is to be
 * installed. The list is passed to each call, so no state is kept between questions.
 */
#include "library_select.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "payload.h"
#include "text.h"

int library_line(const LibraryList* list, const char* name) {
  if (!list) return 0;
  const int count = list->line_count();
  for (int line = 1; line <= count; ++line) {
    const char* text = list->line_text(line);
    if (text && std::strcmp(text, name) == 0) return line;
  }
  return 0;
}

bool library_chosen(const LibraryList* list, const char* name) {
  if (!list) return true;
  const int line = library_line(list, name);
  // The test for 0 must come first: FixedLibraryList subtracts 1 from the line to index its
  // vectors.
  return line > 0 && list->line_checked(line);
}

std::string optional_library_of(const char* entry_name) {
  const char* rest = after_prefix(entry_name, "libraries/");
  if (!rest) return {};
  const char* slash = std::strchr(rest, '/');
  // "libraries/Foo/Foo.cpp" gives "Foo"; "libraries/notes.txt" has no second slash and
  // "libraries//a" has an empty name, so both give an empty string.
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

// Both vectors run in step, one check mark per name. A name in left_out that the payload does not
// have is ignored without a message.
FixedLibraryList::FixedLibraryList(const std::vector<std::string>& left_out) : names_(optional_libraries()) {
  for (const std::string& name : names_)
    checked_.push_back(std::find(left_out.begin(), left_out.end(), name) == left_out.end());
}
