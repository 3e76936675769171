/*
 * Looks up entries of the linked-in payload and works out where their bytes lie in the running
 * executable's file. The tables run in parallel, so the index that payload_find returns serves
 * names, sizes and data alike. For reads from the file, payload_file comes first and its result
 * must outlive each ReadFrom made by payload_in_file, which borrows the descriptor.
 */
#include "payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "file_io.h"

// The record of earlier releases, assembled beside the blob (see
// cmake/KestrokitPayload.cmake).
extern "C" const char kestro_earlier_placements[];
extern "C" const char kestro_earlier_placements_end[];

int payload_find(const char* name) {
  for (int i = 0; i < PAYLOAD_COUNT; ++i)
    if (std::strcmp(payload_names[i], name) == 0) return i;
  return -1;
}

std::string payload_version() {
  const int at = payload_find("kestrokit.txt");
  if (at < 0) return "";
  std::string text(reinterpret_cast<const char*>(payload_data[at]), payload_sizes[at]);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string_view payload_earlier_placements() {
  return {kestro_earlier_placements,
          static_cast<std::size_t>(kestro_earlier_placements_end - kestro_earlier_placements)};
}

PayloadFile payload_file() {
  PayloadFile file;
  // With no entries there is no payload_data[0] to locate.
  if (PAYLOAD_COUNT == 0) return file;
  std::uint64_t total = 0;
  for (int i = 0; i < PAYLOAD_COUNT; ++i) total += payload_sizes[i];
  const auto blob = reinterpret_cast<std::uintptr_t>(payload_data[0]);
  // The mapping that holds the whole blob names the file and the offset;
  // the executable opened through /proc is that file only if its device and
  // inode say so.
  unique_file maps(std::fopen("/proc/self/maps", "re"));
  if (!maps) return file;
  char line[4096];
  while (std::fgets(line, sizeof line, maps.get())) {
    std::uintptr_t start = 0, end = 0;
    unsigned long long offset = 0, inode = 0;
    unsigned major_dev = 0, minor_dev = 0;
    // The skipped permissions field does not count, so a full match yields six.
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %llx %x:%x %llu", &start, &end, &offset, &major_dev,
                    &minor_dev, &inode) != 6)
      continue;
    if (blob < start || blob >= end) continue;
    // One offset serves all entries, so the blob must end within this mapping; inode 0 means that
    // no file backs it.
    if (blob + total > end || inode == 0) return file;
    unique_fd exe(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!exe || fstat(exe.get(), &st) != 0 || st.st_ino != inode || major(st.st_dev) != major_dev ||
        minor(st.st_dev) != minor_dev)
      return file;
    file.fd = std::move(exe);
    // A mapping at 0x400000 with file offset 0x1000 and the blob at 0x400200 give 0x1200.
    file.blob_offset = static_cast<long long>(offset + (blob - start));
    return file;
  }
  return file;
}

ReadFrom payload_in_file(const PayloadFile& file, int index) {
  if (!file.fd) return ReadFrom{};
  return ReadFrom{file.fd.get(),
                  file.blob_offset + static_cast<long long>(payload_data[index] - payload_data[0])};
}
