#include "confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "file_io.h"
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

struct ConfinedState {
  unique_fd root;
  bool walk = false;     // openat2 is missing, or a test asked for the walk
  std::string last_dir;  // the folder of the last confined_directory call
  unique_fd last_dir_fd;
  unsigned temp_counter = 0;
};

ConfinedState confined;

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

// One level at a time, refusing every link on the way and at the end.
int walk_open(const char* relative, int flags, mode_t mode) {
  unique_fd dir(fcntl(confined.root.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return -1;
  std::string rest = relative;
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty()) return openat(confined.root.get(), ".", flags | O_CLOEXEC, mode);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rest.find('/', start);
    const std::string part =
        rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos)
      return openat(dir.get(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (!part.empty()) {
      unique_fd next(openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        // A link on the way shows as "not a directory" under O_NOFOLLOW.
        struct stat st {};
        if (errno == ENOTDIR && fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
          errno = EXDEV;
        return -1;
      }
      dir = std::move(next);
    }
    start = slash + 1;
  }
}

int open_beneath(const char* relative, int flags, mode_t mode) {
  if (!confined.root) {
    errno = EBADF;
    return -1;
  }
  if (leaves_by_name(relative)) {
    errno = EXDEV;
    return -1;
  }
  if (!confined.walk) {
    OpenHow how{static_cast<std::uint64_t>(flags | O_CLOEXEC), (flags & O_CREAT) ? mode : 0,
                RESOLVE_BENEATH_FLAG | RESOLVE_NO_MAGICLINKS_FLAG};
    const char* path = relative[0] ? relative : ".";
    const long fd = syscall(SYS_openat2, confined.root.get(), path, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    confined.walk = true;  // an older kernel: walk from now on
  }
  return walk_open(relative, flags, mode);
}

}  // namespace

void split_last(const std::string& path, std::string& dir, std::string& name) {
  const std::size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

int confined_begin(const char* folder) {
  confined_end();
  unique_fd root(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return -1;
  // One install per folder: a second one would interleave temporary files
  // and jar rewrites with ours.
  if (flock(root.get(), LOCK_EX | LOCK_NB) != 0) return -1;
  confined.root = std::move(root);
  return 0;
}

void confined_end() {
  confined.last_dir.clear();
  confined.last_dir_fd.reset();
  confined.root.reset();  // closing the last descriptor drops the lock
}

int confined_root() { return confined.root.get(); }

void confined_force_walk(bool walk) { confined.walk = walk; }

int confined_open(const char* relative, int flags, mode_t mode) {
  return open_beneath(relative, flags, mode);
}

int confined_directory(const std::string& relative, std::string& failed_level) {
  std::string dir = relative;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (confined.last_dir_fd && confined.last_dir == dir) return confined.last_dir_fd.get();
  confined.last_dir_fd.reset();
  unique_fd fd(open_beneath(dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!fd && errno == ENOENT) {
    // Create the missing levels from the top; each level is opened through
    // the confined lookup again, so a link planted meanwhile is caught.
    std::size_t end = 0;
    while (end != std::string::npos) {
      end = dir.find('/', end + 1);
      const std::string level = dir.substr(0, end);
      unique_fd have(open_beneath(level.c_str(), O_RDONLY | O_DIRECTORY, 0));
      if (have) continue;
      if (errno != ENOENT) {
        failed_level = level;
        return -1;
      }
      std::string parent, name;
      split_last(level, parent, name);
      unique_fd up(open_beneath(parent.c_str(), O_RDONLY | O_DIRECTORY, 0));
      if (!up || (mkdirat(up.get(), name.c_str(), 0755) != 0 && errno != EEXIST)) {
        failed_level = level;
        return -1;
      }
    }
    fd.reset(open_beneath(dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  }
  if (!fd) {
    const int saved = errno;
    failed_level = dir;
    if (saved == EXDEV) {
      // Name the level that leads out, not the folder below it.
      for (std::size_t end = dir.find('/'); end != std::string::npos; end = dir.find('/', end + 1)) {
        unique_fd level(open_beneath(dir.substr(0, end).c_str(), O_PATH, 0));
        if (!level && errno == EXDEV) {
          failed_level = dir.substr(0, end);
          break;
        }
      }
    }
    errno = saved;
    return -1;
  }
  confined.last_dir = dir;
  confined.last_dir_fd = std::move(fd);
  return confined.last_dir_fd.get();
}

Replace replace_file_at(int dir_fd, const std::string& relative_dir, const char* name, const void* bytes,
                        std::size_t size, bool executable, bool durable) {
  struct stat old {};
  const bool had_old = fstatat(dir_fd, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (had_old && S_ISLNK(old.st_mode)) {
    // The link itself is what the rename replaces; one that leads outside
    // is refused all the same, since the user meant that file to be used.
    std::string path = relative_dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    unique_fd target(open_beneath(path.c_str(), O_PATH, 0));
    if (!target && errno == EXDEV) return Replace::LEADS_OUT;
  }
  if (!had_old) {
    // Nothing to keep: the file is made under its own name, exclusively, and
    // removed again if it cannot be written whole. This spares a fresh
    // install a rename per file. Another process making the name first
    // sends us the long way round.
    unique_fd fresh(openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fresh) {
      Replace result = Replace::DONE;
      if (!write_all(fresh.get(), bytes, size) || (durable && fsync(fresh.get()) != 0))
        result = Replace::WRITE_FAILED;
      else if (executable && fchmod(fresh.get(), 0755) != 0)
        result = Replace::MODE_FAILED;
      if (close(fresh.release()) != 0 && result == Replace::DONE) result = Replace::CLOSE_FAILED;
      if (result != Replace::DONE) {
        const int saved = errno;
        unlinkat(dir_fd, name, 0);
        errno = saved;
      }
      return result;
    }
    if (errno != EEXIST) return Replace::CREATE_FAILED;
  }
  char temp[64];
  unique_fd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    std::snprintf(temp, sizeof temp, ".kestrokit-%ld-%u", static_cast<long>(getpid()),
                  ++confined.temp_counter);
    fd.reset(openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return Replace::CREATE_FAILED;
  Replace result = Replace::DONE;
  if (!write_all(fd.get(), bytes, size)) {
    result = Replace::WRITE_FAILED;
  } else {
    // Mode and owner calls only where they change something: a reinstall
    // replaces thousands of files that already have both.
    const bool regular_old = had_old && S_ISREG(old.st_mode);
    struct stat made {};
    if (fstat(fd.get(), &made) != 0) result = Replace::WRITE_FAILED;
    if (regular_old && geteuid() == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
      (void)!fchown(fd.get(), old.st_uid, old.st_gid);
    const mode_t want = executable ? 0755 : regular_old ? (old.st_mode & 07777) : (made.st_mode & 07777);
    if (result == Replace::DONE && (made.st_mode & 07777) != want && fchmod(fd.get(), want) != 0)
      result = Replace::MODE_FAILED;
    if (result == Replace::DONE && durable && fsync(fd.get()) != 0) result = Replace::WRITE_FAILED;
  }
  if (close(fd.release()) != 0 && result == Replace::DONE) result = Replace::CLOSE_FAILED;
  if (result == Replace::DONE && renameat(dir_fd, temp, dir_fd, name) != 0) result = Replace::RENAME_FAILED;
  if (result != Replace::DONE) {
    const int saved = errno;
    unlinkat(dir_fd, temp, 0);
    errno = saved;
  }
  return result;
}

bool remove_tree_at(int dir_fd, const char* name) {
  // The walk goes down by name and up by "..", checking at each step up that
  // it arrives where it came from (a folder moved meanwhile stops it).
  struct Level {
    std::string name;  // this level's name in its parent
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
      listing.release();
      while (const dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (fstatat(cur.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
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
    unique_fd up(levels.empty() ? fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)
                                : openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat up_st {};
    if (!up || fstat(up.get(), &up_st) != 0 || up_st.st_dev != level.parent_dev ||
        up_st.st_ino != level.parent_ino)
      return false;
    if (unlinkat(up.get(), level.name.c_str(), AT_REMOVEDIR) != 0) {
      if (levels.empty()) return false;
      stuck.insert({here.st_dev, here.st_ino});
    }
    cur = std::move(up);
  }
  return true;
}
