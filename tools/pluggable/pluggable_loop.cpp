/*
 * Builds the round from its parts, with the client's commands first: a QUIT sets `ended` before
 * the other parts get their turn, and they are then skipped.
 */
#include "pluggable_loop.h"

#include <utility>
#include <vector>

#include "loader_session.h"

bool pluggable_serve(LoaderClient& loader, UsbTree& tree, const ClientOutput& client,
                     const std::function<bool(std::string_view line)>& command, LoopPart own,
                     std::string* fatal, const std::function<bool()>& finished) {
  CommandReader reader;
  bool ended = false;
  const std::vector<LoopPart> parts = {
      client_commands_part(reader, command, ended),
      loop_part_unless(ended, usb_monitor_part(tree, loader)),
      loop_part_unless(ended, std::move(own)),
      loop_part_unless(ended, loader_session_part(loader.session, loader.log)),
  };
  std::string err;
  if (!loop_run(
          parts, [&] { return ended || client_gone(client) || (finished && finished()); }, &err))
    *fatal = "error in poll\n";
  // `fatal` must be empty on entry: any text in it, also from `command`, makes the result false.
  return fatal->empty();
}
