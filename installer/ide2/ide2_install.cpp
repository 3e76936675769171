#include "ide2_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "confined.h"
#include "confined_remove.h"
#include "confined_replace.h"
#include "data_folder.h"
#include "error_report.h"
#include "file_io.h"
#include "handles.h"
#include "ide2_files.h"
#include "library_select.h"
#include "package_history.h"
#include "payload.h"
#include "work_pool.h"

namespace {

// Where a run keeps its files below packages/P/ until they are renamed
// into place; a run killed meanwhile leaves one, which the next removes.
constexpr const char* STAGING_PREFIX = ".kestrokit-ide2-";

std::string_view file_text(const char* name) {
  for (int i = 0; i < IDE2_FILE_COUNT; ++i)
    if (std::strcmp(ide2_files[i].name, name) == 0)
      return {ide2_files[i].begin, static_cast<std::size_t>(ide2_files[i].end - ide2_files[i].begin)};
  return {};
}

// One file of the install, below the staging folder.
struct StagedFile {
  std::string dir, name;
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  bool executable = false;
  int source = -1;
};

bool newer_than(const std::string& a, const std::string& b) {
  ReleaseVersion va, vb;
  return release_version_parse(a, &va) && release_version_parse(b, &vb) &&
         release_version_compare(va, vb) > 0;
}

std::vector<StagedFile> staged_files(const Ide2Plan& plan, const std::string& staging) {
  std::vector<StagedFile> files;
  auto add = [&](const std::string& dir, const LayoutFile& f) {
    const std::string path = dir + "/" + f.path;
    files.push_back({parent_of(path), name_of(path), f.bytes, f.size, f.executable, f.source});
  };
  for (const LayoutFile& f : plan.layout.platform) add(joined({staging, "/", plan.platform_dir}), f);
  for (const auto& [tool, dir] : plan.tool_dirs)
    for (const LayoutFile& f : plan.layout.tools.at(tool)) add(joined({staging, "/", dir}), f);
  const auto* record = reinterpret_cast<const unsigned char*>(plan.record_text.data());
  files.push_back(
      {staging + "/" + plan.platform_dir, INSTALLED_RECORD_FILE, record, plan.record_text.size(), false, -1});
  return files;
}

// Writes every file on every core, each folder made first.
bool write_staged(const DataFolder& d, const std::vector<StagedFile>& files, std::string* err) {
  std::set<std::string> dirs;
  for (const StagedFile& f : files) dirs.insert(f.dir);
  for (const std::string& dir : dirs)
    if (!owned_directory(d, dir, err)) return false;
  const PayloadFile from = payload_file();
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  std::vector<ConfinedFolder> views(threads);
  for (ConfinedFolder& v : views) v = confined_view(d.folder);
  std::vector<std::string> errors(files.size());
  work_pool_run(files.size(), threads, [&](unsigned worker, std::size_t i) {
    const StagedFile& f = files[i];
    ConfinedFolder& view = views[worker];
    std::string level;
    Fault why = Fault::NONE;
    const int dir_fd = view.open() ? confined_directory(view, f.dir, level, &why) : -1;
    WriteOptions how;
    how.mode = f.executable ? 0755 : 0644;
    how.owner = d.owner;
    if (f.source >= 0) how.from = payload_in_file(from, f.source);
    std::string reason;
    if (dir_fd < 0 ||
        replace_file_at(&view, dir_fd, f.dir, f.name.c_str(), f.bytes, f.size, how, &reason) != Replace::DONE)
      errors[i] = "Unable to write \"" + d.folder.path + f.dir + "/" + f.name + "\"" +
                  (reason.empty() ? "" : ": " + reason) + ".";
  });
  for (const std::string& e : errors)
    if (!e.empty()) return failure(err, "%s", e.c_str());
  return true;
}

// A rename done, so that it can be undone.
struct Move {
  std::string from, to;  // below the data folder
};

// Puts each finished folder in place, in order, what stood there moved aside
// into `trash`, and then moves the releases it replaces aside too; undone
// in reverse on a failure. A run killed part-way so leaves the old release
// whole until the new one stands with its tools.
bool swap_in(const DataFolder& d, const std::vector<std::pair<std::string, std::string>>& new_to_place,
             const std::vector<std::string>& retired, const std::string& trash, std::vector<Move>& done,
             std::string* err) {
  int n = 0;
  auto aside = [&](const std::string& place) {
    const std::string to = trash + "/" + std::to_string(n++);
    if (!move_at(d, place, to, err)) return false;
    done.push_back({place, to});
    return true;
  };
  for (const auto& [from, place] : new_to_place) {
    if (exists_at(d, place) && !aside(place)) return false;
    if (!move_at(d, from, place, err)) return false;
    done.push_back({from, place});
  }
  for (const std::string& place : retired)
    if (exists_at(d, place) && !aside(place)) return false;
  return true;
}

void undo_moves(const DataFolder& d, std::vector<Move>& done) {
  std::string ignored;
  for (auto m = done.rbegin(); m != done.rend(); ++m) move_at(d, m->to, m->from, &ignored);
  done.clear();
}

// What runs killed before they were done left in packages/P/.
void remove_stale_staging(const DataFolder& d, const std::string& package_dir) {
  for (const std::string& name : names_in(d, package_dir))
    if (name.starts_with(STAGING_PREFIX)) remove_at(d, joined({package_dir, "/", name}));
}

// The releases of the package there: packages/P/hardware/ARCH/VERSION,
// each a folder named as a release. Anything else there (a copy the user
// put aside, a file) is no release the client loads, and is left alone.
std::vector<std::string> release_folders(const DataFolder& d, const std::string& package_dir) {
  std::vector<std::string> releases;
  const std::string hardware = package_dir + "/hardware";
  for (const std::string& arch : names_in(d, hardware))
    for (const std::string& version : names_in(d, joined({hardware, "/", arch}))) {
      const std::string dir = joined({hardware, "/", arch, "/", version});
      ReleaseVersion v;
      if (release_version_parse(version, &v) && folder_at(d, dir)) releases.push_back(dir);
    }
  return releases;
}

// Adds the tool folders that the record of `release` names to `tools`; an
// unreadable record names none.
void add_record_tools(const DataFolder& d, const std::string& package_dir, const std::string& release,
                      std::set<std::string>& tools) {
  std::string text;
  const unique_fd f(confined_open(d.folder, (release + "/" + INSTALLED_RECORD_FILE).c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  InstalledRecord record;
  if (!f || !read_all(f.get(), text, INSTALLED_RECORD_MAX) || !installed_record_read(text, record, nullptr))
    return;
  for (const auto& [tool, tool_version] : record.tools)
    tools.insert(joined({package_dir, "/tools/", tool, "/", tool_version}));
}

// The older releases of the platform and the tools that only they needed:
// what the client removes when it installs another release. A tool that
// this release or a release of another architecture needs stays. The
// tools come first, so that a run killed among them leaves the record
// that names the rest for the next run.
std::vector<std::string> retired_folders(const DataFolder& d, const Ide2Plan& plan) {
  const std::string arch_dir = parent_of(plan.platform_dir);
  const std::string package_dir = parent_of(parent_of(arch_dir));
  std::set<std::string> kept, old_tools;
  for (const auto& [tool, dir] : plan.tool_dirs) kept.insert(dir);
  std::vector<std::string> old_releases, retired;
  for (const std::string& release : release_folders(d, package_dir)) {
    if (release == plan.platform_dir) continue;
    const bool old = parent_of(release) == arch_dir;
    if (old) old_releases.push_back(release);
    add_record_tools(d, package_dir, release, old ? old_tools : kept);
  }
  for (const std::string& dir : old_tools)
    if (!kept.contains(dir) && exists_at(d, dir)) retired.push_back(dir);
  retired.insert(retired.end(), old_releases.begin(), old_releases.end());
  return retired;
}

}  // namespace

bool ide2_carried() { return IDE2_FILE_COUNT > 0; }

bool ide2_plan(const LibraryList* chosen, Ide2Plan& plan, std::string* err) {
  if (!ide2_carried())
    return failure(
        err, "This installer carries no Kestro boards for Arduino IDE 2.x: its tree had no ide2/ folder.");
  std::vector<std::string> errors;
  plan.texts.facts = read_package_facts(std::string(file_text(PACKAGE_FACTS_FILE)), errors);
  plan.texts.ide2_boards = std::string(file_text(PACKAGE_BOARDS_FILE));
  plan.texts.platform_text = std::string(file_text(PACKAGE_PLATFORM_FILE));
  std::vector<LayoutProgram> programs;
  for (int i = 0; i < IDE2_FILE_COUNT; ++i)
    if (ide2_files[i].program)
      programs.push_back(
          {ide2_files[i].name, {ide2_files[i].begin, std::size_t(ide2_files[i].end - ide2_files[i].begin)}});
  plan.record_text = std::string(file_text(INSTALLED_RECORD_FILE));
  std::string why;
  if (!installed_record_read(plan.record_text, plan.record, &why)) errors.push_back(why);
  if (errors.empty()) package_layout(plan.texts, chosen, programs, plan.layout, errors);
  if (errors.empty() &&
      (plan.layout.version != plan.record.version || plan.layout.architecture != plan.record.architecture ||
       plan.record.package != plan.texts.facts.package))
    errors.push_back(
        joined({"its record names release ", plan.record.version, " of ", plan.record.architecture}));
  const std::string package_dir = "packages/" + plan.record.package;
  plan.platform_dir = joined({package_dir, "/hardware/", plan.record.architecture, "/", plan.record.version});
  for (const auto& entry : plan.layout.tools) {
    const std::string& tool = entry.first;
    const auto v = std::find_if(plan.record.tools.begin(), plan.record.tools.end(),
                                [&](const auto& t) { return t.first == tool; });
    if (v == plan.record.tools.end())
      errors.push_back("its record has no version of tool " + tool);
    else
      plan.tool_dirs.emplace_back(tool, joined({package_dir, "/tools/", tool, "/", v->second}));
  }
  if (errors.empty()) return true;
  return failure(err, "This installer's IDE 2.x package is broken: %s", errors.front().c_str());
}

bool ide2_install(const std::string& data, const Ide2Plan& plan, std::vector<std::string>& refusal,
                  std::string* err) {
  if (!make_data_folder(data, err)) return false;
  DataFolder d;
  if (!open_data_folder(data, true, d, err)) return false;
  const std::string package_dir = parent_of(parent_of(parent_of(plan.platform_dir)));
  for (const std::string& release : release_folders(d, package_dir)) {
    const std::string version = name_of(release);
    if (parent_of(release) != parent_of(plan.platform_dir) || !newer_than(version, plan.record.version))
      continue;
    refusal = {"     Kestro boards " + version + " are installed in " + d.folder.path + " !!!",
               "     This installer can not be used to downgrade, because it",
               "     is not able to anticipate and delete files added by future",
               "     versions.  To downgrade, remove the Kestro boards with the",
               "     Boards Manager first, then run this installer again."};
    confined_end(d.folder);
    return failure(err, "Kestro boards %s are newer than this installer's %s.", version.c_str(),
                   plan.record.version.c_str());
  }
  const std::string staging = package_dir + "/" + STAGING_PREFIX + std::to_string(getpid());
  const std::string trash = staging + "/replaced";
  std::vector<std::pair<std::string, std::string>> new_to_place;
  for (const auto& [tool, dir] : plan.tool_dirs) new_to_place.emplace_back(joined({staging, "/", dir}), dir);
  new_to_place.emplace_back(staging + "/" + plan.platform_dir, plan.platform_dir);
  std::vector<std::string> places{trash};
  for (const auto& [from, place] : new_to_place) places.push_back(place);
  const std::set<std::string> absent = absent_levels(d, places);
  remove_stale_staging(d, package_dir);
  std::vector<Move> done;
  bool ok = owned_directory(d, trash, err) && write_staged(d, staged_files(plan, staging), err) &&
            swap_in(d, new_to_place, retired_folders(d, plan), trash, done, err);
  if (!ok) undo_moves(d, done);
  remove_at(d, staging);
  if (!ok) remove_empty(d, absent);
  confined_end(d.folder);
  return ok;
}

bool ide2_check(const std::string& data, const Ide2Plan& plan, Ide2Check& out, std::string* err) {
  DataFolder d;
  if (!open_data_folder(data, false, d, err)) return false;
  out.installed = exists_at(d, plan.platform_dir);
  auto check = [&](const std::string& dir, const std::string& path, const unsigned char* bytes,
                   std::size_t size, bool executable) {
    ++out.files;
    const std::string relative = dir + "/" + path;
    const unique_fd f(
        confined_open(d.folder, relative.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!f || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      out.differences.push_back("missing: " + relative);
      return;
    }
    const mode_t want = executable ? 0755 : 0644;
    if (!fd_holds(f.get(), bytes, size, {}) || (st.st_mode & 07777) != want)
      out.differences.push_back("changed: " + relative);
  };
  // An optional library left out of the install (--without=) is not
  // there at all; one that is there is checked whole.
  std::set<std::string> left_out;
  for (const std::string& library : optional_libraries())
    if (!exists_at(d, joined({plan.platform_dir, "/libraries/", library})))
      left_out.insert(joined({"libraries/", library, "/"}));
  for (const LayoutFile& f : plan.layout.platform) {
    const std::size_t second = f.path.find('/', f.path.find('/') + 1);
    if (second != std::string::npos && left_out.contains(f.path.substr(0, second + 1))) continue;
    check(plan.platform_dir, f.path, f.bytes, f.size, f.executable);
  }
  for (const auto& [tool, dir] : plan.tool_dirs)
    for (const LayoutFile& f : plan.layout.tools.at(tool)) check(dir, f.path, f.bytes, f.size, f.executable);
  check(plan.platform_dir, INSTALLED_RECORD_FILE,
        reinterpret_cast<const unsigned char*>(plan.record_text.data()), plan.record_text.size(), false);
  confined_end(d.folder);
  return true;
}

bool ide2_uninstall(const std::string& data, const Ide2Plan& plan, bool& removed, std::string* err) {
  removed = false;
  DataFolder d;
  if (!open_data_folder(data, true, d, err)) return false;
  const std::string package_dir = parent_of(parent_of(parent_of(plan.platform_dir)));
  // A tool that another release there still needs stays, as the client
  // keeps it when it removes a platform.
  std::set<std::string> needed;
  for (const std::string& release : release_folders(d, package_dir))
    if (release != plan.platform_dir) add_record_tools(d, package_dir, release, needed);
  std::vector<std::string> places{plan.platform_dir};
  for (const auto& [tool, dir] : plan.tool_dirs)
    if (!needed.contains(dir)) places.push_back(dir);
  const std::string staging = package_dir + "/" + STAGING_PREFIX + std::to_string(getpid());
  std::vector<Move> done;
  // Everything goes aside first, so that a folder that cannot be moved
  // leaves the install whole.
  bool ok = true;
  if (std::any_of(places.begin(), places.end(), [&](const std::string& p) { return exists_at(d, p); })) {
    ok = swap_in(d, {}, places, staging, done, err);
    if (!ok) undo_moves(d, done);
    removed = ok;
  }
  remove_stale_staging(d, package_dir);
  // The folders above, now empty, up to packages/ itself: the client makes
  // them again when it needs them.
  if (ok)
    for (const std::string& place : places)
      for (std::string up = parent_of(place); !up.empty(); up = parent_of(up)) {
        const unique_fd dir = folder_at(d, parent_of(up));
        if (!dir || unlinkat(dir.get(), name_of(up).c_str(), AT_REMOVEDIR) != 0) break;
      }
  confined_end(d.folder);
  return ok;
}
