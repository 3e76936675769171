// kestro_post_compile: run by the IDE after each build of a Kestro sketch.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "loader_connection.h"
#include "loader_log.h"
#include "loader_status.h"
#include "post_compile.h"
#include "tool_ends.h"
#include "version.h"

namespace {

[[noreturn]] void fail(LoaderClient& loader, const char* text, bool notice = false) {
  std::fputs(text, stderr);
  if (notice) std::fputs(loader_support_notice(), stderr);
  loader_log(loader.log, "%s", text);
  quit(loader, "quit");
}

// A status reply that never completed: the user reads it on standard
// output, where the IDE shows the tool's report, and the loader gets the log.
[[noreturn]] void status_failed(LoaderClient& loader, const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputs(loader_support_notice(), stdout);
  std::fflush(stdout);
  loader_flush_log(loader);
  std::exit(1);
}

void wait_idle_or_fail(LoaderClient& loader, LoaderStatus* status) {
  bool idle = false;
  std::string err;
  if (!loader_wait_idle(loader, status, &idle, &err)) status_failed(loader, err);
  if (idle) return;
  std::fputs("Kestro Loader is currently busy with another operation (p).  ", stderr);
  std::fputs("Please try again in a few seconds, or restart Kestro Loader.\n", stderr);
  loader_log(loader.log, "Kestro Loader is currently busy with another operation (p).  ");
  quit(loader, "quit");
}

void check_version(LoaderClient& loader) {
  if (loader_version_at_least(loader, MIN_LOADER_MAJOR, MIN_LOADER_MINOR)) return;
  const std::string version = loader_version_text(loader);
  std::fprintf(stderr, "Found Kestro Loader version %s, but the minimum ", version.c_str());
  std::fprintf(stderr, "required is %d.%02d.\n", MIN_LOADER_MAJOR, MIN_LOADER_MINOR);
  std::fputs("Please use File > Quit in Kestro Loader.  The new version\n", stderr);
  std::fputs("will open automatically on your next Verify or Upload.\n", stderr);
  loader_log(loader.log, "Found version %s, but the minimum ", version.c_str());
  loader_log(loader.log, "required is %d.%02d.\n", MIN_LOADER_MAJOR, MIN_LOADER_MINOR);
  quit(loader, "quit");
}

// The loader's protocol is one command per line: a line end or another
// control character in a path would end the command early and start another.
bool has_control_character(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool automatic_and_online(const LoaderStatus& s, bool on) {
  return on ? (s.online && s.automatic) : (!s.online && !s.automatic);
}

}  // namespace

int main(int argc, char** argv) {
  const char* agent = std::getenv("ARDUINO_USER_AGENT");
  const bool new_cli = new_cli_mode(agent);
  LoaderClient loader;
  const PostCompileOptions options = parse_options(argc, argv, &loader.log);
  if (!options.has_file || !options.has_path) usage(loader);
  if (new_cli && !options.reboot) return 0;
  for (const auto& [name, value] : {std::pair{"-path=", &options.path}, std::pair{"-file=", &options.file}}) {
    if (!has_control_character(*value)) continue;
    std::fprintf(stderr, "The %s option holds a control character; Kestro Loader cannot be given it.\n",
                 name);
    return 1;
  }

  loader_identify(loader, "post_compile");
  if (!loader_connect(loader)) start_loader(loader, options);
  check_version(loader);
  if (agent) loader_log(loader.log, "ARDUINO_USER_AGENT = \"%s\"\n", agent);

  if (!loader_send_command(
          loader, "comment: Kestrokit " KESTROKIT_VERSION_TEXT " - LINUX64 (kestro_post_compile)\n") ||
      !loader_wait_ok(loader))
    fail(loader, "Kestro Loader error responding to comment (p)\n");
  LoaderStatus status{};
  wait_idle_or_fail(loader, &status);
  if (automatic_and_online(status, true) &&
      !(loader_send_command(loader, "auto:off\n") && loader_wait_ok(loader)))
    fail(loader, "Unable to configure Kestro Loader to Auto mode!\t ", true);

  const std::string hex = options.file + ".hex";
  if (!(same_directory(options.path, status.dir) && hex == status.file)) {
    if (!(loader_send_command(loader, ("dir:" + options.path + "/\n").c_str()) && loader_wait_ok(loader)))
      fail(loader, ("Kestro Loader could not find the directory " + options.path + "\n").c_str());
    if (!(loader_send_command(loader, ("file:" + hex + "\n").c_str()) && loader_wait_ok(loader)))
      fail(loader, ("Kestro Loader could not find the file " + options.file + "\n").c_str());
    wait_idle_or_fail(loader, &status);
    if (!status.readable) fail(loader, "Kestro Loader is unable to read your compiled sketch (p) ", true);
  }
  if (automatic_and_online(status, false)) {
    loader_set_reply_timeout(loader, AUTO_ON_TIMEOUT_MS);
    if (!(loader_send_command(loader, "auto:on\n") && loader_wait_ok(loader)))
      fail(loader, "Unable to configure Kestro Loader to Auto mode!\t ", true);
  }
  loader_disconnect(loader);
  if (options.reboot) run_reboot(loader, options);
  loader_close(loader);
  return 0;
}
