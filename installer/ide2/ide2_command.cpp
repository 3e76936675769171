/*
 * Settles the data folder first, then builds the plan of what this installer carries, and hands
 * both to the run function of the chosen mode. Each of those calls one ide2_ function, which does
 * the work on disk and answers through out-parameters and an error text. Here that answer becomes
 * messages and an exit code of 0 or 1.
 */
#include "ide2_command.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "ide2_data_folder.h"
#include "ide2_install.h"
#include "udev_check.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

// A folder named on the command line is the user's, relative to where
// they are.
std::string absolute(const char* path) {
  if (path[0] == '/') return path;
  char here[4096];
  if (!getcwd(here, sizeof here)) return path;
  // Joined as text only: "../x" given in /home/u becomes "/home/u/../x".
  return std::string(here) + "/" + path;
}

int run_install(const std::string& data, const Ide2Plan& plan) {
  std::vector<std::string> refusal;
  std::string err;
  if (!ide2_install(data, plan, refusal, &err)) {
    // Only a refused downgrade fills these lines; other failures leave them empty and print just
    // the error.
    for (const std::string& line : refusal) std::fprintf(stderr, "%s\n", line.c_str());
    return fail(err);
  }
  std::printf("Kestro boards %s are installed in %s for Arduino IDE 2.x and arduino-cli.\n",
              plan.record.version.c_str(), data.c_str());
  // The advice below follows this line on a terminal and in a log alike.
  std::fflush(stdout);
  // IDE 2.x never runs the package's own set-up, so this is the one place
  // where its users hear that their boards would not open.
  std::string problem;
  // A failed udev check is advice: the boards are in place, so the exit code stays 0.
  if (!udev_check(&problem)) std::fprintf(stderr, "%s\n", problem.c_str());
  return 0;
}

int run_check(const std::string& data, const Ide2Plan& plan) {
  Ide2Check found;
  std::string err;
  if (!ide2_check(data, plan, found, &err)) return fail(err);
  // Tested before the differences, which would otherwise name the absent platform's files one by
  // one.
  if (!found.installed) {
    std::fprintf(stderr, "\"%s\" holds no Kestro boards %s: %s is missing.\n", data.c_str(),
                 plan.record.version.c_str(), plan.platform_dir.c_str());
    return 1;
  }
  for (const std::string& line : found.differences) std::printf("%s\n", line.c_str());
  std::printf("Kestro boards %s in %s: %ld files checked, ", plan.record.version.c_str(), data.c_str(),
              found.files);
  if (found.differences.empty()) {
    std::printf("all as installed.\n");
    return 0;
  }
  const std::size_t n = found.differences.size();
  std::printf("%zu %s.\n", n, n == 1 ? "difference" : "differences");
  // Differences count as failure, so a script can rely on the exit code alone.
  return 1;
}

int run_uninstall(const std::string& data, const Ide2Plan& plan) {
  bool removed = false;
  std::string err;
  if (!ide2_uninstall(data, plan, removed, &err)) return fail(err);
  // Success with nothing removed means that neither the platform folder nor a tool folder free to
  // go was there.
  if (!removed) {
    std::fprintf(stderr, "\"%s\" holds no Kestro boards %s. Nothing was changed.\n", data.c_str(),
                 plan.record.version.c_str());
    return 1;
  }
  std::printf("Kestro boards %s are removed from %s.\n", plan.record.version.c_str(), data.c_str());
  return 0;
}

}  // namespace

int command_line_ide2(const char* data, Ide2Mode mode, const LibraryList* chosen) {
  std::string folder, err;
  if (data) {
    // Refused because absolute("") would yield the current directory.
    if (data[0] == '\0') return fail("--ide2= names no folder");
    folder = absolute(data);
  } else if (!ide2_data_folder(ide2_home(), folder, &err)) {
    return fail(err);
  }
  Ide2Plan plan;
  if (!ide2_plan(chosen, plan, &err)) return fail(err);
  switch (mode) {
    case Ide2Mode::INSTALL:
      return run_install(folder, plan);
    case Ide2Mode::CHECK:
      return run_check(folder, plan);
    case Ide2Mode::UNINSTALL:
      return run_uninstall(folder, plan);
  }
  return 1;
}
