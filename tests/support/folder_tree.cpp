#include "folder_tree.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "run_program.h"

namespace fs = std::filesystem;

std::map<std::string, std::string> folder_tree(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    char head[64];
    std::snprintf(head, sizeof head, "%04o %u:%u ", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    std::string what = head;
    if (S_ISDIR(st.st_mode))
      what += "dir";
    else if (S_ISREG(st.st_mode))
      what += "file " + read_file(e.path());
    else if (S_ISLNK(st.st_mode))
      what += "link " + fs::read_symlink(e.path()).string();
    else
      what += "other";
    entries[fs::relative(e.path(), dir).string()] = what;
  }
  return entries;
}

std::set<std::string> tree_differences(const std::string& a, const std::string& b) {
  const auto ta = folder_tree(a), tb = folder_tree(b);
  std::set<std::string> paths;
  for (const auto& [path, what] : ta)
    if (!tb.count(path) || tb.at(path) != what) paths.insert(path);
  for (const auto& [path, what] : tb)
    if (!ta.count(path)) paths.insert(path);
  return paths;
}
