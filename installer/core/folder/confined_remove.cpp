/*
 * Removes a single name, or a whole folder tree without recursion, working from open descriptors.
 * The tree walk lists the current folder, unlinks what is not a folder, enters one subfolder, and
 * on the way up removes each finished folder from its parent. A folder that cannot be removed is
 * noted and passed over, so its siblings still go.
 */
#include "confined_remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "handles.h"

// With flags 0, unlinkat refuses a folder and removes a link itself, not its target.
bool remove_name_at(int dir_fd, const char* name) {
  return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
}

bool remove_tree_at(int dir_fd, const char* name) {
  // The walk goes down by name and up by "..", checking at each step up that
  // it arrives where it came from (a folder moved meanwhile stops it).
  struct Level {
    std::string name;  // this level's name in its parent
    // Identity of the folder this level was entered from, compared on the way back up.
    dev_t parent_dev;
    ino_t parent_ino;
  };
  struct stat top {};
  if (fstat(dir_fd, &top) != 0) return false;
  unique_fd cur(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!cur) return false;
  std::vector<Level> levels{{name, top.st_dev, top.st_ino}};
  std::set<std::pair<dev_t, ino_t>> stuck;  // folders that could not be emptied
  while (!levels.empty()) {
    std::string down;
    {
      unique_fd listing(fcntl(cur.get(), F_DUPFD_CLOEXEC, 0));
      unique_dir d(listing ? fdopendir(listing.get()) : nullptr);
      if (!d) return false;
      // The directory stream owns the descriptor once fdopendir succeeds, so it must not be closed
      // twice.
      listing.release();
      while (const dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (fstatat(cur.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
          // A failure here shows later, when removing this folder fails because it is not empty.
          unlinkat(cur.get(), e->d_name, 0);
        } else if (down.empty() && !stuck.count({st.st_dev, st.st_ino})) {
          down = e->d_name;
        }
      }
    }
    struct stat here {};
    if (fstat(cur.get(), &here) != 0) return false;
    if (!down.empty()) {
      unique_fd next(openat(cur.get(), down.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next) {
        levels.push_back({down, here.st_dev, here.st_ino});
        cur = std::move(next);
        continue;
      }
      struct stat st {};
      if (fstatat(cur.get(), down.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        stuck.insert({st.st_dev, st.st_ino});
      continue;
    }
    const Level level = levels.back();
    levels.pop_back();
    // Above the top level stands the caller's folder, so its own descriptor is used instead of
    // "..".
    unique_fd up(levels.empty() ? fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)
                                : openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat up_st {};
    if (!up || fstat(up.get(), &up_st) != 0 || up_st.st_dev != level.parent_dev ||
        up_st.st_ino != level.parent_ino)
      return false;
    if (unlinkat(up.get(), level.name.c_str(), AT_REMOVEDIR) != 0) {
      if (levels.empty()) return false;
      // Without this mark, the next listing of the parent could choose the same folder again and
      // never finish.
      stuck.insert({here.st_dev, here.st_ino});
    }
    cur = std::move(up);
  }
  return true;
}
