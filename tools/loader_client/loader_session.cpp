#include "loader_session.h"

#include <string>
#include <vector>

#include "loader_log.h"
#include "loader_protocol.h"
#include "tool_clock.h"

namespace {

using Step = LoaderLinkStep;

void begin_batch(LoaderSession& session, LoaderLog& log) {
  session.wanted = false;
  session.batch_count = loader_log_count(log);
  if (session.batch_count == 0) return;
  session.delivering = true;
  session.batch_deadline = monotonic_ms() + LOG_BATCH_TIMEOUT_MS;
  loader_link_send(session.link, loader_log_batch(log, session.batch_count));
}

// Where the batch stands after a try to send: delivered, lost with the
// connection, or overdue.
void settle_batch(LoaderSession& session, LoaderLog& log) {
  LoaderLink& link = session.link;
  if (link.broken || (loader_link_sending(link) && monotonic_ms() >= session.batch_deadline)) {
    // The loader went away or stopped reading (its port is then given up):
    // every message stays for the next delivery.
    loader_link_close(link, !link.broken);
    session.delivering = false;
    session.wanted = true;
    return;
  }
  if (loader_link_sending(link)) return;
  loader_log_forget(log, session.batch_count);
  session.delivering = false;
}

// The link's own waits, and the batch's deadline.
void session_prepare(const LoaderSession& session, LoopWait& wait) {
  loader_link_prepare(session.link, wait);
  if (session.delivering) wait.until(session.batch_deadline);
}

}  // namespace

void loader_session_flush(LoaderSession& session) { session.wanted = true; }

void loader_session_step(LoaderSession& session, LoaderLog& log, short revents) {
  LoaderLink& link = session.link;
  switch (link.step) {
    case Step::CLOSED:
      if (!session.wanted || loader_log_count(log) == 0) break;
      loader_link_open(link, 0);
      // No loader answers now: the messages wait for the next request.
      if (link.step == Step::CLOSED) session.wanted = false;
      break;
    case Step::CONNECTING:
    case Step::GREETING:
      loader_link_ready(link, log, revents);
      if (link.step == Step::CLOSED) session.wanted = false;
      break;
    case Step::OPEN:
      if (!session.delivering) break;
      loader_link_ready(link, log, revents);
      settle_batch(session, log);
      break;
  }
  if (link.step == Step::OPEN && !session.delivering && session.wanted) {
    begin_batch(session, log);
    if (session.delivering) settle_batch(session, log);
  }
}

bool loader_session_busy(const LoaderSession& session) {
  return session.wanted || session.delivering || session.link.step == Step::CONNECTING ||
         session.link.step == Step::GREETING;
}

void loader_session_finish(LoaderSession& session, LoaderLog& log, int timeout_ms) {
  if (session.link.step != Step::OPEN) return;
  session.wanted = true;
  const long long until = monotonic_ms() + timeout_ms;
  // Only the connection there is: a batch that fails is not sent anew.
  auto done = [&session, &log] {
    return session.link.step != Step::OPEN ||
           (!session.delivering && (!session.wanted || loader_log_count(log) == 0));
  };
  const std::vector<LoopPart> parts = {LoopPart{[&session, until](LoopWait& wait) {
                                                  session_prepare(session, wait);
                                                  wait.until(until);
                                                },
                                                [&session, &log](const LoopWait& wait) {
                                                  loader_session_step(session, log,
                                                                      wait.revents(session.link.fd.get()));
                                                }}};
  if (done()) return;
  loader_session_step(session, log, 0);
  if (done()) return;
  std::string err;
  loop_run(
      parts, [&done, until] { return done() || monotonic_ms() >= until; }, &err);
}

LoopPart loader_session_part(LoaderSession& session, LoaderLog& log) {
  return LoopPart{[&session](LoopWait& wait) { session_prepare(session, wait); },
                  // Only the session changes its descriptor, and none of the
                  // parts before it in the round does: the one it waited on
                  // is the one it holds (not watched, it reads as nothing).
                  [&session, &log](const LoopWait& wait) {
                    loader_session_step(session, log, wait.revents(session.link.fd.get()));
                  }};
}
