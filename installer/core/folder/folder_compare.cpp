/*
 * Compares installed files and jar members with expected bytes, settling what it can by existence,
 * kind and size before it reads any content. File paths pass through open_regular_confined, which
 * gives a descriptor for regular files only; compare_file and read_confined read from it, and
 * open_jar_confined hands it to libzip. The member functions then work on the open archive,
 * reading it chunk by chunk through one buffer per thread.
 */
#include "folder_compare.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "confined.h"
#include "file_io.h"

namespace {

// One buffer per thread for jar members: a check compares thousands of
// files, on more than one thread.
unsigned char* chunk_buffer() {
  // The next call on the same thread overwrites the contents, so a chunk must be used up before
  // another member is read.
  thread_local std::vector<unsigned char> buffer(COMPARE_CHUNK);
  return buffer.data();
}

// O_NONBLOCK: a FIFO planted under an installed name must not stop the
// run; fstat then tells it from a file.
unique_fd open_regular_confined(const ConfinedFolder& folder, const std::string& path, bool& missing,
                                struct stat& st, FolderCache* cache = nullptr) {
  Fault why = Fault::NONE;
  // O_NOCTTY keeps a terminal device under the name from becoming the controlling terminal of the
  // process.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  unique_fd fd(cache ? confined_open_cached(folder, *cache, path.c_str(), flags, &why)
                     : confined_open(folder, path.c_str(), flags, 0, &why));
  // Something that exists but is not a regular file leaves this false, which is how compare_file
  // tells DIFFERENT from MISSING.
  missing = why == Fault::MISSING;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unique_fd();
  return fd;
}

// The payload's pages are mapped from the executable and fault in 16 at a
// time on first touch; asking for the whole range at once maps it in one
// call. Kernels before 5.14 refuse the advice, which costs nothing.
void populate(const void* bytes, std::size_t size) {
#ifndef MADV_POPULATE_READ
  constexpr int MADV_POPULATE_READ = 22;
#endif
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto* first = static_cast<const unsigned char*>(bytes);
  // madvise wants a start on a page boundary, so the range is widened downwards. With 4096-byte
  // pages and bytes at 0x5010, the offset is 0x10: the call starts at 0x5000 and covers size +
  // 0x10 bytes.
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(first) & (page - 1);
  (void)madvise(const_cast<unsigned char*>(first - offset), size + offset, MADV_POPULATE_READ);
}

}  // namespace

Compare compare_file(const ConfinedFolder& folder, const std::string& path, const void* bytes,
                     std::size_t size, struct stat* st_out, FolderCache* cache, ReadFrom from) {
  bool missing = false;
  struct stat st {};
  unique_fd fd = open_regular_confined(folder, path, missing, st, cache);
  if (!fd) return missing ? Compare::MISSING : Compare::DIFFERENT;
  // Filled before the size is compared, so the caller also gets the mode and owner of a regular
  // file that turns out DIFFERENT.
  if (st_out) *st_out = st;
  if (static_cast<std::size_t>(st.st_size) != size) return Compare::DIFFERENT;
  if (size >= COMPARE_CHUNK && from.fd < 0) populate(bytes, size);
  return fd_holds(fd.get(), bytes, size, from) ? Compare::SAME : Compare::DIFFERENT;
}

bool missing_below(const ConfinedFolder& folder, const std::string& path) {
  Fault why = Fault::NONE;
  // O_PATH finds the name without opening the file for reading, so an unreadable file still counts
  // as there. A link that leads out is another fault than MISSING and gives false too.
  unique_fd fd(confined_open(folder, path.c_str(), O_PATH, 0, &why));
  return why == Fault::MISSING;
}

bool directory_below(const ConfinedFolder& folder, const std::string& path) {
  unique_fd fd(confined_open(folder, path.c_str(), O_PATH | O_DIRECTORY));
  return static_cast<bool>(fd);
}

bool read_confined(const ConfinedFolder& folder, const std::string& path, std::string& bytes,
                   std::size_t limit) {
  bool missing = false;
  struct stat st {};
  // `missing` is dropped here; a caller that must tell an absent file from an unreadable one asks
  // missing_below afterwards, as backup_read does.
  unique_fd fd = open_regular_confined(folder, path, missing, st);
  return fd && read_all(fd.get(), bytes, limit);
}

unique_zip open_jar_confined(const ConfinedFolder& folder, const std::string& path, bool& missing) {
  struct stat st {};
  unique_fd fd = open_regular_confined(folder, path, missing, st);
  if (!fd) return unique_zip();
  // libzip reads with ordinary blocking reads; a regular file never blocks.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return unique_zip();
  int err = 0;
  // libzip takes the descriptor over only when this succeeds. On a failure `fd` still owns it and
  // closes it.
  zip_t* zip = zip_fdopen(fd.get(), ZIP_RDONLY, &err);
  if (zip) fd.release();  // libzip owns it now
  return unique_zip(zip);
}

Compare compare_member(zip_t* jar, const char* member, const void* bytes, std::size_t size) {
  zip_stat_t st;
  zip_stat_init(&st);
  const zip_int64_t index = zip_name_locate(jar, member, 0);
  if (index < 0) return Compare::MISSING;
  // st.size means something only when its valid bit is set. A wrong size is settled here without
  // decompressing the member.
  if (zip_stat_index(jar, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      st.size != size)
    return Compare::DIFFERENT;
  unique_zip_file file(zip_fopen_index(jar, static_cast<zip_uint64_t>(index), 0));
  if (!file) return Compare::DIFFERENT;
  unsigned char* buffer = chunk_buffer();
  const auto* expected = static_cast<const unsigned char*>(bytes);
  std::size_t done = 0;
  // Reads on until libzip reports the end, even once `done` has reached `size`, so surplus data or
  // a late read error still gives DIFFERENT.
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, COMPARE_CHUNK);
    if (n < 0) return Compare::DIFFERENT;
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // The length test comes first and keeps memcmp inside `bytes`: with size 5, done 4 and got 2,
    // 6 > 5 ends the comparison before it reads past the end.
    if (done + got > size || std::memcmp(buffer, expected + done, got) != 0) return Compare::DIFFERENT;
    done += got;
  }
  return done == size ? Compare::SAME : Compare::DIFFERENT;
}

bool read_member(zip_t* jar, const char* member, std::string& bytes, std::size_t limit) {
  bytes.clear();
  const zip_int64_t index = zip_name_locate(jar, member, 0);
  if (index < 0) return false;
  unique_zip_file file(zip_fopen_index(jar, static_cast<zip_uint64_t>(index), 0));
  if (!file) return false;
  unsigned char* buffer = chunk_buffer();
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, COMPARE_CHUNK);
    if (n < 0) return false;
    if (n == 0) return true;
    // Tested before appending, so `bytes` never grows past `limit`: with a limit of 10, 8 bytes
    // held and 4 more read are refused, while exactly 10 pass. After a false return `bytes` may
    // hold the part read so far.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return false;
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
}

bool jar_names_repeat(zip_t* jar) {
  const zip_int64_t count = zip_get_num_entries(jar, 0);
  // The views point at names that libzip owns, so the jar must stay open and unchanged while the
  // set is in use.
  std::unordered_set<std::string_view> names;
  names.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Raw names are compared byte for byte as the archive stores them, with no conversion of their
    // encoding.
    const char* name = zip_get_name(jar, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name && !names.insert(name).second) return true;
  }
  return false;
}
