/*
 * Runs an X server and programs on it for the window tests, and drives them through xdotool and
 * the screenshot program. An XServer has to be constructed first: it sets DISPLAY in this process,
 * and the children started later inherit it. Windows are passed around as the id text that xdotool
 * prints. The settling functions compare whole image files byte for byte to tell when drawing has
 * come to rest.
 */
#include "x_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "run_program.h"
#include "spawn.h"
#include "unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

void pause_s(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

XServer::XServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  unique_fd display_reader(fds[0]), display_writer(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    // The copy on 3 does not carry the close-on-exec flag, so it survives into Xvfb; the number
    // must match the -displayfd argument below.
    dup2(display_writer.get(), 3);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // -noreset: a reset after the last client leaves refuses the next one
    // for a moment, and tests start one program after another.
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ours closed, the pipe ends when Xvfb writes its number or dies.
  display_writer.reset();
  std::string number;
  char c;
  while (read(display_reader.get(), &c, 1) == 1 && c != '\n') number += c;
  display_reader.reset();
  // Xvfb picks a free display and writes, say, "99" and a newline, which becomes ":99". With no
  // number, DISPLAY stays as it was, while pid_ still lets the destructor reap the child.
  if (number.empty()) return;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
  if (pid_ > 0) {
    // SIGTERM, unlike SIGKILL, lets the server remove its lock file and socket.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, const std::string& output_file) {
  SpawnOptions options;
  options.env = env;
  options.output_file = output_file;
  pid_ = spawn(argv, options).pid;
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Polls without blocking, so that the time limit holds. The result is -1 for a death by signal,
// for a time-out and when the child was already reaped; after a time-out it keeps running until
// the destructor.
int BackgroundProgram::wait_exit(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the pid may be given to another process, which the destructor must not kill.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (Clock::now() > deadline) return -1;
    pause_s(0.02);
  }
  return -1;
}

// xdotool treats the name as a regular expression: the anchors demand the whole title, and special
// characters in `title` act as a pattern. The first of several matches wins, and 0 seconds still
// makes one search.
std::string find_window(const std::string& title, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  do {
    RunResult r = run_program({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"});
    if (r.exit_code == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    pause_s(0.05);
  } while (Clock::now() < deadline);
  return "";
}

std::vector<std::string> visible_windows() {
  const RunResult r = run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", ""});
  std::vector<std::string> ids;
  // Takes one id per newline: "12\n34\n" gives "12" and "34", and empty output gives no ids.
  for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    ids.push_back(r.out.substr(at, nl - at));
  return ids;
}

void click(const std::string& window, int x, int y, int clicks) {
  run_program({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
               "click", "--repeat", std::to_string(clicks), "--delay", "60", "1"});
}

// Without a path the picture goes to a scratch folder, whose bytes are read before the folder is
// removed on return. A picture that cannot be read comes back as an empty string.
std::string screenshot(const std::string& window, const std::string& path) {
  ScratchDir scratch;
  const std::string file = path.empty() ? scratch / "shot.png" : path;
  run_program({bin_path("kestro_test_screenshot"), window, file});
  return read_file(file);
}

std::string settled(const std::string& window, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  std::string last = screenshot(window);
  // Two matches in a row are needed, so three equal pictures; any difference starts the count
  // again. At the deadline the latest picture is returned, settled or not.
  for (int same = 0; same < 2 && Clock::now() < deadline;) {
    pause_s(0.1);
    std::string now = screenshot(window);
    same = now == last ? same + 1 : 0;
    last = std::move(now);
  }
  return last;
}

// Waits for a reaction that may be slow to start, which settled would take for rest. If `before`
// is A and the pictures run A, A, B, C, C, the second C is returned: it differs from A and equals
// its predecessor.
std::string settled_change(const std::string& window, const std::string& before, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  std::string last = screenshot(window);
  while (Clock::now() < deadline) {
    pause_s(0.1);
    std::string now = screenshot(window);
    if (now != before && now == last) return now;
    last = std::move(now);
  }
  return last;
}
