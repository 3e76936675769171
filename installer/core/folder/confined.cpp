#include "confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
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

// The bytes of a new file: copied by the kernel from `how.from` where it
// can (no page of the mapped payload is touched, so none has to be faulted
// in), the rest from memory.
bool write_contents(int fd, const void* bytes, std::size_t size, const WriteOptions& how) {
  std::size_t done = 0;
  if (how.from.fd >= 0) {
    off_t at = static_cast<off_t>(how.from.offset);
    while (done < size) {
      const ssize_t n = sendfile(fd, how.from.fd, &at, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  return write_all(fd, static_cast<const unsigned char*>(bytes) + done, size - done);
}

// Gives the new file `fd` the owner and permission bits that `how` asks
// for; where it asks for none, those of the regular file it replaces (`old`,
// nullptr where there is none), or else the ones it was made with. Only a
// change costs a call: a run writes thousands of files that need none.
Replace give_mode_and_owner(int fd, const WriteOptions& how, const struct stat* old) {
  std::optional<FileOwner> owner = how.owner;
  if (!owner && old) owner = FileOwner{old->st_uid, old->st_gid};
  std::optional<mode_t> mode;
  if (how.executable)
    mode = 0755;
  else if (how.mode)
    mode = *how.mode & 07777;
  else if (old)
    mode = old->st_mode & 07777;
  if (!owner && !mode) return Replace::DONE;
  struct stat made {};
  if (fstat(fd, &made) != 0) return Replace::WRITE_FAILED;
  // Owner first: as root, fchown clears set-id bits, and a later fchmod
  // would be undone by nothing.
  if (owner && geteuid() == 0 && (made.st_uid != owner->uid || made.st_gid != owner->gid) &&
      fchown(fd, owner->uid, owner->gid) != 0)
    return Replace::MODE_FAILED;
  if (mode && (made.st_mode & 07777) != *mode && fchmod(fd, *mode) != 0) return Replace::MODE_FAILED;
  return Replace::DONE;
}

// No old file: made exclusively under its own name, and removed again if it
// cannot be written whole. This spares a fresh install a rename per file.
// nullopt when another process made the name first.
std::optional<Replace> create_new_at(int dir_fd, const char* name, const void* bytes, std::size_t size,
                                     const WriteOptions& how) {
  unique_fd fresh(openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fresh) {
    if (errno == EEXIST) return std::nullopt;
    return Replace::CREATE_FAILED;
  }
  Replace result = give_mode_and_owner(fresh.get(), how, nullptr);
  if (result == Replace::DONE &&
      (!write_contents(fresh.get(), bytes, size, how) || (how.durable && fsync(fresh.get()) != 0)))
    result = Replace::WRITE_FAILED;
  if (close(fresh.release()) != 0 && result == Replace::DONE) result = Replace::CLOSE_FAILED;
  if (result == Replace::DONE && how.durable && fsync(dir_fd) != 0) result = Replace::WRITE_FAILED;
  if (result != Replace::DONE) {
    const int saved = errno;
    unlinkat(dir_fd, name, 0);
    errno = saved;
  }
  return result;
}

bool still_expected(int dir_fd, const char* name, const FileIdentity& expect) {
  struct stat now {};
  const bool there = fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
  return identity_holds(expect, there ? &now : nullptr);
}

// The bytes, mode and owner go to a new file of a temporary name, which is
// renamed over `name` only when all of it is done.
Replace replace_through_temp_at(int dir_fd, const char* name, const void* bytes, std::size_t size,
                                const WriteOptions& how, bool had_old, const struct stat& old) {
  std::string temp;
  unique_fd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = confined_temp_name();
    fd.reset(openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return Replace::CREATE_FAILED;
  Replace result = write_contents(fd.get(), bytes, size, how) ? Replace::DONE : Replace::WRITE_FAILED;
  if (result == Replace::DONE)
    result = give_mode_and_owner(fd.get(), how, had_old && S_ISREG(old.st_mode) ? &old : nullptr);
  if (result == Replace::DONE && how.durable && fsync(fd.get()) != 0) result = Replace::WRITE_FAILED;
  if (close(fd.release()) != 0 && result == Replace::DONE) result = Replace::CLOSE_FAILED;
  // Writing took time: the file whose copy was kept must still be the one
  // the rename takes away.
  if (result == Replace::DONE && how.expect && !still_expected(dir_fd, name, *how.expect))
    result = Replace::CHANGED;
  if (result == Replace::DONE && renameat(dir_fd, temp.c_str(), dir_fd, name) != 0)
    result = Replace::RENAME_FAILED;
  if (result != Replace::DONE) {
    const int saved = errno;
    unlinkat(dir_fd, temp.c_str(), 0);
    errno = saved;
    return result;
  }
  if (how.durable && fsync(dir_fd) != 0) return Replace::WRITE_FAILED;
  return Replace::DONE;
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

FileIdentity file_identity(const struct stat& st) {
  return FileIdentity{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool identity_holds(const FileIdentity& was, const struct stat* now) {
  if (!was.present || !now) return !was.present && !now;
  return now->st_dev == was.dev && now->st_ino == was.ino && now->st_size == was.size &&
         now->st_mtim.tv_sec == was.mtime.tv_sec && now->st_mtim.tv_nsec == was.mtime.tv_nsec &&
         now->st_ctim.tv_sec == was.ctime.tv_sec && now->st_ctim.tv_nsec == was.ctime.tv_nsec;
}

void remove_stale_temporaries_at(int dir_fd) {
  std::vector<std::string> stale;
  {
    unique_fd listing(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    unique_dir d(listing ? fdopendir(listing.get()) : nullptr);
    if (!d) return;
    listing.release();
    // The descriptor's offset is shared with `dir_fd`: list from the start.
    rewinddir(d.get());
    while (const dirent* e = readdir(d.get()))
      if (is_confined_temp_name(e->d_name)) stale.emplace_back(e->d_name);
  }
  for (const std::string& name : stale) {
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dir_fd, name.c_str(), 0);
  }
}

int open_at(int dir_fd, const char* name, int flags, Fault* why) {
  const int fd = openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC);
  return fd >= 0 ? fd : failed(why, errno);
}

bool remove_name_at(int dir_fd, const char* name) {
  return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
}

namespace {

// Whether the old file `old` (reached as `name` in `dir_fd`) is one that
// WriteOptions::keep_same leaves: read through a descriptor that is checked
// to be that same file, never through a link, never waiting on a FIFO.
bool holds_same(int dir_fd, const char* name, const struct stat& old, const void* bytes, std::size_t size,
                const WriteOptions& how) {
  if (!S_ISREG(old.st_mode) || old.st_nlink != 1 || static_cast<std::size_t>(old.st_size) != size ||
      (how.executable && (old.st_mode & 07777) != 0755) || how.mode || how.owner)
    return false;
  unique_fd fd(openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino) return false;
  return fd_holds(fd.get(), bytes, size, how.from);
}

Replace replace_file(const ConfinedFolder* within, int dir_fd, const std::string& relative_dir,
                     const char* name, const void* bytes, std::size_t size, const WriteOptions& how) {
  // Most files are new: the exclusive create comes first, and only a name
  // that is taken costs a look at what holds it.
  if (!how.whole) {
    if (std::optional<Replace> made = create_new_at(dir_fd, name, bytes, size, how)) return *made;
  }
  struct stat old {};
  const bool had_old = fstatat(dir_fd, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (how.expect && !identity_holds(*how.expect, had_old ? &old : nullptr)) return Replace::CHANGED;
  if (within && had_old && S_ISLNK(old.st_mode)) {
    // The link itself is what the rename replaces; one that leads outside
    // is refused all the same, since the user meant that file to be used.
    std::string path = relative_dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    unique_fd target(open_beneath(*within, path.c_str(), O_PATH, 0));
    if (!target && errno == EXDEV) return Replace::LEADS_OUT;
  }
  if (how.keep_same && had_old && holds_same(dir_fd, name, old, bytes, size, how)) return Replace::DONE;
  return replace_through_temp_at(dir_fd, name, bytes, size, how, had_old, old);
}

}  // namespace

Replace replace_file_at(const ConfinedFolder* within, int dir_fd, const std::string& relative_dir,
                        const char* name, const void* bytes, std::size_t size, const WriteOptions& how,
                        std::string* reason) {
  const Replace result = replace_file(within, dir_fd, relative_dir, name, bytes, size, how);
  if (result != Replace::DONE && reason) *reason = std::strerror(errno);
  return result;
}

std::string confined_temp_name() {
  // Random rather than counted: nothing to share between runs or threads,
  // and the exclusive create takes another name on the rare collision.
  std::uint32_t n = 0;
  if (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = static_cast<std::uint32_t>(clock());
  return CONFINED_TEMP_PREFIX + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(n);
}

bool is_confined_temp_name(const char* name) {
  const std::size_t prefix = std::strlen(CONFINED_TEMP_PREFIX);
  if (std::strncmp(name, CONFINED_TEMP_PREFIX, prefix) != 0) return false;
  const std::string_view rest(name + prefix);
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !digits(rest.substr(0, dash))) return false;
  std::string_view counter = rest.substr(dash + 1);
  const std::size_t dot = counter.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view suffix = counter.substr(dot + 1);
    if (suffix.size() != 6 || !std::all_of(suffix.begin(), suffix.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0;
        }))
      return false;
    counter = counter.substr(0, dot);
  }
  return digits(counter);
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
