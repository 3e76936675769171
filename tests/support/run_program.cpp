/*
 * Runs child programs to their end for the tests and supplies the folders, files and paths they
 * work with. run_program starts the child through spawn, then a single poll loop feeds its input
 * and drains both output streams, and only afterwards is the child reaped. The loop and wait_until
 * both measure time against a deadline taken from seconds_now. A ScratchDir owns its folder from
 * construction to destruction, so paths built from it hold only while the object lives.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "deadline.h"
#include "spawn.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  SpawnOptions spawn_options;
  spawn_options.cwd = options.cwd;
  spawn_options.env = options.env;
  Spawned child = spawn(argv, spawn_options);
  const pid_t pid = child.pid;
  unique_fd fds[3] = {std::move(child.in), std::move(child.out), std::move(child.err)};
  // A blocking write of a large input could stall here while the child stalls on its own full
  // output pipe, and neither would move again.
  fcntl(fds[0].get(), F_SETFL, O_NONBLOCK);
  // With nothing to feed, the child gets its end of file at once instead of waiting for input.
  if (options.input.empty()) fds[0].reset();

  RunResult r;
  size_t written = 0;
  const double deadline = seconds_now() + options.timeout_seconds;
  // The loop ends when both output streams have closed, not when the child exits, so output still
  // in the pipes is not lost. Input that is left over does not keep it running.
  while (fds[1] || fds[2]) {
    pollfd p[3];
    int n = 0;
    for (int i = 0; i < 3; ++i)
      if (fds[i]) p[n++] = {fds[i].get(), static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
    const double left = deadline - seconds_now();
    if (left <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // The added millisecond rounds up: with 0.0004 s left the cast gives 0, and poll would return
    // at once and spin until the deadline.
    int ready = poll(p, n, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      // Closed streams are left out of p, so the position in it says nothing: once the input is
      // done, p[0] may be standard output. The descriptor tells which stream it is.
      int i = p[k].fd == fds[0].get() ? 0 : p[k].fd == fds[1].get() ? 1 : 2;
      if (i == 0) {
        ssize_t w = write(fds[0].get(), options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A lasting error gives up the rest of the input by counting it as written; the next line
        // then closes the pipe and the loop goes on collecting output.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
        if (written == options.input.size()) fds[0].reset();
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[i].get(), buf, sizeof buf);
      if (got > 0)
        (i == 1 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        fds[i].reset();
    }
  }
  // Close before waiting: a child that still reads its input then sees end of file and can finish,
  // where waitpid would otherwise wait for it forever.
  for (unique_fd& fd : fds) fd.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

std::string bin_path(const std::string& name) { return std::string(KESTROKIT_BIN_DIR) + "/" + name; }

std::string source_path(const std::string& relative) {
  return std::string(KESTROKIT_SOURCE_DIR) + "/" + relative;
}

std::string build_path(const std::string& relative) {
  return std::string(KESTROKIT_BUILD_DIR) + "/" + relative;
}

ScratchDir::ScratchDir() {
  std::string templ = std::string(KESTROKIT_SCRATCH_ROOT) + "/t.XXXXXX";
  fs::create_directories(KESTROKIT_SCRATCH_ROOT);
  // mkdtemp replaces the X's in place, so templ holds the real folder name afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed in " + templ);
  path_ = templ;
}

namespace {

// Tests may leave read-only folders behind; open each one up before it is
// entered, so that the removal can reach everything.
void make_removable(const fs::path& dir) {
  // Errors are collected here and dropped, because this runs from a destructor, which must not
  // throw.
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec)) make_removable(e.path());
}

}  // namespace

ScratchDir::~ScratchDir() {
  make_removable(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string path_of_length(const std::string& base, std::size_t length) {
  if (length < base.size() + 2)
    throw std::invalid_argument("no room for a folder name after the " + std::to_string(base.size()) +
                                " characters of " + base);
  std::string path = base;
  // With a base of 10 characters and a length of 212, left is 201, so the name gets 199 and the
  // path 210; the next round has left = 1 and ends at 212. A first name of 200 would leave room
  // for a "/" only.
  while (path.size() < length) {
    const std::size_t left = length - path.size() - 1;  // for this name, after its "/"
    // A name short of the end leaves at least two characters, "/" and one
    // more, for the next.
    const std::size_t name = left <= 200 ? left : std::min<std::size_t>(200, left - 2);
    path += "/" + std::string(name, 'd');
  }
  return path;
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> kestrokit_command(const std::string& lookup, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  // The wrapper program comes first, then the errno name, then the real command. Any lookup other
  // than "openat2" and "walk-eperm" gets ENOSYS, a misspelt one included.
  if (lookup != "openat2") {
    argv.push_back(bin_path("kestro_test_no_openat2"));
    argv.emplace_back(lookup == "walk-eperm" ? "EPERM" : "ENOSYS");
  }
  argv.push_back(bin_path("kestrokit"));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool wait_until(const std::function<bool()>& condition, double seconds) {
  const double deadline = seconds_now() + seconds;
  for (;;) {
    // Asked before the clock is looked at, so the condition is tried at least once even with 0
    // seconds, and once more after the last sleep.
    if (condition()) return true;
    if (seconds_now() >= deadline) return false;
    usleep(50000);
  }
}
