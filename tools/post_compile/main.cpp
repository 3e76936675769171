// kestro_post_compile: run by the IDE after each build of a Kestro sketch.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "front_end.h"
#include "loader_connection.h"
#include "loader_log.h"
#include "loader_protocol.h"
#include "loader_start.h"
#include "loader_status.h"
#include "post_compile.h"
#include "version.h"

namespace {

const char* const AUTO_FAILED = "Unable to configure Kestro Loader to Auto mode!\t ";

// The loader must take the command ("Ok"). The user reads the step's own
// text whatever the reason, so the reason goes no further.
bool command_taken(LoaderClient& loader, const std::string& text, int timeout_ms = REPLY_TIMEOUT_MS) {
  std::string reason;
  return loader_send_command(loader, text, &reason) && loader_wait_ok(loader, timeout_ms, &reason);
}

bool connect_or_start(LoaderClient& loader, const PostCompileOptions& options, PostCompileFailure* failure) {
  bool connected = false;
  std::string fault;
  if (!loader_connect(loader, &connected, &fault)) print_fault(fault);
  if (connected) return true;
  std::fputs("Opening Kestro Loader...\n", stderr);
  return start_loader(loader, options, failure);
}

bool check_version(LoaderClient& loader, PostCompileFailure* failure) {
  if (loader_version_at_least(loader, MIN_LOADER_MAJOR, MIN_LOADER_MINOR)) return true;
  char required[32];
  std::snprintf(required, sizeof required, "required is %d.%02d.\n", MIN_LOADER_MAJOR, MIN_LOADER_MINOR);
  const std::string version = loader_version_text(loader);
  failure->err = "Found Kestro Loader version " + version + ", but the minimum " + required +
                 "Please use File > Quit in Kestro Loader.  The new version\n"
                 "will open automatically on your next Verify or Upload.\n";
  failure->records = {"Found version " + version + ", but the minimum ", required};
  return false;
}

// A status reply that never completed: the user reads it on standard
// output, where the IDE shows the tool's report, and the loader gets the log.
bool wait_idle(LoaderClient& loader, LoaderStatus* status, PostCompileFailure* failure) {
  bool idle = false;
  std::string err;
  if (!loader_wait_idle(loader, status, &idle, &err)) {
    failure->out = err + loader_support_notice();
    failure->last = nullptr;
    return false;
  }
  if (idle) return true;
  const std::string busy = "Kestro Loader is currently busy with another operation (p).  ";
  failure->err = busy + "Please try again in a few seconds, or restart Kestro Loader.\n";
  failure->records = {busy};
  return false;
}

bool automatic_and_online(const LoaderStatus& s, bool on) {
  return on ? (s.online && s.automatic) : (!s.online && !s.automatic);
}

// The loader is pointed at the sketch's .hex unless it holds it already,
// with Auto mode off meanwhile.
bool hand_over(LoaderClient& loader, const PostCompileOptions& options, PostCompileFailure* failure) {
  if (!command_taken(loader,
                     "comment: Kestrokit " KESTROKIT_VERSION_TEXT " - LINUX64 (kestro_post_compile)\n")) {
    *failure = failure_text("Kestro Loader error responding to comment (p)\n");
    return false;
  }
  LoaderStatus status{};
  if (!wait_idle(loader, &status, failure)) return false;
  if (automatic_and_online(status, true) && !command_taken(loader, "auto:off\n")) {
    *failure = failure_text(AUTO_FAILED, true);
    return false;
  }
  const std::string hex = options.file + ".hex";
  if (!(same_directory(options.path, status.dir) && hex == status.file)) {
    if (!command_taken(loader, loader_command("dir:", options.path + "/"))) {
      *failure = failure_text("Kestro Loader could not find the directory " + options.path + "\n");
      return false;
    }
    if (!command_taken(loader, loader_command("file:", hex))) {
      *failure = failure_text("Kestro Loader could not find the file " + options.file + "\n");
      return false;
    }
    if (!wait_idle(loader, &status, failure)) return false;
    if (!status.readable) {
      *failure = failure_text("Kestro Loader is unable to read your compiled sketch (p) ", true);
      return false;
    }
  }
  if (automatic_and_online(status, false) && !command_taken(loader, "auto:on\n", AUTO_ON_TIMEOUT_MS)) {
    *failure = failure_text(AUTO_FAILED, true);
    return false;
  }
  return true;
}

// The loader's protocol is one command per line: a line end or another
// control character in a path would end the command early and start another.
bool has_control_character(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The option that holds a control character, or nullptr.
const char* option_with_control_character(const PostCompileOptions& options) {
  for (const auto& [name, value] : {std::pair{"-path=", &options.path}, std::pair{"-file=", &options.file}})
    if (has_control_character(*value)) return name;
  return nullptr;
}

bool run(LoaderClient& loader, const PostCompileOptions& options, const char* agent,
         PostCompileFailure* failure) {
  loader_identify(loader, "post_compile");
  if (!connect_or_start(loader, options, failure) || !check_version(loader, failure)) return false;
  if (agent) loader_log(loader.log, "ARDUINO_USER_AGENT = \"%s\"\n", agent);
  if (!hand_over(loader, options, failure)) return false;
  std::string fault;
  if (!loader_disconnect(loader, &fault)) print_fault(fault);
  if (options.reboot && !run_reboot(loader, options, failure)) return false;
  if (!loader_close(loader, &fault)) print_fault(fault);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* agent = std::getenv("ARDUINO_USER_AGENT");
  LoaderClient loader;
  const PostCompileOptions options = parse_options(argc, argv, &loader.log);
  if (!options.has_file || !options.has_path) post_compile_fail(loader, usage_failure());
  if (new_cli_mode(agent) && !options.reboot) return 0;
  if (const char* name = option_with_control_character(options)) {
    std::fprintf(stderr, "The %s option holds a control character; Kestro Loader cannot be given it.\n",
                 name);
    return 1;
  }
  PostCompileFailure failure;
  if (!run(loader, options, agent, &failure)) post_compile_fail(loader, failure);
  return 0;
}
