#include "folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

#include "unique_fd.h"

namespace fs = std::filesystem;

namespace {

// A file's size and a digest of its bytes, read in fixed 64 KiB blocks. The
// trees compared hold the installed add-on, tens of MB: keeping every file's
// bytes as text made each comparison cost seconds under the sanitizers, and a
// failing comparison printed them all.
std::string content_digest(const std::string& path) {
  const unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return "unreadable";
  static thread_local char block[1 << 16];
  std::size_t size = 0, digest = 0;
  for (;;) {
    std::size_t filled = 0;
    ssize_t n = 0;
    while (filled < sizeof block && (n = read(fd.get(), block + filled, sizeof block - filled)) > 0)
      filled += static_cast<std::size_t>(n);
    if (n < 0) return "unreadable";
    if (filled == 0) break;
    digest = digest * 1000003u ^ std::hash<std::string_view>{}(std::string_view(block, filled));
    size += filled;
    if (filled < sizeof block) break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes %016zx", size, digest);
  return text;
}

}  // namespace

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
      what += "file " + content_digest(e.path());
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
