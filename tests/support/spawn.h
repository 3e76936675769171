// Starting a program with pipes on its standard streams: the one fork and
// exec that the tests and the benchmarks share.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "unique_fd.h"

struct SpawnOptions {
  std::string cwd;               ///< working folder; empty keeps the caller's
  std::vector<std::string> env;  ///< extra "NAME=value" settings
  bool quiet_err = false;        ///< standard error to /dev/null instead of a pipe
  /// No pipes: the child's standard output and error go to this file
  /// (created or emptied), its standard input is /dev/null.
  std::string output_file;
  /// No pipes: the child keeps the caller's standard streams.
  bool inherit_streams = false;
};

/// A started child and the parent's ends of its pipes (none where the
/// options asked for none).
struct Spawned {
  pid_t pid = -1;
  unique_fd in, out, err;
};

/// Starts argv[0] (a path) with the arguments. Unless the options say
/// otherwise, the child's standard input, output and error are pipes whose
/// other ends are returned; a child that
/// cannot run ends with status 127 (126 when the folder is missing). Throws
/// std::runtime_error when no pipe or process can be made.
Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
