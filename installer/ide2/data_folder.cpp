#include "data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "confined_remove.h"
#include "error_report.h"

// "" for a name at the top of the data folder.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A folder below the data folder, "" being the data folder itself.
unique_fd folder_at(const DataFolder& d, const std::string& relative) {
  if (relative.empty()) return unique_fd(fcntl(d.folder.root.get(), F_DUPFD_CLOEXEC, 0));
  return unique_fd(confined_open(d.folder, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Makes every missing level of `relative` below the folder, owned by
// `owner` when given, and returns the last level's descriptor. A level
// that leads outside the data folder through a link is refused.
unique_fd owned_directory(const DataFolder& d, const std::string& relative, std::string* err) {
  std::size_t at = 0;
  unique_fd fd;
  for (;;) {
    const std::size_t slash = relative.find('/', at);
    const std::string level = relative.substr(0, slash);
    Fault why = Fault::NONE;
    fd.reset(confined_open(d.folder, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &why));
    if (!fd && why == Fault::MISSING) {
      const unique_fd parent = folder_at(d, parent_of(level));
      const std::string name = name_of(level);
      const bool made = parent && mkdirat(parent.get(), name.c_str(), 0755) == 0;
      if (parent) fd.reset(open_at(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, &why));
      if (fd && made && d.owner && fchown(fd.get(), d.owner->uid, d.owner->gid) != 0) {
        failure(err, "Unable to give \"%s%s\" to its owner.", d.folder.path.c_str(), level.c_str());
        return {};
      }
    }
    if (!fd) {
      if (why == Fault::LEADS_OUT)
        failure(err, "\"%s%s\" leads outside the data folder through a link.", d.folder.path.c_str(),
                level.c_str());
      else
        failure(err, "Unable to make the folder \"%s%s\".", d.folder.path.c_str(), level.c_str());
      return {};
    }
    if (slash == std::string::npos) return fd;
    at = slash + 1;
  }
}

// The names in folder `relative`, or none when it is not there.
std::vector<std::string> names_in(const DataFolder& d, const std::string& relative) {
  std::vector<std::string> names;
  unique_fd fd(confined_open(d.folder, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return names;
  unique_dir dir(fdopendir(fd.get()));
  if (!dir) return names;
  fd.release();  // the stream owns it now
  while (const dirent* e = readdir(dir.get()))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  std::sort(names.begin(), names.end());
  return names;
}

// Makes the data folder where it is missing, as the client would on its
// first start; run as root, it belongs to whoever owns the folder above.
// Each level is made in, and given away through, the descriptor of the one
// above: a level swapped for a link once it belongs to that owner cannot
// lead the next one, or its owner, elsewhere.
bool make_data_folder(const std::string& data, std::string* err) {
  struct stat st {};
  if (stat(data.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return failure(err, "The data folder \"%s\" is not a folder.", data.c_str());
    return true;
  }
  std::string existing = data;
  std::vector<std::string> missing;
  while (!existing.empty() && stat(existing.c_str(), &st) != 0) {
    missing.push_back(existing);
    existing = parent_of(existing);
  }
  unique_fd level_fd(open(existing.empty() ? "/" : existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!level_fd || fstat(level_fd.get(), &st) != 0)
    return failure(err, "Unable to make the data folder \"%s\": %s.", data.c_str(), std::strerror(errno));
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    const std::string name = name_of(*level);
    if (name.empty()) continue;  // "a//b" and "a/b/" name no level of their own
    const bool made = mkdirat(level_fd.get(), name.c_str(), 0755) == 0;
    if (!made && errno != EEXIST)
      return failure(err, "Unable to make the data folder \"%s\": %s.", level->c_str(), std::strerror(errno));
    level_fd.reset(openat(level_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!level_fd)
      return failure(err, "Unable to make the data folder \"%s\": %s.", level->c_str(), std::strerror(errno));
    if (made && geteuid() == 0 && fchown(level_fd.get(), st.st_uid, st.st_gid) != 0)
      return failure(err, "Unable to give \"%s\" to its owner.", level->c_str());
  }
  return true;
}

// Opens the data folder; `writing`: a run that changes it, which this user
// must be able to write (a check only reads).
bool open_data_folder(const std::string& data, bool writing, DataFolder& d, std::string* err) {
  const std::string path = data.ends_with('/') ? data : data + "/";
  switch (confined_begin(path.c_str(), d.folder)) {
    case Fault::NONE:
      break;
    case Fault::LOCKED:
      return failure(err, "Another installer is writing to \"%s\"; try again when it is done.", path.c_str());
    default:
      return failure(err, "Unable to access the data folder \"%s\".", path.c_str());
  }
  struct stat st {};
  if (fstat(d.folder.root.get(), &st) != 0) return failure(err, "Unable to access \"%s\".", path.c_str());
  if (geteuid() == 0)
    d.owner = FileOwner{st.st_uid, st.st_gid};
  else if (writing && faccessat(d.folder.root.get(), ".", W_OK, AT_EACCESS) != 0)
    return failure(err, "The data folder \"%s\" cannot be written by this user.", path.c_str());
  return true;
}

bool move_at(const DataFolder& d, const std::string& from, const std::string& to, std::string* err) {
  const unique_fd from_dir = owned_directory(d, parent_of(from), err);
  const unique_fd to_dir = from_dir ? owned_directory(d, parent_of(to), err) : unique_fd();
  if (!from_dir || !to_dir) return false;
  if (renameat(from_dir.get(), name_of(from).c_str(), to_dir.get(), name_of(to).c_str()) != 0)
    return failure(err, "Unable to move \"%s%s\" to \"%s%s\": %s.", d.folder.path.c_str(), from.c_str(),
                   d.folder.path.c_str(), to.c_str(), std::strerror(errno));
  return true;
}

bool exists_at(const DataFolder& d, const std::string& relative) {
  struct stat st {};
  const unique_fd dir = folder_at(d, parent_of(relative));
  return dir && fstatat(dir.get(), name_of(relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void remove_at(const DataFolder& d, const std::string& relative) {
  const unique_fd dir = folder_at(d, parent_of(relative));
  if (dir) remove_tree_at(dir.get(), name_of(relative).c_str());
}

// The levels of `places`, the places included, that are not there.
std::set<std::string> absent_levels(const DataFolder& d, const std::vector<std::string>& places) {
  std::set<std::string> absent;
  for (const std::string& place : places)
    for (std::string up = place; !up.empty(); up = parent_of(up))
      if (!exists_at(d, up)) absent.insert(up);
  return absent;
}

// Removes those of `levels` that are empty folders, a level's own levels
// (which sort after it) first.
void remove_empty(const DataFolder& d, const std::set<std::string>& levels) {
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    const unique_fd dir = folder_at(d, parent_of(*level));
    if (dir) unlinkat(dir.get(), name_of(*level).c_str(), AT_REMOVEDIR);
  }
}
