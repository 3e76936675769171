#include "spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const bool pipes = options.output_file.empty() && !options.inherit_streams;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipes &&
      (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || (!options.quiet_err && pipe2(err, O_CLOEXEC))))
    throw std::runtime_error("pipe failed");
  // Everything the child needs is made before the fork: it only calls
  // async-signal-safe functions between fork and exec.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int null_fd =
      options.quiet_err || !options.output_file.empty() ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
  const int file_fd = options.output_file.empty()
                          ? -1
                          : open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Spawned s;
  s.pid = fork();
  if (s.pid < 0) throw std::runtime_error("fork failed");
  if (s.pid == 0) {
    if (pipes) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(options.quiet_err ? null_fd : err[1], 2);
    } else if (!options.output_file.empty()) {
      if (file_fd < 0) _exit(126);
      dup2(null_fd, 0);
      dup2(file_fd, 1);
      dup2(file_fd, 2);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const std::string& kv : options.env) putenv(const_cast<char*>(kv.c_str()));
    execv(args[0], args.data());
    _exit(127);
  }
  for (int fd : {in[0], out[1], err[1], null_fd, file_fd})
    if (fd >= 0) close(fd);
  s.in = in[1];
  s.out = out[0];
  s.err = err[0];
  return s;
}
