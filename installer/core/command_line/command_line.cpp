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

InstallerState installer;

int fail(const char* message) {
  std::fputs(message, stderr);
  return 1;
}

}  // namespace

InstallerState& installer_state() { return installer; }

const char* find_dir_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (const char* rest = starts_with(argv[i], "--dir=")) return rest;
  return nullptr;
}

bool set_target_folder(const char* path) {
  InstallerState& state = installer_state();
  std::size_t n = std::strlen(path);
  if (n > MAX_FOLDER_ARGUMENT) return false;
  std::memcpy(state.target_folder, path, n);
  if (n == 0 || path[n - 1] != '/') state.target_folder[n++] = '/';
  state.target_folder[n] = '\0';
  return true;
}

int command_line_target(const char* path) {
  InstallerState& state = installer_state();
  if (path[0] == '\0') return fail("no Arduino directory\n");
  if (!set_target_folder(path)) return fail("Arduino directory name too long\n");
  unique_fd dir(open(state.target_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    std::fprintf(stderr, "Unable to access directory: %s\n", state.target_folder);
    return 1;
  }
  return 0;
}

int command_line_unsupported() {
  std::fprintf(stderr, "Directory \"%s\" is not a supported Arduino\n", installer_state().target_folder);
  std::fprintf(stderr, " Arduino versions supported: %s\n", supported_versions());
  return 1;
}

int command_line_install(const char* path, const LibraryList* chosen) {
  if (const int code = command_line_target(path)) return code;
  InstallerState& state = installer_state();
  const Validation found = validate_folder(state.target_folder, nullptr);
  state.arduino_version = found.code;
  state.release = found.release;
  if (state.arduino_version == 0) return command_line_unsupported();
  if (install_all(state.target_folder, PlanInputs{state.release, chosen}) < 0) {
    std::fprintf(stderr, "Error: %s\n", last_error());
    return 1;
  }
  return 0;
}
