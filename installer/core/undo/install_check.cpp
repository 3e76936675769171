#include "install_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "confined.h"
#include "entry_router.h"
#include "folder_compare.h"
#include "library_select.h"
#include "locations.h"
#include "payload.h"
#include "work_pool.h"

namespace {

std::string line(const char* what, const std::string& path, const char* detail = "") {
  char head[16];
  std::snprintf(head, sizeof head, "%-8s ", what);
  return head + path + detail;
}

// The difference line of one file, or "" when it is as installed.
std::string file_difference(const ConfinedFolder& folder, FolderCache& cache, const PayloadFile& from,
                            const Placement& p) {
  struct stat st {};
  switch (compare_file(folder, p.path, payload_data[p.source], payload_sizes[p.source], &st, &cache,
                       payload_in_file(from, p.source))) {
    case Compare::MISSING:
      return line("missing", p.path);
    case Compare::DIFFERENT:
      return line("changed", p.path);
    case Compare::SAME:
      break;
  }
  // Executables are written 0755 exactly; other files keep the mode of the
  // file they replaced, so all that can be wrong is that their owner cannot
  // read them.
  const mode_t mode = st.st_mode & 07777;
  if (p.executable ? mode == 0755 : (mode & 0400) != 0) return "";
  char detail[64];
  std::snprintf(detail, sizeof detail, " (%04o, expected %s)", static_cast<unsigned>(mode),
                p.executable ? "0755" : "readable");
  return line("mode", p.path, detail);
}

// The files are compared on every core: the work is reading the folder and
// the payload, and one core alone does not use the memory's bandwidth.
// Each result has its place, so the report comes out in payload order.
void compare_files(const ConfinedFolder& folder, const std::vector<Placement>& plan,
                   std::vector<std::string>& lines) {
  const PayloadFile from = payload_file();
  constexpr std::size_t BATCH = 16;
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  std::vector<FolderCache> caches(cores);
  const std::size_t batches = (plan.size() + BATCH - 1) / BATCH;
  work_pool_run(batches, cores, [&](unsigned worker, std::size_t batch) {
    const std::size_t first = batch * BATCH;
    for (std::size_t i = first; i < std::min(first + BATCH, plan.size()); ++i)
      if (plan[i].kind == Placement::Kind::FILE)
        lines[i] = file_difference(folder, caches[worker], from, plan[i]);
  });
  // A kept descriptor follows its folder wherever it is moved. The check
  // reports what is at each path, so the files of a folder that moved
  // meanwhile are compared again, through their paths as they are now.
  std::vector<HeldFolder> held;
  for (FolderCache& cache : caches) held.insert(held.end(), cache.held.begin(), cache.held.end());
  const std::vector<std::string> moved = confined_moved_folders(folder, held);
  if (moved.empty()) return;
  const std::set<std::string> again(moved.begin(), moved.end());
  FolderCache fresh;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::string& path = plan[i].path;
    const std::size_t slash = path.rfind('/');
    if (plan[i].kind == Placement::Kind::FILE && slash != std::string::npos &&
        again.count(path.substr(0, slash)))
      lines[i] = file_difference(folder, fresh, from, plan[i]);
  }
}

// Members of one jar come together in the plan; the jar is opened once.
std::size_t check_jar(const ConfinedFolder& folder, const std::vector<Placement>& plan, std::size_t first,
                      std::vector<std::string>& lines) {
  const std::string& jar_path = plan[first].path;
  std::size_t end = first;
  while (end < plan.size() && plan[end].kind == Placement::Kind::JAR_MEMBER && plan[end].path == jar_path)
    ++end;
  bool missing = false;
  unique_zip jar = open_jar_confined(folder, jar_path, missing);
  // A name that occurs twice is read by Java from its last copy and by us
  // from its first: no install writes such a jar.
  if (!jar || jar_names_repeat(jar.get())) {
    lines[first] = line(missing ? "missing" : "changed", jar_path);
    return end;
  }
  for (std::size_t i = first; i < end; ++i) {
    const Placement& p = plan[i];
    const std::string shown = jar_path + "!/" + p.member;
    switch (compare_member(jar.get(), p.member.c_str(), payload_data[p.source], payload_sizes[p.source])) {
      case Compare::MISSING:
        lines[i] = line("missing", shown);
        break;
      case Compare::DIFFERENT:
        lines[i] = line("changed", shown);
        break;
      case Compare::SAME:
        break;
    }
  }
  return end;
}

}  // namespace

std::vector<std::string> absent_libraries(const ConfinedFolder& folder, const std::string& release) {
  const std::string libraries = release_location(release, "LIBRARY_SUBDIR").value_or("");
  std::vector<std::string> absent;
  for (const std::string& name : optional_libraries())
    if (libraries.empty() || !directory_below(folder, libraries + name)) absent.push_back(name);
  return absent;
}

CheckReport check_plan(const ConfinedFolder& folder, const std::vector<Placement>& plan) {
  CheckReport report;
  std::vector<std::string> lines(plan.size());
  compare_files(folder, plan, lines);
  for (std::size_t i = 0; i < plan.size();) {
    if (plan[i].kind == Placement::Kind::JAR_MEMBER) {
      const std::size_t end = check_jar(folder, plan, i, lines);
      report.members += static_cast<long>(end - i);
      i = end;
      continue;
    }
    if (plan[i].kind == Placement::Kind::FILE) ++report.files;
    ++i;
  }
  for (std::string& l : lines)
    if (!l.empty()) report.differences.push_back(std::move(l));
  return report;
}
