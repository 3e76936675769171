// Reading and writing whole files through descriptors, the one way the
// installer does it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "handles.h"

/// Opens `path` (relative to `dir_fd`, or AT_FDCWD) for reading when it is a
/// regular file. The open never blocks: a FIFO or device in its place is
/// refused (EINVAL) instead of waiting for a writer. Extra open flags such as
/// O_NOFOLLOW may be given.
unique_fd open_regular(int dir_fd, const char* path, int extra_flags = 0);

/// open_regular(AT_FDCWD, path) as a stdio stream for reading, or nullptr.
std::FILE* fopen_regular(const char* path);

/// Reads until the end of the file, retrying after signals. False on an
/// error or when the file would exceed `limit` bytes.
bool read_all(int fd, std::string& text, std::size_t limit = static_cast<std::size_t>(1) << 30);

/// One read of at most `size` bytes, retried after a signal: the bytes read,
/// 0 at the end of the file, -1 on an error.
long read_some(int fd, void* bytes, std::size_t size);

/// Reads exactly `size` bytes, retrying after signals and short reads;
/// false when the file ends first or a read fails.
bool read_exact(int fd, void* bytes, std::size_t size);

/// Reads exactly `size` bytes at `offset`, retrying after signals and short
/// reads; false when the file ends first or a read fails.
bool pread_exact(int fd, void* bytes, std::size_t size, long long offset);

/// Where bytes that are also in memory lie in an open file (fd -1: only in
/// memory). Read or copied by the kernel from there, they come through its
/// own mapping of the page cache: touching the pages of a mapped file one by
/// one costs far more.
struct ReadFrom {
  int fd = -1;
  long long offset = 0;
};

/// The size of the buffers that comparisons read into, each thread its own
/// (fd_holds, the check's jar members): a read costs little against its
/// bytes, and the buffers of every core together stay small.
constexpr std::size_t COMPARE_CHUNK = std::size_t{256} * 1024;

/// True when what is left to read of `fd` is exactly the `size` bytes at
/// `bytes`, also in `from` (a file that grew since it was measured is not).
bool fd_holds(int fd, const void* bytes, std::size_t size, ReadFrom from);

/// Writes every byte, retrying after signals and short writes.
bool write_all(int fd, const void* bytes, std::size_t size);
