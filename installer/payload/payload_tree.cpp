/*
 * Turns a staging directory, and single programs built elsewhere, into the flat list of entries
 * that a payload is made from. The scan walks the tree once, sending regular files through
 * stat_file and symbolic links through resolve_link; adding a program uses stat_file too, then
 * replaces or appends. Both append to the caller's vectors, and a bad item becomes an error text
 * while the scan goes on to the next one.
 */
#include "payload_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace payload_build {

namespace fs = std::filesystem;

namespace {

// Bounds the chain that resolve_link follows; without it, two links that name each other would
// loop forever.
constexpr int MAX_LINK_HOPS = 40;

bool stat_file(const std::string& file, SourceEntry& e, std::string* why) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    *why = "cannot be read";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "is not a regular file";
    return false;
  }
  // Made absolute so that the entry can still be opened if the working directory changes later.
  e.source = fs::absolute(file).lexically_normal().string();
  e.size = static_cast<unsigned long long>(st.st_size);
  // The seconds are widened before the multiplication so it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  e.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

// Resolves a link inside the tree to the entry path of the regular file it
// finally stands for, or explains why it cannot be an entry.
bool resolve_link(const fs::path& root, fs::path rel, std::string& target, std::string* why) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    std::error_code ec;
    fs::path to = fs::read_symlink(root / rel, ec);
    if (ec) {
      *why = "link cannot be read";
      return false;
    }
    if (to.is_absolute()) {
      *why = "link target " + to.string() + " is absolute; links must stay inside the staging tree";
      return false;
    }
    // A target counts from the link's own folder: arm/arm-none-eabi/bin/gcc pointing to
    // ../../bin/arm-none-eabi-gcc becomes arm/bin/arm-none-eabi-gcc.
    fs::path next = (rel.parent_path() / to).lexically_normal();
    // Normalizing leaves any surviving ".." at the front, so looking at the first component is
    // enough. The empty test must come first, because an empty path has no first component to
    // read.
    if (next.empty() || *next.begin() == ".." || next == ".") {
      *why = "link target " + to.string() + " lies outside the staging tree";
      return false;
    }
    // The status of the link itself is wanted, not of what it points to, so that each further hop
    // passes through the same checks above.
    fs::file_status st = fs::symlink_status(root / next, ec);
    if (ec || !fs::exists(st)) {
      *why = "link target " + next.string() + " does not exist";
      return false;
    }
    if (fs::is_symlink(st)) {
      rel = next;
      continue;
    }
    if (!fs::is_regular_file(st)) {
      *why = "link target " + next.string() + " is not a regular file";
      return false;
    }
    target = next.string();
    return true;
  }
  *why = "too many levels of links";
  return false;
}

}  // namespace

void tree_scan(const std::string& root_text, std::vector<SourceEntry>& entries,
               std::vector<std::string>& errors) {
  const fs::path root = fs::absolute(root_text).lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    errors.push_back(root_text + ": staging directory cannot be opened");
    return;
  }
  // By default the iterator does not descend into linked folders, so such a link arrives below as
  // a single item and resolve_link rejects it.
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) {
    errors.push_back(root_text + ": " + ec.message());
    return;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      errors.push_back(root_text + ": " + ec.message());
      return;
    }
    const fs::path rel = it->path().lexically_relative(root);
    const fs::file_status st = it->symlink_status();
    SourceEntry e;
    e.path = rel.string();
    std::string why;
    // The IDE 2.x platform's own texts go into the Boards Manager package,
    // never into an IDE 1.8.x folder.
    if (it.depth() == 0 && rel == IDE2_FOLDER && fs::is_directory(st)) {
      // Has to happen before the loop's increment, which would otherwise enter the folder. Only a
      // top-level folder matches; one of the same name deeper down is scanned as usual.
      it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(st)) continue;
    if (fs::is_symlink(st)) {
      e.is_link = true;
      if (!resolve_link(root, rel, e.target, &why)) {
        errors.push_back(e.path + ": " + why);
        continue;
      }
    } else if (!stat_file(it->path().string(), e, &why)) {
      errors.push_back(e.path + ": " + why);
      continue;
    }
    entries.push_back(std::move(e));
  }
}

void tree_add_file(const std::string& name, const std::string& file, std::vector<SourceEntry>& entries,
                   std::vector<std::string>& errors) {
  SourceEntry e;
  e.path = name;
  std::string why;
  if (!stat_file(file, e, &why)) {
    errors.push_back(name + ": added program " + file + " " + why);
    return;
  }
  // In a folder, a built program stands in for the tree's file of that
  // name, and the tree's links to that file follow it.
  if (name.find('/') != std::string::npos)
    for (SourceEntry& existing : entries)
      if (!existing.is_link && existing.path == name) {
        // Links hold their target as a path, so overwriting the entry in place needs no change to
        // them. A name without "/" skips this search and is appended even if the list already has
        // it.
        existing = std::move(e);
        return;
      }
  entries.push_back(std::move(e));
}

}  // namespace payload_build
