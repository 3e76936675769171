#include "install_run.h"

#include <fcntl.h>

#include <set>
#include <string>
#include <vector>

#include "backup.h"
#include "confined_replace.h"
#include "error_report.h"
#include "file_writer.h"
#include "payload.h"

bool open_target_folder(const char* path, ConfinedFolder& folder, std::string* err) {
  switch (confined_begin(path, folder)) {
    case Fault::NONE:
      return true;
    case Fault::MISSING:
      // The folder went away after it was validated (the wizard's Install).
      return failure(err, "Directory \"%s\" does not exist!", path);
    case Fault::LOCKED:
      return failure(err, "Another install into \"%s\" is running. Please wait for it to finish.", path);
    case Fault::LEADS_OUT:
    case Fault::OTHER:
      break;
  }
  return failure(err, "Unable to access directory: %s", path);
}

bool install_begin(InstallRun& run, const char* path, const PlanInputs& plan, std::string* err) {
  install_end(run);
  run.plan = plan;
  run.antivirus = false;
  run.folders_checked = false;
  if (!open_target_folder(path, run.folder, err)) return false;
  // What --uninstall needs is on disk before the first file is written.
  if (!backup_prepare(run.folder, plan, run.found, err)) {
    install_end(run);
    return false;
  }
  run.files = std::make_unique<WritePool>(run.folder);
  return true;
}

namespace {

// Waits for the queued files. When one failed, the anti-virus hint is the
// failed entry's, as if the run had stopped there one file at a time.
bool drain_files(InstallRun& run, std::string* err) {
  int failed_at = -1;
  if (run.files->drain(err, &failed_at)) return true;
  Placement p;
  run.antivirus = entry_placement(run.plan, failed_at, p, nullptr) && p.antivirus;
  return false;
}

// Every folder the run has written into, by any of its threads.
std::vector<HeldFolder> folders_written(const InstallRun& run) {
  std::vector<HeldFolder> held = run.folder.held;
  if (run.files) run.files->held_folders(held);
  return held;
}

// The files that say an install is done are written only once every
// folder that the run wrote into through a kept descriptor is still where
// the install put it: a folder moved away meanwhile took files of the
// install with it, and the IDE would find them missing.
bool check_folders_in_place(InstallRun& run, std::string* err) {
  if (run.folders_checked) return true;
  const std::vector<std::string> moved = confined_moved_folders(run.folder, folders_written(run));
  if (!moved.empty())
    return failure(err,
                   "Unable to finish the install: \"%s%s/\" was moved or replaced while Kestrokit wrote into "
                   "it. Run the install again.",
                   run.folder.path.c_str(), moved.front().c_str());
  // What follows resolves its folders again.
  run.folder.last_dir.clear();
  run.folder.last_dir_fd.reset();
  run.folders_checked = true;
  return true;
}

const FileIdentity* found_at(const InstallRun& run, const std::string& path) {
  const auto it = run.found.find(path);
  return it == run.found.end() ? nullptr : &it->second;
}

}  // namespace

bool install_entry(InstallRun& run, int index, std::string* err) {
  Placement p;
  run.antivirus = false;
  if (!entry_placement(run.plan, index, p, err)) return false;
  run.antivirus = p.antivirus;
  if (p.kind == Placement::Kind::NONE) return true;
  // The jar being patched is written out before any other file.
  if (p.kind != Placement::Kind::JAR_MEMBER && !jar_commit(run.jar, err)) return false;
  const FileIdentity* expect = found_at(run, p.path);
  if (p.kind == Placement::Kind::FILE && !p.finishes) {
    if (run.files->add(FileTask{index, p.path, p.source, p.executable, expect})) return true;
    return drain_files(run, err);
  }
  // Everything else happens in install order: after the files before it.
  if (!drain_files(run, err)) return false;
  if (p.finishes && !check_folders_in_place(run, err)) return false;
  switch (p.kind) {
    case Placement::Kind::FILE:
      return write_entry_file(run.folder, p.path, p.source, p.executable, nullptr, expect, err);
    case Placement::Kind::JAR_MEMBER:
      return jar_stage_class(run.jar, run.folder, p.member.c_str(), p.source, p.path, expect, err);
    case Placement::Kind::REMOVE:
      return remove_entry_file(run.folder, p.path, nullptr, err, expect);
    case Placement::Kind::NONE:
      break;
  }
  return true;
}

bool install_commit(InstallRun& run, std::string* err) {
  if ((run.files && !drain_files(run, err)) || !jar_commit(run.jar, err)) return false;
  // No run but this one writes here while it holds the lock: a temporary
  // file of ours in these folders is one that a killed run left.
  std::set<std::string> dirs;
  for (const HeldFolder& h : folders_written(run)) dirs.insert(h.dir);
  for (const std::string& dir : dirs) {
    unique_fd fd(confined_open(run.folder, dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd) remove_stale_temporaries_at(fd.get());
  }
  return true;
}

void install_end(InstallRun& run) {
  run.files.reset();  // before the folder closes: its threads write below it
  jar_discard(run.jar);
  confined_end(run.folder);
}

bool install_all(const char* path, const PlanInputs& plan, std::string* err) {
  InstallRun run;
  bool done = install_begin(run, path, plan, err);
  for (int i = 0; done && i < PAYLOAD_COUNT; ++i) done = install_entry(run, i, err);
  if (done) done = install_commit(run, err);
  install_end(run);
  return done;
}
