#include "obsolete_libraries.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "confined.h"
#include "confined_remove.h"
#include "handles.h"
#include "locations.h"

namespace {

constexpr const char* OBSOLETE_LIBRARIES[] = {"Adafruit_GFX", "Adafruit_CC3000", "Adafruit_RA8875",
                                              "openGLCD",     "ST7565",          "SD/utility"};

}  // namespace

bool remove_obsolete_libraries(const ConfinedFolder& folder, const std::string& release,
                               std::vector<std::string>* left) {
  const std::optional<std::string> library_dir = release_location(release, "LIBRARY_SUBDIR");
  if (!library_dir) return true;
  bool all_gone = true;
  for (const char* name : OBSOLETE_LIBRARIES) {
    std::string parent, last;
    split_last(*library_dir + name, parent, last);
    // A libraries folder that is missing or leads outside, and a library
    // that is missing or is not a folder of its own (a link is not ours to
    // empty), hold nothing of an older add-on: none of them is a failure.
    Fault why = Fault::NONE;
    unique_fd dir(confined_open(folder, parent.c_str(), O_RDONLY | O_DIRECTORY, 0, &why));
    if (!dir && (why == Fault::MISSING || why == Fault::LEADS_OUT)) continue;
    if (dir) {
      struct stat st {};
      if (fstatat(dir.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) continue;
      if (st.st_mode != 0 && !S_ISDIR(st.st_mode)) continue;
      if (st.st_mode != 0 && remove_tree_at(dir.get(), last.c_str())) continue;
    }
    all_gone = false;
    if (left) left->push_back(*library_dir + name);
  }
  return all_gone;
}
