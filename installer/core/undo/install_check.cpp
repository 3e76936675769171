#include "install_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backup.h"
#include "command_line.h"
#include "confined.h"
#include "entry_router.h"
#include "error_report.h"
#include "folder_compare.h"
#include "library_select.h"
#include "locations.h"
#include "payload.h"
#include "text.h"
#include "validation.h"
#include "version.h"

namespace {

// The optional libraries whose folders are not there: a user who chose to
// go without one has nothing missing.
std::vector<std::string> absent_libraries() {
  const char* dir = location_lookup("LIBRARY_SUBDIR");
  const std::string libraries = dir ? dir : "";
  std::vector<std::string> absent;
  for (const std::string& name : optional_libraries())
    if (libraries.empty() || !directory_below(libraries + name)) absent.push_back(name);
  return absent;
}

struct CheckCounts {
  long files = 0, members = 0, differences = 0;
};

std::string line(const char* what, const std::string& path, const char* detail = "") {
  char head[16];
  std::snprintf(head, sizeof head, "%-8s ", what);
  return head + path + detail;
}

// The difference line of one file, or "" when it is as installed.
std::string file_difference(const Placement& p) {
  struct stat st {};
  switch (compare_file(p.path, payload_data[p.source], payload_sizes[p.source], &st)) {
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
void compare_files(const std::vector<Placement>& plan, std::vector<std::string>& lines) {
  constexpr std::size_t BATCH = 16;
  std::atomic<std::size_t> next{0};
  auto work = [&]() {
    for (;;) {
      const std::size_t first = next.fetch_add(BATCH);
      if (first >= plan.size()) return;
      for (std::size_t i = first; i < std::min(first + BATCH, plan.size()); ++i)
        if (plan[i].kind == Placement::Kind::FILE) lines[i] = file_difference(plan[i]);
    }
  };
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < cores && plan.size() > BATCH * i; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones there are do the work
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

// Members of one jar come together in the plan; the jar is opened once.
std::size_t check_jar(const std::vector<Placement>& plan, std::size_t first,
                      std::vector<std::string>& lines) {
  const std::string& jar_path = plan[first].path;
  std::size_t end = first;
  while (end < plan.size() && plan[end].kind == Placement::Kind::JAR_MEMBER && plan[end].path == jar_path)
    ++end;
  bool missing = false;
  unique_zip jar = open_jar_confined(jar_path, missing);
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

int open_installed_folder() {
  InstallerState& state = installer_state();
  if (open_target_folder() < 0) {
    std::fprintf(stderr, "Error: %s\n", last_error());
    return 1;
  }
  state.arduino_version = validate_folder(state.target_folder);
  if (state.arduino_version != 0) return 0;
  // A changed jar no longer validates; the backup still knows the release.
  BackupManifest manifest;
  PlacedPaths placed;
  if (backup_read(manifest, placed) == 1) {
    const std::string& release = manifest.releases.back();
    const std::string criteria = release + "/LINUX64/directory_criteria.txt";
    const int code = version_code(release.c_str());
    if (code != 0 && payload_find(criteria.c_str()) >= 0) {
      set_matched_version(release.c_str(), release.size());
      state.arduino_version = code;
      return 0;
    }
  }
  confined_end();
  return command_line_unsupported();
}

int command_line_check(const char* path) {
  if (const int code = command_line_target(path)) return code;
  if (const int code = open_installed_folder()) return code;
  const FixedLibraryList present(absent_libraries());
  std::vector<Placement> plan;
  const int planned = install_plan(PlanInputs{matched_version(), &present}, plan);
  const char* folder = installer_state().target_folder;
  if (planned < 0) {
    confined_end();
    std::fprintf(stderr, "Error: %s\n", last_error());
    return 1;
  }
  const Placement* version = plan_version_file(plan);
  if (version && missing_below(version->path)) {
    confined_end();
    std::fprintf(stderr, "\"%s\" holds no Kestrokit install: %s is missing.\n", folder,
                 version->path.c_str());
    return 1;
  }
  std::vector<std::string> lines(plan.size());
  compare_files(plan, lines);
  CheckCounts counts;
  for (std::size_t i = 0; i < plan.size();) {
    if (plan[i].kind == Placement::Kind::JAR_MEMBER) {
      const std::size_t end = check_jar(plan, i, lines);
      counts.members += static_cast<long>(end - i);
      i = end;
      continue;
    }
    if (plan[i].kind == Placement::Kind::FILE) ++counts.files;
    ++i;
  }
  confined_end();
  for (const std::string& l : lines) {
    if (l.empty()) continue;
    std::printf("%s\n", l.c_str());
    ++counts.differences;
  }
  std::printf("Kestrokit %s for Arduino %s in %s: %ld files and %ld jar members checked, ",
              KESTROKIT_VERSION_TEXT, matched_version(), folder, counts.files, counts.members);
  if (counts.differences == 0) {
    std::printf("all as installed.\n");
    return 0;
  }
  std::printf("%ld %s.\n", counts.differences, counts.differences == 1 ? "difference" : "differences");
  return 1;
}
