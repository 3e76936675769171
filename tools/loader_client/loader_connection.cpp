/*
 * Turns the session's event-driven link into calls that block until a result or a deadline.
 * Connecting, sending and reading each start work on the link, run the loop through one shared
 * wait, then read the link's state to learn how it ended. Log messages gather in the client's log
 * and leave it only after a whole batch went out, so a failed batch stays for the next flush. A
 * command needs an open connection, and its reply is read by a separate call before the next
 * command, which discards whatever is still unread.
 */
#include "loader_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "loader_link.h"
#include "loader_log.h"
#include "loader_protocol.h"
#include "tool_clock.h"
#include "tool_loop.h"

namespace {

using Step = LoaderLinkStep;

constexpr int DISCONNECT_PAUSE_US = 10000;
constexpr const char* NO_SOCKET = "Unable to create localhost IPC socket\n";

// Runs the loop on the link alone until `done()` or `deadline_ms`. False,
// with `err`, only when the wait itself failed.
bool wait_on_link(LoaderClient& loader, long long deadline_ms, const std::function<bool()>& done,
                  std::string* err) {
  // Asking first lets a line already in the receive buffer be delivered even with a time-out of 0.
  if (done()) return true;
  LoaderLink& link = loader.session.link;
  const std::vector<LoopPart> parts = {LoopPart{[&link, deadline_ms](LoopWait& wait) {
                                                  loader_link_prepare(link, wait);
                                                  // Wakes the loop at the deadline even if the socket
                                                  // stays silent, so that the end condition is looked
                                                  // at again.
                                                  wait.until(deadline_ms);
                                                },
                                                [&link, &loader](const LoopWait& wait) {
                                                  loader_link_ready(link, loader.log,
                                                                    wait.revents(link.fd.get()));
                                                }}};
  // Reaching the deadline also returns true, so callers must look at the link to tell success from
  // a time-out.
  return loop_run(
      parts, [&done, deadline_ms] { return done() || monotonic_ms() >= deadline_ms; }, err);
}

// Sends `bytes` within `deadline_ms`. `stalled` tells a peer that stopped
// reading from one that went away.
bool send_until(LoaderClient& loader, const std::string& bytes, long long deadline_ms, bool* stalled,
                std::string* err) {
  LoaderLink& link = loader.session.link;
  *stalled = false;
  if (link.step != Step::OPEN) {
    *err = "Not connected to Kestro Loader";
    return false;
  }
  loader_link_send(link, bytes);
  if (!wait_on_link(
          loader, deadline_ms, [&link] { return !loader_link_sending(link); }, err))
    return false;
  // Tested before the unsent bytes: a peer that went away may leave some too, and must not count
  // as stalled.
  if (link.broken) {
    *err = "Kestro Loader closed the connection";
    return false;
  }
  if (loader_link_sending(link)) {
    *stalled = true;
    *err = "Kestro Loader stopped reading";
    return false;
  }
  return true;
}

}  // namespace

void loader_identify(LoaderClient& loader, const char* tool) {
  static const struct {
    const char* name;
    int code;
  } codes[] = {{"post_compile", 1}, {"reboot", 2}, {"upload", 3}, {"ports", 4}, {"serialmon", 5}};
  // The code for a name not in the table: "discovery" matches no entry, keeps 6 and so runs as a
  // background client.
  int code = 6;
  for (const auto& c : codes)
    if (std::strcmp(tool, c.name) == 0) code = c.code;
  loader_set_tool_code(loader.log, code);
  loader_set_background(loader, code != 1);
  loader_log(loader.log, "Begin, version=%s%s\n", KESTRO_PACKAGE_VERSION, "");
}

void loader_set_background(LoaderClient& loader, bool on) { loader.session.link.background = on; }

bool loader_connect(LoaderClient& loader, bool* connected, std::string* err) {
  LoaderLink& link = loader.session.link;
  *connected = link.step == Step::OPEN;
  if (*connected) return true;
  loader_link_open(link, 0);
  // Each port has its own greeting deadline: the link moves on by itself.
  const long long deadline =
      monotonic_ms() + static_cast<long long>(LOADER_PORT_COUNT + 1) * GREETING_TIMEOUT_MS;
  // The link ends in OPEN or CLOSED by itself. The deadline allows one greeting time-out more than
  // there are ports, so it only cuts off a link that does neither.
  const bool waited = wait_on_link(
      loader, deadline, [&link] { return link.step == Step::OPEN || link.step == Step::CLOSED; }, err);
  // Ends an attempt still under way when the wait stopped, so the next connect starts from a
  // closed link.
  if (link.step != Step::OPEN) loader_link_close(link);
  if (!waited) return false;
  if (link.no_socket) {
    loader_log(loader.log, "%s", NO_SOCKET);
    *err = NO_SOCKET;
    return false;
  }
  *connected = link.step == Step::OPEN;
  // Finding no loader is a normal outcome: the result is true and `connected` is false.
  return true;
}

bool loader_flush_log(LoaderClient& loader, std::string* err) {
  if (loader_log_count(loader.log) == 0) return true;
  bool connected = false;
  if (!loader_connect(loader, &connected, err)) return false;
  if (!connected) return true;
  // A loader that accepted but stopped reading must not freeze the tool
  // once the socket buffers fill: the batch has a deadline.
  const long long deadline = monotonic_ms() + LOG_BATCH_TIMEOUT_MS;
  // The batch and the later forget use this one count, so a message logged during the send is not
  // counted as delivered.
  int count = loader_log_count(loader.log);
  bool stalled = false;
  std::string why;
  // The reason stays in `why` and `err` is left alone, because an undelivered batch is no failure
  // to the caller.
  if (!send_until(loader, loader_log_batch(loader.log, count), deadline, &stalled, &why)) {
    // The loader has gone: keep every message for the next flush, which
    // connects anew and sends them all again.
    loader_drop_connection(loader, stalled);
    return true;
  }
  loader_log_forget(loader.log, count);
  return true;
}

bool loader_read_line(LoaderClient& loader, char* line, std::size_t capacity, int timeout_ms,
                      std::string* err) {
  LoaderLink& link = loader.session.link;
  if (link.step != Step::OPEN) {
    *err = "Not connected to Kestro Loader";
    return false;
  }
  bool got = false;
  auto take = [&] {
    // The line is taken before the close is looked at, so lines that arrived ahead of the peer's
    // close are still delivered.
    got = loader_link_take_line(link, loader.log, line, capacity);
    return got || link.peer_closed;
  };
  link.reading = true;
  const bool waited = wait_on_link(loader, monotonic_ms() + timeout_ms, take, err);
  link.reading = false;
  // When the wait itself failed, `err` already holds its reason and must not be overwritten with a
  // time-out text.
  if (got || !waited) return got;
  *err = link.peer_closed ? "Kestro Loader closed the connection" : "No reply from Kestro Loader in time";
  return false;
}

void loader_drain(LoaderClient& loader) { loader_link_drain(loader.session.link); }

bool loader_send_text(LoaderClient& loader, const std::string& text, std::string* err) {
  // A stall is only reported as a failed send here; the connection stays as it is, unlike after a
  // stalled log batch.
  bool stalled = false;
  return send_until(loader, text, monotonic_ms() + REPLY_TIMEOUT_MS, &stalled, err);
}

bool loader_send_command(LoaderClient& loader, const std::string& text, std::string* err) {
  LoaderLink& link = loader.session.link;
  // Checked before the command is noted, so a command that cannot be sent adds nothing to the log.
  if (link.step != Step::OPEN) {
    *err = "Not connected to Kestro Loader";
    return false;
  }
  loader_verbose(loader.log, "Sending command: %s", text.c_str());
  loader_drain(loader);
  if (loader_send_text(loader, text, err)) return true;
  const int sent = link.broken ? -1 : static_cast<int>(link.sent);
  loader_verbose(loader.log, "  error sending, len=%d, r=%d\n", static_cast<int>(text.size()), sent);
  return false;
}

bool loader_wait_ok(LoaderClient& loader, int timeout_ms, std::string* err) {
  char line[1024];
  if (!loader_read_line(loader, line, sizeof line, timeout_ms, err)) return false;
  // The line comes without its line end, so "Ok\r\n" matches; a reply of "Error" ends up quoted in
  // `err`.
  if (std::strcmp(line, LOADER_OK) == 0) return true;
  *err = std::string("Kestro Loader replied \"") + line + "\"";
  return false;
}

bool loader_connected(const LoaderClient& loader) { return loader.session.link.step == Step::OPEN; }

bool loader_version_at_least(const LoaderClient& loader, int major, int minor) {
  // The minor number counts as a whole number, not a decimal: version 1.5 has minor 5, so it does
  // not reach 1.42, and its text is "1.05".
  return loader_version_reaches(loader.session.link.version, major, minor);
}

std::string loader_version_text(const LoaderClient& loader) {
  return loader_version_string(loader.session.link.version);
}

bool loader_disconnect(LoaderClient& loader, std::string* err) {
  LoaderLink& link = loader.session.link;
  if (link.step != Step::OPEN) return true;
  loader_log(loader.log, "Disconnect");
  bool ok = loader_flush_log(loader, err);
  usleep(DISCONNECT_PAUSE_US);
  // The flush may have dropped the connection already, so the step is looked at again.
  if (link.step == Step::OPEN) {
    // Closing a TCP socket with unread input can reset the connection and cost the peer data it
    // has not read yet, so the input is emptied first.
    loader_link_drain(link);
    shutdown(link.fd.get(), SHUT_RDWR);
    loader_link_close(link);
  }
  std::string later;
  // With an empty log this returns at once; otherwise it connects anew for what is left. Its error
  // is reported only if the first flush had none, so the earliest reason is kept.
  if (!loader_flush_log(loader, &later) && ok) {
    *err = later;
    ok = false;
  }
  return ok;
}

bool loader_close(LoaderClient& loader, std::string* err) {
  // With messages waiting and no connection, this opens one just to deliver them. The link is
  // closed whatever the result, and undelivered messages stay in the log.
  const bool ok = loader_flush_log(loader, err);
  loader_link_close(loader.session.link);
  return ok;
}

void loader_drop_connection(LoaderClient& loader, bool stalled) {
  loader_link_close(loader.session.link, stalled);
}
