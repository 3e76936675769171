#include "loader_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loader_log.h"
#include "unique_fd.h"

namespace {

// The loader outlives this tool: a double fork hands it to init, which
// reaps it. Its standard streams are /dev/null, so that its first files
// never become descriptors 0 to 2. A pipe that closes on exec tells the
// parent whether the exec worked; a failed child ends at once, without
// this process's log or exit path. Returns the first child's id (-1 when
// none could be made); `exec_failed` says whether the loader did not start.
pid_t spawn_loader(const std::string& path, bool* exec_failed) {
  *exec_failed = false;
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
  unique_fd report_read(report[0]), report_write(report[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (null_fd > 2) close(null_fd);
    }
    if (fork() != 0) _exit(0);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    const int error = errno;
    if (report_write) (void)!write(report_write.get(), &error, sizeof error);
    _exit(127);
  }
  // Only the children write: the read sees its end once they are gone.
  report_write.reset();
  if (pid > 0) {
    waitpid(pid, nullptr, 0);
    int error = 0;
    *exec_failed =
        report_read && read(report_read.get(), &error, sizeof error) == static_cast<ssize_t>(sizeof error);
  }
  return pid;
}

}  // namespace

bool start_loader(LoaderClient& loader, const PostCompileOptions& options, PostCompileFailure* failure) {
  if (!options.has_tools || options.tools.empty()) {
    *failure = tools_unknown(false);
    return false;
  }
  const std::string path = program_path(options.tools, "kestro");
  std::fflush(nullptr);
  bool exec_failed = false;
  const pid_t pid = spawn_loader(path, &exec_failed);
  if (pid < 0) {
    const std::string first = "Could not start Kestro Loader application! (r=-1)\n";
    const std::string second = "  attempted: " + path + "\n";
    failure->err = first + second;
    failure->records = {first, second};
    return false;
  }
  // As before, the user learns it from the attempts to connect that
  // follow; the log gets the reason.
  if (exec_failed) {
    loader_log(loader.log, "Could not start Kestro Loader application! (r=%d)\n", 1);
    loader_log(loader.log, "  attempted: %s\n", path.c_str());
  }
  for (int attempt = 0; attempt < LOADER_START_ATTEMPTS; ++attempt) {
    bool connected = false;
    std::string fault;
    if (!loader_connect(loader, &connected, &fault)) print_fault(fault);
    if (connected) return true;
    usleep(LOADER_START_PAUSE_US);
  }
  failure->err = "Unable find Kestro Loader.  (p)  Is the Kestro Loader application running?\n";
  failure->records = {"Unable find Kestro Loader.  (p)  "};
  return false;
}

bool run_reboot(LoaderClient& loader, const PostCompileOptions& options, PostCompileFailure* failure) {
  if (!options.has_tools || options.tools.empty()) {
    *failure = tools_unknown(true);
    return false;
  }
  const std::string path = program_path(options.tools, "kestro_reboot");
  loader_log(loader.log, "Running kestro_reboot: %s", path.c_str());
  std::vector<std::string> args{path};
  if (loader_is_verbose(loader.log)) args.push_back("-v");
  if (options.has_board) args.push_back("-board=" + options.board);
  if (options.has_port) args.push_back("-port=" + options.port);
  if (options.has_portlabel) args.push_back("-portlabel=" + options.portlabel);
  if (options.has_portprotocol) args.push_back("-portprotocol=" + options.portprotocol);
  std::string fault;
  if (!loader_close(loader, &fault)) print_fault(fault);
  setsid();
  close(0);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(path.c_str(), argv.data());
  *failure = failure_text("Could not run kestro_reboot utility (r=0)\n");
  return false;
}
