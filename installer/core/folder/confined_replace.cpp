#include "confined_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "handles.h"

namespace {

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
    unique_fd target(confined_open(*within, path.c_str(), O_PATH));
    if (!target && errno == EXDEV) return Replace::LEADS_OUT;
  }
  if (how.keep_same && had_old && holds_same(dir_fd, name, old, bytes, size, how)) return Replace::DONE;
  return replace_through_temp_at(dir_fd, name, bytes, size, how, had_old, old);
}

}  // namespace

FileIdentity file_identity(const struct stat& st) {
  return FileIdentity{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool identity_holds(const FileIdentity& was, const struct stat* now) {
  if (!was.present || !now) return !was.present && !now;
  return now->st_dev == was.dev && now->st_ino == was.ino && now->st_size == was.size &&
         now->st_mtim.tv_sec == was.mtime.tv_sec && now->st_mtim.tv_nsec == was.mtime.tv_nsec &&
         now->st_ctim.tv_sec == was.ctime.tv_sec && now->st_ctim.tv_nsec == was.ctime.tv_nsec;
}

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
