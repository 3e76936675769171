/*
 * Looks up quoted paths by key in a release's locations.txt from the payload, and uses one of them
 * to remove outdated library folders. The lookups end in location_find, a raw text scan that knows
 * nothing of lines. A missing release, key or quote comes back as nullopt, on which the removal
 * does nothing.
 */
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
#include "confined_remove.h"
#include "handles.h"
#include "payload.h"

namespace {

// "SD/utility" names a subfolder: only that part is removed and SD itself stays.
constexpr const char* OBSOLETE_LIBRARIES[] = {"Adafruit_GFX", "Adafruit_CC3000", "Adafruit_RA8875",
                                              "openGLCD",     "ST7565",          "SD/utility"};

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int locations_entry(const std::string& release) {
  if (release.empty()) return -1;
  return payload_find((release + "/LINUX64/locations.txt").c_str());
}

std::optional<std::string> location_value(int entry, const char* key) {
  if (entry < 0 || entry >= PAYLOAD_COUNT) return std::nullopt;
  return location_find(reinterpret_cast<const char*>(payload_data[entry]), payload_sizes[entry], key);
}

std::optional<std::string> release_location(const std::string& release, const char* key) {
  return location_value(locations_entry(release), key);
}

std::optional<std::string> location_find(const char* text, std::size_t size, const char* key) {
  if (!key || !*key) return std::nullopt;
  const std::size_t key_length = std::strlen(key);
  std::size_t at = 0;
  for (;; ++at) {
    // Keeps memcmp inside the text. The bound is >= because a key that ends exactly at the end of
    // the text has no room for a value.
    if (at + key_length >= size) return std::nullopt;
    if (std::memcmp(text + at, key, key_length) == 0) break;
  }
  std::size_t p = at + key_length;
  while (p < size && is_space(static_cast<unsigned char>(text[p]))) ++p;
  if (p >= size || text[p] != '"') return std::nullopt;
  ++p;
  std::size_t n = 0;
  // A NUL ends the value as it ends any path made of it.
  while (p + n < size && text[p + n] != '"' && text[p + n] != '\0' && n < LOCATION_VALUE_MAX) ++n;
  return std::string(text + p, n);
}

void remove_obsolete_libraries(const ConfinedFolder& folder, const std::string& release) {
  const std::optional<std::string> library_dir = release_location(release, "LIBRARY_SUBDIR");
  if (!library_dir || !folder.open()) return;
  for (const char* name : OBSOLETE_LIBRARIES) {
    std::string parent, last;
    // The name is appended directly, so the LIBRARY_SUBDIR value has to end in a slash, as in
    // "hardware/kestro/avr/libraries/".
    split_last(*library_dir + name, parent, last);
    // A libraries folder that leads outside is not opened, and a library
    // folder that is itself a link is not ours to empty.
    unique_fd dir(confined_open(folder, parent.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir) remove_tree_at(dir.get(), last.c_str());
  }
}
