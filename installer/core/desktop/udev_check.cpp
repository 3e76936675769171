#include "udev_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "confined.h"
#include "error_report.h"
#include "file_io.h"
#include "handles.h"
#include "payload.h"

namespace {

// The reason an installed rules file is not the payload's entry
// `reference`, or nullptr when it is.
const char* examine_installed(int reference) {
  const std::size_t size = payload_sizes[reference];
  struct stat st {};
  if (stat(UDEV_RULES_PATH, &st) != 0)
    return "The file does not seem to exist, or directory permissions are blocking this installer from "
           "accessing " KESTROKIT_RULES_DIR;
  if (!S_ISREG(st.st_mode)) return KESTROKIT_RULES_NAME " is not a regular file";
  if (static_cast<std::size_t>(st.st_size) != size)
    return "The file does not match known-good data, wrong size";
  unique_fd fd(open(UDEV_RULES_PATH, O_RDONLY | O_CLOEXEC));
  if (!fd) return "Unable to open the file to check data";
  std::unique_ptr<unsigned char[]> compared(new (std::nothrow) unsigned char[size + 1]);
  if (!compared) return "An internal error has occurred, unable to allocate memory";
  if (!read_exact(fd.get(), compared.get(), size)) return "Unable to read the file to check data";
  if (std::memcmp(compared.get(), payload_data[reference], size) != 0)
    return "The file does not match the known-good data";
  return nullptr;
}

}  // namespace

// /tmp is shared with every other user, and the user is about to copy this
// file into the system's rules with sudo. So the name is never given up once
// we hold it: a correct copy of our own is left alone, a wrong one is
// rewritten through the descriptor that proved it ours, and a new file is
// created only while the name is free. Anything else there (another user's
// file, a link, a FIFO) is not touched, and the caller gives the download
// address instead.
bool udev_write_temp_copy(const unsigned char* bytes, std::size_t size) {
  Fault why = Fault::NONE;
  unique_fd fd(open_at(AT_FDCWD, UDEV_TEMP_COPY_PATH, O_RDWR | O_NONBLOCK | O_NOCTTY, &why));
  if (!fd) {
    if (why != Fault::MISSING) return false;
    fd.reset(open(UDEV_TEMP_COPY_PATH, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return false;
  } else {
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
      return false;
    std::string have;
    if (static_cast<std::size_t>(st.st_size) == size && read_all(fd.get(), have, size) &&
        have.size() == size && std::memcmp(have.data(), bytes, size) == 0 && (st.st_mode & 07777) == 0644)
      return true;
    if (ftruncate(fd.get(), 0) != 0 || lseek(fd.get(), 0, SEEK_SET) != 0) return false;
  }
  // The umask may have taken bits away; the copy is to be readable by all.
  if (fchmod(fd.get(), 0644) != 0) return false;
  const bool written = write_all(fd.get(), bytes, size);
  return close(fd.release()) == 0 && written;
}

bool udev_check(std::string* problem) {
  int reference = -1;
  for (int i = 0; i < PAYLOAD_COUNT && reference < 0; ++i)
    if (std::strstr(payload_names[i], KESTROKIT_RULES_NAME)) reference = i;
  if (reference < 0)
    return failure(
        problem, "An internal error has occurred, could not find a copy of the correct " KESTROKIT_RULES_NAME
                 " UDEV rules file.");
  const char* reason = examine_installed(reference);
  if (!reason) return true;
  char text[UDEV_ERROR_SIZE];
  if (udev_write_temp_copy(payload_data[reference], payload_sizes[reference])) {
    std::snprintf(text, sizeof text,
                  "ERROR in " KESTROKIT_RULES_PATH
                  "\n\n%s\n\n"
                  "To fix this problem, run this command in a terminal:\n"
                  "  sudo cp %s " KESTROKIT_RULES_DIR "/",
                  reason, UDEV_TEMP_COPY_PATH);
  } else {
    std::snprintf(text, sizeof text,
                  "ERROR in " KESTROKIT_RULES_PATH
                  "\n\n%s\n\n"
                  "Please download this file from\n    %s\n"
                  "and copy it to " KESTROKIT_RULES_DIR "/",
                  reason, UDEV_RULES_DOWNLOAD);
  }
  if (problem) *problem = text;
  return false;
}
