/*
 * Shows the failure on standard error first, then logs it and tries a last delivery before
 * exiting.
 */
#include "tool_exit.h"

#include <cstdio>
#include <cstdlib>

#include "loader_session.h"

void tool_fail(LoaderClient& loader, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  loader_log_text(loader.log, text.data(), text.size());
  loader_session_finish(loader.session, loader.log, FATAL_FINISH_MS);
  std::exit(1);
}
