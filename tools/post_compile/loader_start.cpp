#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_connection.h"
#include "loader_log.h"
#include "tool_ends.h"

namespace {

[[noreturn]] void tools_unknown(LoaderClient& loader, bool logged) {
  std::fputs("Tools directory is unknown!\n\n", stderr);
  std::fputs(loader_support_notice(), stderr);
  if (logged) loader_log(loader.log, "Tools directory is unknown!\n\n");
  usage(loader);
}

}  // namespace

void start_loader(LoaderClient& loader, const PostCompileOptions& options) {
  std::fputs("Opening Kestro Loader...\n", stderr);
  if (!options.has_tools || options.tools.empty()) tools_unknown(loader, false);
  const std::string path = program_path(options.tools, "kestro");
  std::fflush(nullptr);
  // The loader outlives this tool: a double fork hands it to init, which
  // reaps it. Its standard streams are /dev/null, so that its first files
  // never become descriptors 0 to 2. A pipe that closes on exec tells the
  // parent whether the exec worked; a failed child ends at once, without
  // this process's log or exit path.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
  pid_t pid = fork();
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
    if (report[1] >= 0) (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  if (report[1] >= 0) close(report[1]);
  if (pid > 0) {
    waitpid(pid, nullptr, 0);
    int error = 0;
    const bool failed =
        report[0] >= 0 && read(report[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
    if (report[0] >= 0) close(report[0]);
    // As before, the user learns it from the attempts to connect that
    // follow; the log gets the reason.
    if (failed) {
      loader_log(loader.log, "Could not start Kestro Loader application! (r=%d)\n", 1);
      loader_log(loader.log, "  attempted: %s\n", path.c_str());
    }
  }
  if (pid < 0) {
    std::fprintf(stderr, "Could not start Kestro Loader application! (r=%d)\n", -1);
    std::fprintf(stderr, "  attempted: %s\n", path.c_str());
    loader_log(loader.log, "Could not start Kestro Loader application! (r=%d)\n", -1);
    loader_log(loader.log, "  attempted: %s\n", path.c_str());
    quit(loader, "quit");
  }
  for (int attempt = 0; attempt < LOADER_START_ATTEMPTS; ++attempt) {
    if (loader_connect(loader)) return;
    usleep(LOADER_START_PAUSE_US);
  }
  loader_log(loader.log, "Unable find Kestro Loader.  (p)  ");
  std::fputs("Unable find Kestro Loader.  (p)  Is the Kestro Loader application running?\n", stderr);
  quit(loader, "quit");
}

void run_reboot(LoaderClient& loader, const PostCompileOptions& options) {
  if (!options.has_tools || options.tools.empty()) tools_unknown(loader, true);
  const std::string path = program_path(options.tools, "kestro_reboot");
  loader_log(loader.log, "Running kestro_reboot: %s", path.c_str());
  std::vector<std::string> args{path};
  if (loader_is_verbose(loader.log)) args.push_back("-v");
  if (options.has_board) args.push_back("-board=" + options.board);
  if (options.has_port) args.push_back("-port=" + options.port);
  if (options.has_portlabel) args.push_back("-portlabel=" + options.portlabel);
  if (options.has_portprotocol) args.push_back("-portprotocol=" + options.portprotocol);
  loader_close(loader);
  setsid();
  close(0);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(path.c_str(), argv.data());
  std::fprintf(stderr, "Could not run kestro_reboot utility (r=%d)\n", 0);
  loader_log(loader.log, "Could not run kestro_reboot utility (r=%d)\n", 0);
  quit(loader, "quit");
}

void usage(LoaderClient& loader) {
  std::fputs(
      "\n"
      "kestro_post_compile - inform the Kestro Loader of freshly compiled code\n"
      "\n"
      "Usage:\n"
      "   kestro_post_compile [-v] -file=<file> -path=<path> [-tools=<toolspath>]\n"
      "                       [-board=<board>] [-port=<port>] [-portlabel=<name>]\n"
      "                       [-reboot]\n"
      "\n"
      "      -file=<file>        Code to program (without .hex) to your Kestro board\n"
      "      -path=<path>        Directory where <file.hex> is located\n"
      "      -tools=<toolspath>  Directory where Kestro Loader is located\n"
      "      -board=<board>      Board expected to be found\n"
      "      -port=<port>        USB location (from kestro_ports)\n"
      "      -portlabel=<name>   User visiable name for port\n"
      "      -reboot             Send request to go into bootloader mode\n"
      "      -v                  Show verbose info\n"
      "\n",
      stdout);
  std::fflush(stdout);
  quit(loader, "usage\n");
}

void quit(LoaderClient& loader, const char* text) {
  const std::size_t n = std::strlen(text);
  std::fwrite(text, 1, n, stderr);
  std::fflush(stderr);
  loader_log_text(loader.log, text, n);
  loader_close(loader);
  std::exit(1);
}
