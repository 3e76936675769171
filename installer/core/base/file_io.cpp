/*
 * Opens regular files and moves whole blocks of bytes through descriptors, taking care of signals
 * and short counts. open_regular hands back an owning unique_fd; the read, write and compare
 * functions only borrow theirs and go on from its current offset, except pread_exact, which leaves
 * the offset alone. fd_holds builds on read_some and pread_exact to compare a file with bytes in
 * memory.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

unique_fd open_regular(int dir_fd, const char* path, int extra_flags) {
  unique_fd fd(openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags));
  if (!fd) return fd;
  // The check is made on the open descriptor, so the file checked is the one later read.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return unique_fd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return unique_fd();
  }
  // Regular files never block; the flag only mattered for the open itself.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::FILE* fopen_regular(const char* path) {
  unique_fd fd = open_regular(AT_FDCWD, path);
  std::FILE* f = fd ? fdopen(fd.get(), "r") : nullptr;
  if (f) fd.release();  // the stream owns it now
  return f;
}

bool read_all(int fd, std::string& text, std::size_t limit) {
  text.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Tested before appending, so `text` never exceeds the limit; on failure it keeps what was
    // read so far.
    if (text.size() + static_cast<std::size_t>(n) > limit) return false;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

long read_some(int fd, void* bytes, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd, bytes, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool read_exact(int fd, void* bytes, std::size_t size) {
  char* p = static_cast<char*>(bytes);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool pread_exact(int fd, void* bytes, std::size_t size, long long offset) {
  char* p = static_cast<char*>(bytes);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, p + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool fd_holds(int fd, const void* bytes, std::size_t size, ReadFrom from) {
  // Per thread: --check compares thousands of files on every core.
  thread_local std::vector<unsigned char> have(COMPARE_CHUNK), want(COMPARE_CHUNK);
  const auto* expected = static_cast<const unsigned char*>(bytes);
  for (std::size_t done = 0;;) {
    // One byte more than is left: a file that grew shows without a read of
    // its own, and a short read at the end is its end.
    const std::size_t ask = std::min(COMPARE_CHUNK, size - done + 1);
    // For 10 bytes 11 are asked for: a read of 10 that matches ends the loop below, a read of 11
    // is refused.
    const long got = read_some(fd, have.data(), ask);
    if (got < 0) return false;
    if (got == 0) return done == size;
    const auto n = static_cast<std::size_t>(got);
    if (n > size - done) return false;
    const unsigned char* same = expected + done;
    // If this read fails, the comparison falls back to the bytes in memory.
    if (from.fd >= 0 && pread_exact(from.fd, want.data(), n, from.offset + static_cast<long long>(done)))
      same = want.data();
    if (std::memcmp(have.data(), same, n) != 0) return false;
    done += n;
    // A full last read proves nothing about the end: with exactly 262144 bytes `ask` is 262144,
    // and one more read must return 0.
    if (done == size && n < ask) return true;
  }
}

bool write_all(int fd, const void* bytes, std::size_t size) {
  const char* p = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 counts as a failure, as retrying it could loop forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
