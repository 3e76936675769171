#include "file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "confined.h"
#include "error_report.h"
#include "folder_path.h"
#include "handles.h"
#include "payload.h"

namespace {}  // namespace

int report_leads_out(const std::string& relative) {
  return report_error("\"%s\" leads outside the Arduino folder through a link.", relative.c_str());
}

int entry_directory(const char* folder, const std::string& path, std::string& dir, std::string& name) {
  split_last(path, dir, name);
  if (name.empty()) return report_error("Unable to write file \"%s\".", path.c_str());
  std::string failed;
  const int dir_fd = confined_directory(dir, failed);
  if (dir_fd >= 0) return dir_fd;
  if (errno == EXDEV) return report_leads_out(failed + "/");
  return report_error("Unable to create directory \"%s%s/\".", folder, failed.c_str());
}

int write_entry_file(const char* folder, const char* dir_part, const char* relative, int entry,
                     bool executable) {
  const std::string path = std::string(dir_part) + relative;
  // The folder's own path plus the entry's must fit the installer's path
  // limit; a longer one fails by name rather than being cut.
  if (std::strlen(folder) + path.size() >= TARGET_FOLDER_SIZE)
    return report_error("The path of \"%s\" is too long.", path.c_str());
  std::string dir, name;
  const int dir_fd = entry_directory(folder, path, dir, name);
  if (dir_fd < 0) return -1;
  const std::size_t size = payload_sizes[entry];
  WriteOptions how;
  how.executable = executable;
  switch (replace_file_at(dir_fd, dir, name.c_str(), payload_data[entry], size, how)) {
    case Replace::DONE:
      break;
    case Replace::LEADS_OUT:
      return report_leads_out(path);
    case Replace::WRITE_FAILED:
      return report_error("Error while writing to file \"%s\".", path.c_str());
    case Replace::MODE_FAILED:
      if (executable) return report_error("Unable to set execute permission for \"%s\".", path.c_str());
      return report_error("Unable to write file \"%s\".", path.c_str());
    case Replace::CLOSE_FAILED:
      return report_error("Error closing file \"%s\".", path.c_str());
    case Replace::CREATE_FAILED:
    case Replace::RENAME_FAILED:
      return report_error("Unable to write file \"%s\".", path.c_str());
  }
  return 1;
}

int remove_entry_file(const char* folder, const std::string& relative) {
  (void)folder;
  std::string dir, name;
  split_last(relative, dir, name);
  unique_fd dir_fd(confined_open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir_fd) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    if (errno == EXDEV) return report_leads_out(dir + "/");
    return report_error("Unable to delete \"%s\".", relative.c_str());
  }
  struct stat st {};
  if (fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  // A folder where an obsolete file was is no file to delete, and the
  // install says so rather than pass over it.
  if (S_ISDIR(st.st_mode)) return report_error("Unable to delete \"%s\".", relative.c_str());
  if (unlinkat(dir_fd.get(), name.c_str(), 0) != 0)
    return report_error("Unable to delete \"%s\".", relative.c_str());
  return 1;
}
