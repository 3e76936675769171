#include "install_run.h"

#include <cerrno>

#include "backup.h"
#include "confined.h"
#include "entry_router.h"
#include "error_report.h"
#include "file_writer.h"
#include "jar_patch.h"
#include "payload.h"

namespace {

struct RunState {
  PlanInputs plan;  // of the run under way
  JarPatch jar;     // the jar it is patching
  bool open = false;
};

RunState run;

}  // namespace

int open_target_folder(const char* folder) {
  if (confined_begin(folder) == 0) return 0;
  // The folder went away after it was validated (the wizard's Install).
  if (errno == ENOENT || errno == ENOTDIR) return report_error("Directory \"%s\" does not exist!", folder);
  if (errno == EWOULDBLOCK)
    return report_error("Another install into \"%s\" is running. Please wait for it to finish.", folder);
  return report_error("Unable to access directory: %s", folder);
}

int install_begin(const char* folder, const PlanInputs& plan) {
  install_end();
  jar_discard(run.jar);
  run.plan = plan;
  if (open_target_folder(folder) < 0) return -1;
  run.open = true;
  // What --uninstall needs is on disk before the first file is written.
  if (backup_prepare(folder, plan) < 0) {
    install_end();
    return -1;
  }
  return 0;
}

int install_entry(const char* folder, int index) { return route_entry(run.plan, run.jar, folder, index); }

int install_all(const char* folder, const PlanInputs& plan) {
  int result = install_begin(folder, plan);
  for (int i = 0; result >= 0 && i < PAYLOAD_COUNT; ++i) result = install_entry(folder, i);
  if (result >= 0) result = install_commit();
  install_end();
  return result < 0 ? -1 : 0;
}

int install_commit() { return jar_commit(run.jar) ? 0 : -1; }

void install_end() {
  if (!run.open) return;
  jar_discard(run.jar);
  confined_end();
  run.open = false;
}
