#include "locations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "confined.h"
#include "handles.h"
#include "payload.h"
#include "text.h"

namespace {

struct LocationState {
  char value[LOCATION_VALUE_MAX + 1];
  // The payload never changes, so the index of a version's locations.txt is
  // found once per matched version rather than once per placed entry.
  std::string indexed_version;
  int index = -1;
};

LocationState state;

constexpr const char* OBSOLETE_LIBRARIES[] = {"Adafruit_GFX", "Adafruit_CC3000", "Adafruit_RA8875",
                                              "openGLCD",     "ST7565",          "SD/utility"};

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

const char* location_lookup(const char* key) { return release_location(matched_version(), key); }

const char* release_location(const char* release, const char* key) {
  if (!release || !*release || !key || !*key) return nullptr;
  if (state.indexed_version != release) {
    state.index = payload_find(join2(release, "/LINUX64/locations.txt"));
    state.indexed_version = release;
  }
  const int index = state.index;
  if (index < 0) return nullptr;
  return location_find(reinterpret_cast<const char*>(payload_data[index]), payload_sizes[index], key);
}

const char* location_find(const char* text, std::size_t size, const char* key) {
  if (!key || !*key) return nullptr;
  const std::size_t key_length = std::strlen(key);
  std::size_t at = 0;
  for (;; ++at) {
    if (at + key_length >= size) return nullptr;
    if (std::memcmp(text + at, key, key_length) == 0) break;
  }
  std::size_t p = at + key_length;
  while (p < size && is_space(static_cast<unsigned char>(text[p]))) ++p;
  if (p >= size || text[p] != '"') return nullptr;
  ++p;
  std::size_t n = 0;
  while (p + n < size && text[p + n] != '"' && n < LOCATION_VALUE_MAX) ++n;
  std::memcpy(state.value, text + p, n);
  state.value[n] = '\0';
  return state.value;
}

void remove_obsolete_libraries(const char* folder) {
  (void)folder;  // reached through the install run's descriptor of it
  const char* libraries = location_lookup("LIBRARY_SUBDIR");
  if (!libraries || confined_root() < 0) return;
  const std::string library_dir = libraries;
  for (const char* name : OBSOLETE_LIBRARIES) {
    std::string parent, last;
    split_last(library_dir + name, parent, last);
    // A libraries folder that leads outside is not opened, and a library
    // folder that is itself a link is not ours to empty.
    unique_fd dir(confined_open(parent.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir) remove_tree_at(dir.get(), last.c_str());
  }
}
