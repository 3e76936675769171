/*
 * Splits a path below the Arduino folder into a folder descriptor and a bare name, and writes or
 * unlinks that name through the descriptor. A write gets its descriptor from entry_directory,
 * which creates missing levels, and leaves the replacement to replace_file_at; a removal looks the
 * folder up without creating anything. Each Replace outcome becomes a sentence in `err`, and the
 * message helpers return false so that a caller can return their result directly.
 */
#include "file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "confined.h"
#include "confined_replace.h"
#include "error_report.h"
#include "folder_path.h"
#include "handles.h"
#include "payload.h"

bool leads_out(const std::string& relative, std::string* err) {
  return failure(err, "\"%s\" leads outside the Arduino folder through a link.", relative.c_str());
}

int entry_directory(ConfinedFolder& folder, const std::string& path, std::string& dir, std::string& name,
                    std::string* err) {
  split_last(path, dir, name);
  // Refused before confined_directory runs, so a path that names no file leaves no new folders
  // behind.
  if (name.empty()) {
    failure(err, "Unable to write file \"%s\".", path.c_str());
    return -1;
  }
  std::string failed;
  Fault why = Fault::NONE;
  // `folder` keeps this descriptor, so callers must not close it. On a failure, `failed` holds the
  // level that stopped the lookup, and the messages name that level rather than the whole path.
  const int dir_fd = confined_directory(folder, dir, failed, &why);
  if (dir_fd >= 0) return dir_fd;
  if (why == Fault::LEADS_OUT)
    leads_out(failed + "/", err);
  else
    failure(err, "Unable to create directory \"%s%s/\".", folder.path.c_str(), failed.c_str());
  return -1;
}

bool changed_since_kept(const std::string& relative, std::string* err) {
  return failure(err,
                 "\"%s\" changed after Kestrokit kept what was there for --uninstall; it was left as it is. "
                 "Run the install again.",
                 relative.c_str());
}

bool write_entry_file(ConfinedFolder& folder, const std::string& path, int entry, bool executable,
                      const PayloadFile* from, const FileIdentity* expect, std::string* err) {
  // The folder's own path plus the entry's must fit the installer's path
  // limit; a longer one fails by name rather than being cut.
  if (folder.path.size() + path.size() >= TARGET_FOLDER_SIZE)
    return failure(err, "The path of \"%s\" is too long.", path.c_str());
  std::string dir, name;
  const int dir_fd = entry_directory(folder, path, dir, name, err);
  if (dir_fd < 0) return false;
  WriteOptions how;
  how.executable = executable;
  // Installing again over files that already match rewrites nothing.
  how.keep_same = true;
  if (from) how.from = payload_in_file(*from, entry);
  how.expect = expect;
  switch (
      replace_file_at(&folder, dir_fd, dir, name.c_str(), payload_data[entry], payload_sizes[entry], how)) {
    case Replace::DONE:
      return true;
    case Replace::LEADS_OUT:
      return leads_out(path, err);
    case Replace::WRITE_FAILED:
      return failure(err, "Error while writing to file \"%s\".", path.c_str());
    // Permission bits are set for ordinary files too, taken from the old file or the umask, so
    // this can fail without any execute permission being involved.
    case Replace::MODE_FAILED:
      if (executable) return failure(err, "Unable to set execute permission for \"%s\".", path.c_str());
      return failure(err, "Unable to write file \"%s\".", path.c_str());
    case Replace::CLOSE_FAILED:
      return failure(err, "Error closing file \"%s\".", path.c_str());
    case Replace::CHANGED:
      return changed_since_kept(path, err);
    case Replace::CREATE_FAILED:
    case Replace::RENAME_FAILED:
      break;
  }
  return failure(err, "Unable to write file \"%s\".", path.c_str());
}

bool remove_entry_file(const ConfinedFolder& folder, const std::string& relative, bool* removed,
                       std::string* err, const FileIdentity* expect) {
  // Cleared first, so that each early return below, successful or not, reports that nothing was
  // removed.
  if (removed) *removed = false;
  std::string dir, name;
  split_last(relative, dir, name);
  Fault why = Fault::NONE;
  // Not entry_directory: a removal must not create the folders it looks in.
  unique_fd dir_fd(confined_open(folder, dir.c_str(), O_RDONLY | O_DIRECTORY, 0, &why));
  if (!dir_fd) {
    // Without its folder the file is gone as well, which is what the caller wanted.
    if (why == Fault::MISSING) return true;
    if (why == Fault::LEADS_OUT) return leads_out(dir + "/", err);
    return failure(err, "Unable to delete \"%s\".", relative.c_str());
  }
  struct stat st {};
  if (fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  // A folder skips this test and gets the "Unable to delete" message below. An `expect` that
  // recorded an empty place refuses a file that has appeared since.
  if (expect && !S_ISDIR(st.st_mode) && !identity_holds(*expect, &st))
    return changed_since_kept(relative, err);
  // A folder where an obsolete file was is no file to delete, and the
  // install says so rather than pass over it.
  if (S_ISDIR(st.st_mode) || unlinkat(dir_fd.get(), name.c_str(), 0) != 0)
    return failure(err, "Unable to delete \"%s\".", relative.c_str());
  if (removed) *removed = true;
  return true;
}
