/*
 * Turns the text of --dir= into a finished install or an exit code. command_line_install runs its
 * steps on one InstallerState: the folder is stored and probed, validation fills in the release,
 * and install_all gets both. The first step that fails prints its reason and ends the run with 1.
 */
#include "command_line.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "entry_router.h"
#include "error_report.h"
#include "handles.h"
#include "install_run.h"
#include "payload.h"
#include "text.h"
#include "validation.h"

namespace {

int fail(const char* message) {
  std::fputs(message, stderr);
  return 1;
}

}  // namespace

const char* find_dir_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (const char* rest = after_prefix(argv[i], "--dir=")) return rest;
  return nullptr;
}

bool set_target_folder(InstallerState& state, const char* path) {
  std::size_t n = std::strlen(path);
  // Checked before the first write, so a refused path leaves the old folder in place. An accepted
  // one can still grow by "/" and the terminator.
  if (n > MAX_FOLDER_ARGUMENT) return false;
  std::memcpy(state.target_folder, path, n);
  // An empty path has no last character to test and would become "/", the root, which is why
  // command_line_target refuses it first.
  if (n == 0 || path[n - 1] != '/') state.target_folder[n++] = '/';
  state.target_folder[n] = '\0';
  return true;
}

int command_line_target(InstallerState& state, const char* path) {
  if (path[0] == '\0') return fail("no Arduino directory\n");
  if (!set_target_folder(state, path)) return fail("Arduino directory name too long\n");
  // O_DIRECTORY makes a plain file fail here too; the descriptor is only a probe and closes on
  // return.
  unique_fd dir(open(state.target_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    std::fprintf(stderr, "Unable to access directory: %s\n", state.target_folder);
    return 1;
  }
  return 0;
}

int command_line_unsupported(const InstallerState& state) {
  std::fprintf(stderr, "Directory \"%s\" is not a supported Arduino\n", state.target_folder);
  std::fprintf(stderr, " Arduino versions supported: %s\n", supported_versions());
  return 1;
}

int command_line_install(const char* path, const LibraryList* chosen) {
  InstallerState state;
  if (const int code = command_line_target(state, path)) return code;
  const Validation found = validate_folder(state.target_folder, nullptr);
  state.arduino_version = found.code;
  state.release = found.release;
  if (state.arduino_version == 0) return command_line_unsupported(state);
  std::string err;
  if (!install_all(state.target_folder, PlanInputs{state.release, chosen}, &err)) {
    std::fprintf(stderr, "Error: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
