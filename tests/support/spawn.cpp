/*
 * Forks and executes one program with its standard streams on pipes, on a file, or shared with the
 * caller. Descriptors are opened close-on-exec and only their dup2 copies on 0, 1 and 2 are meant
 * for the new program. The caller receives the parent's pipe ends and the pid, which it has to
 * reap itself.
 */
#include "spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "unique_fd.h"

namespace {

// Close-on-exec matters here: a child that kept the write end of its own input pipe would never
// see end of file on it.
bool make_pipe(unique_fd (&ends)[2]) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  ends[0].reset(fds[0]);
  ends[1].reset(fds[1]);
  return true;
}

}  // namespace

Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const bool pipes = options.output_file.empty() && !options.inherit_streams;
  // The parent's copies of the child's ends, and whatever a failure leaves,
  // are closed when spawn returns or throws.
  unique_fd in[2], out[2], err[2];
  if (pipes && (!make_pipe(in) || !make_pipe(out) || (!options.quiet_err && !make_pipe(err))))
    throw std::runtime_error("pipe failed");
  // Everything the child needs is made before the fork: it only calls
  // async-signal-safe functions between fork and exec.
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call, and execv needs the null
  // pointer at the end.
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const unique_fd null_fd(
      options.quiet_err || !options.output_file.empty() ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1);
  const unique_fd file_fd(options.output_file.empty() ? -1
                                                      : open(options.output_file.c_str(),
                                                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  Spawned s;
  s.pid = fork();
  if (s.pid < 0) throw std::runtime_error("fork failed");
  if (s.pid == 0) {
    if (pipes) {
      dup2(in[0].get(), 0);
      dup2(out[1].get(), 1);
      dup2(options.quiet_err ? null_fd.get() : err[1].get(), 2);
    } else if (!options.output_file.empty()) {
      if (!file_fd) _exit(126);
      dup2(null_fd.get(), 0);
      dup2(file_fd.get(), 1);
      dup2(file_fd.get(), 2);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const std::string& kv : options.env) putenv(const_cast<char*>(kv.c_str()));
    execv(args[0], args.data());
    // _exit skips the exit handlers and the stdio buffers that fork copied from the parent; exit
    // could write buffered text twice.
    _exit(127);
  }
  s.in = std::move(in[1]);
  s.out = std::move(out[0]);
  s.err = std::move(err[0]);
  return s;
}
