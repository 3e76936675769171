#include "confined.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "handles.h"

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace {

// struct open_how and its flags, from linux/openat2.h (kernel 5.6), written
// out so that the build does not depend on the headers being that new.
struct OpenHow {
  std::uint64_t flags;
  std::uint64_t mode;
  std::uint64_t resolve;
};
constexpr std::uint64_t RESOLVE_NO_MAGICLINKS_FLAG = 0x02;
constexpr std::uint64_t RESOLVE_BENEATH_FLAG = 0x08;

// As many links as the kernel follows in one lookup.
constexpr int MAX_LINKS = 40;

bool leaves_by_name(const char* relative) {
  if (relative[0] == '/') return true;
  for (const char* p = relative; *p;) {
    const char* end = std::strchr(p, '/');
    const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// Puts the levels of `path` in front of `parts`, without empty and "." ones.
void push_levels(const std::string& path, std::deque<std::string>& parts) {
  std::vector<std::string> levels;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    std::string level = path.substr(at, slash - at);
    if (!level.empty() && level != ".") levels.push_back(std::move(level));
    at = slash + 1;
  }
  parts.insert(parts.begin(), levels.begin(), levels.end());
}

// Replaces the link `name` in `dir` by its target's levels, as the kernel
// would follow it; an absolute target leaves the folder (EXDEV). False with
// errno when it cannot be read or too many links were followed.
bool follow_link(int dir, const std::string& name, std::deque<std::string>& parts, int& links) {
  if (++links > MAX_LINKS) {
    errno = ELOOP;
    return false;
  }
  char target[PATH_MAX];
  const ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) == sizeof target) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (n > 0 && target[0] == '/') {
    errno = EXDEV;
    return false;
  }
  push_levels(std::string(target, static_cast<std::size_t>(n)), parts);
  return true;
}

bool is_link_at(int dir, const std::string& name) {
  struct stat st {};
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The lookup that openat2's RESOLVE_BENEATH makes, done a level at a time
// for kernels without it: links are followed while they stay inside, ".."
// never climbs above the folder, and a link or ".." that would leave it
// fails with EXDEV. Each level is opened with O_NOFOLLOW, so a link swapped
// in after it was looked at is found, never followed blindly.
int walk_open(int root, const char* relative, int flags, mode_t mode) {
  std::vector<unique_fd> dirs;
  dirs.emplace_back(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!dirs.back()) return -1;
  std::deque<std::string> parts;
  push_levels(relative, parts);
  int links = 0;
  const bool follow_last = (flags & O_NOFOLLOW) == 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const int dir = dirs.back().get();
    if (part == "..") {
      if (dirs.size() == 1) {
        errno = EXDEV;
        return -1;
      }
      dirs.pop_back();
      continue;
    }
    if (!parts.empty()) {
      unique_fd next(openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next) {
        dirs.push_back(std::move(next));
        continue;
      }
      // A link on the way shows as "not a directory" under O_NOFOLLOW.
      if (errno != ENOTDIR || !is_link_at(dir, part)) return -1;
      if (!follow_link(dir, part, parts, links)) return -1;
      continue;
    }
    if (follow_last && is_link_at(dir, part)) {
      if (!follow_link(dir, part, parts, links)) return -1;
      continue;
    }
    const int fd = openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == ELOOP && follow_last) {
      // It became a link since it was looked at: follow that one instead.
      if (!follow_link(dir, part, parts, links)) return -1;
      continue;
    }
    if (fd >= 0 && follow_last && (flags & O_PATH)) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        close(fd);
        if (!follow_link(dir, part, parts, links)) return -1;
        continue;
      }
    }
    return fd;
  }
  return openat(dirs.back().get(), ".", flags | O_CLOEXEC, mode);
}

long openat2_beneath(int root, const char* path, int flags, mode_t mode) {
  OpenHow how{static_cast<std::uint64_t>(flags | O_CLOEXEC), (flags & O_CREAT) ? mode : 0,
              RESOLVE_BENEATH_FLAG | RESOLVE_NO_MAGICLINKS_FLAG};
  return syscall(SYS_openat2, root, path, &how, sizeof how);
}

// Whether the lookups of this run must walk: one harmless openat2 of the
// root itself tells. Kernels before 5.6 answer ENOSYS, and some container
// runtimes' seccomp profiles EPERM for calls they do not know; either way,
// and for any other refusal of a call that cannot fail, the walk gives the
// same answers.
bool kernel_cannot_resolve_beneath(int root) {
  const long fd = openat2_beneath(root, ".", O_PATH, 0);
  if (fd < 0) return true;
  close(static_cast<int>(fd));
  return false;
}

int open_beneath(const ConfinedFolder& folder, const char* relative, int flags, mode_t mode) {
  if (!folder.root) {
    errno = EBADF;
    return -1;
  }
  if (leaves_by_name(relative)) {
    errno = EXDEV;
    return -1;
  }
  if (folder.walk) return walk_open(folder.root.get(), relative, flags, mode);
  return static_cast<int>(openat2_beneath(folder.root.get(), relative[0] ? relative : ".", flags, mode));
}

Fault fault_of(int error) {
  switch (error) {
    case 0:
      return Fault::NONE;
    case ENOENT:
    case ENOTDIR:
      return Fault::MISSING;
    case EXDEV:
      return Fault::LEADS_OUT;
    case EWOULDBLOCK:
      return Fault::LOCKED;
    default:
      return Fault::OTHER;
  }
}

// Says why in `why`, when the caller asked, and gives back -1.
int failed(Fault* why, int error) {
  if (why) *why = fault_of(error);
  return -1;
}

}  // namespace

void split_last(const std::string& path, std::string& dir, std::string& name) {
  const std::size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

Fault confined_begin(const char* path, ConfinedFolder& folder) {
  confined_end(folder);
  unique_fd root(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fault_of(errno);
  // One install per folder: a second one would interleave temporary files
  // and jar rewrites with ours.
  if (flock(root.get(), LOCK_EX | LOCK_NB) != 0) return fault_of(errno);
  folder.path = path;
  folder.walk = kernel_cannot_resolve_beneath(root.get());
  folder.root = std::move(root);
  return Fault::NONE;
}

void confined_end(ConfinedFolder& folder) {
  folder.last_dir.clear();
  folder.last_dir_fd.reset();
  folder.root.reset();  // closing the last descriptor drops the lock
}

ConfinedFolder confined_view(const ConfinedFolder& folder) {
  ConfinedFolder view;
  view.path = folder.path;
  view.walk = folder.walk;
  if (folder.root) view.root.reset(fcntl(folder.root.get(), F_DUPFD_CLOEXEC, 0));
  return view;
}

int confined_open(const ConfinedFolder& folder, const char* relative, int flags, mode_t mode, Fault* why) {
  const int fd = open_beneath(folder, relative, flags, mode);
  return fd >= 0 ? fd : failed(why, errno);
}

int confined_open_cached(const ConfinedFolder& folder, FolderCache& cache, const char* relative, int flags,
                         Fault* why) {
  const char* slash = std::strrchr(relative, '/');
  const char* name = slash ? slash + 1 : relative;
  const std::string_view dir(relative, slash ? static_cast<std::size_t>(slash - relative) : 0);
  // Only a plain name in a folder that is not the root goes through the
  // cache; anything else is resolved whole, as it always is.
  const bool plain = slash && dir.size() > 0 && *name && std::strcmp(name, ".") != 0 &&
                     std::strcmp(name, "..") != 0 && (flags & O_PATH) == 0;
  if (!plain) return confined_open(folder, relative, flags, 0, why);
  if (!cache.valid || cache.dir != dir) {
    cache.dir.assign(dir);
    cache.fd.reset(open_beneath(folder, cache.dir.c_str(), O_PATH | O_DIRECTORY, 0));
    cache.valid = true;
    struct stat st {};
    if (cache.fd && fstat(cache.fd.get(), &st) == 0) cache.held.push_back({cache.dir, st.st_dev, st.st_ino});
  }
  if (!cache.fd) return confined_open(folder, relative, flags, 0, why);
  const int fd = openat(cache.fd.get(), name, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  // A link in the name's place is followed by the whole lookup, which knows
  // whether it stays inside.
  if (errno == ELOOP) return confined_open(folder, relative, flags, 0, why);
  return failed(why, errno);
}

int confined_directory(ConfinedFolder& folder, const std::string& relative, std::string& failed_level,
                       Fault* why) {
  std::string dir = relative;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (folder.last_dir_fd && folder.last_dir == dir) return folder.last_dir_fd.get();
  folder.last_dir_fd.reset();
  unique_fd fd(open_beneath(folder, dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  // Missing, or a level that is a file or cannot be opened: go down from
  // the top, making what is missing, so that a failure names its level.
  if (!fd && errno != EXDEV) {
    // Create the missing levels from the top; each level is opened through
    // the confined lookup again, so a link planted meanwhile is caught.
    std::size_t end = 0;
    while (end != std::string::npos) {
      end = dir.find('/', end + 1);
      const std::string level = dir.substr(0, end);
      unique_fd have(open_beneath(folder, level.c_str(), O_RDONLY | O_DIRECTORY, 0));
      if (have) continue;
      if (errno != ENOENT) {
        failed_level = level;
        return failed(why, errno);
      }
      std::string parent, name;
      split_last(level, parent, name);
      unique_fd up(open_beneath(folder, parent.c_str(), O_RDONLY | O_DIRECTORY, 0));
      if (!up || (mkdirat(up.get(), name.c_str(), 0755) != 0 && errno != EEXIST)) {
        failed_level = level;
        return failed(why, errno);
      }
    }
    fd.reset(open_beneath(folder, dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  }
  if (!fd) {
    const int saved = errno;
    failed_level = dir;
    if (saved == EXDEV) {
      // Name the level that leads out, not the folder below it.
      const std::string level = confined_level_leading_out(folder, dir);
      if (!level.empty()) failed_level = level.back() == '/' ? level.substr(0, level.size() - 1) : level;
    }
    return failed(why, saved);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) == 0) folder.held.push_back({dir, st.st_dev, st.st_ino});
  folder.last_dir = dir;
  folder.last_dir_fd = std::move(fd);
  return folder.last_dir_fd.get();
}

std::vector<std::string> confined_moved_folders(const ConfinedFolder& folder,
                                                const std::vector<HeldFolder>& held) {
  std::map<std::string, std::pair<dev_t, ino_t>> first;
  std::set<std::string> moved;
  for (const HeldFolder& h : held) {
    const auto [at, fresh] = first.emplace(h.dir, std::make_pair(h.dev, h.ino));
    if (!fresh && at->second != std::make_pair(h.dev, h.ino)) moved.insert(h.dir);
  }
  for (const auto& [dir, id] : first) {
    if (moved.count(dir)) continue;
    unique_fd now(open_beneath(folder, dir.c_str(), O_PATH | O_DIRECTORY, 0));
    struct stat st {};
    if (!now || fstat(now.get(), &st) != 0 || st.st_dev != id.first || st.st_ino != id.second)
      moved.insert(dir);
  }
  return {moved.begin(), moved.end()};
}

std::string confined_level_leading_out(const ConfinedFolder& folder, const std::string& relative) {
  for (std::size_t end = relative.find('/'); end != std::string::npos; end = relative.find('/', end + 1)) {
    unique_fd level(open_beneath(folder, relative.substr(0, end).c_str(), O_PATH, 0));
    if (!level && errno == EXDEV) return relative.substr(0, end + 1);
  }
  unique_fd whole(open_beneath(folder, relative.c_str(), O_PATH, 0));
  if (!whole && errno == EXDEV) return relative;
  return {};
}

int open_at(int dir_fd, const char* name, int flags, Fault* why) {
  const int fd = openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC);
  return fd >= 0 ? fd : failed(why, errno);
}
