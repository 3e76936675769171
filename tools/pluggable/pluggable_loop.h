// The loop of both IDE 2.x tools: the client's commands, the USB monitor,
// the tool's own part, and the loader session, in that order each round.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "client_command.h"
#include "loader_connection.h"
#include "tool_loop.h"
#include "usb_tree.h"

/// Answers the client until it says QUIT, closes standard input or goes
/// away. Each round hands the client's lines to `command` (false ends the
/// loop), then runs `tree`'s monitor, `own` (the tool's relay or timers)
/// and `loader`'s session, none of which runs once the client has ended.
/// `finished`, where given, ends the loop too once it is true after a
/// round: a tool that answers QUIT later than its command says so there.
/// False, with `fatal` set, when the tool is to end on a failure: what
/// `command` set, or "error in poll\n" when the wait itself failed.
bool pluggable_serve(LoaderClient& loader, UsbTree& tree, const ClientOutput& client,
                     const std::function<bool(std::string_view line)>& command, LoopPart own,
                     std::string* fatal, const std::function<bool()>& finished = {});
