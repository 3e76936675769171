// The installer's owners of what it opens: descriptors, directory streams,
// FILE streams and zip archives, each released when its owner goes. With
// file_io.h (reads and writes that survive EINTR and short counts) this is
// the one handle layer of the installer side; the tools keep their own.
#pragma once

#include <dirent.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <utility>

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Gives up ownership; the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
/// For archives opened to be read: closing writes nothing.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_close(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

using unique_dir = std::unique_ptr<DIR, DirCloser>;
using unique_file = std::unique_ptr<FILE, FileCloser>;
using unique_zip = std::unique_ptr<zip_t, ZipCloser>;
using unique_zip_file = std::unique_ptr<zip_file_t, ZipFileCloser>;
