// How a loop tool ends on a failure. Only a program's main calls this: the
// libraries return their failures, and the program that owns the exit
// prints them and ends.
#pragma once

#include <string>

#include "loader_connection.h"

/// Writes `text` to standard error and to the log, gives a loader already
/// connected FATAL_FINISH_MS to take the log, and ends the process with
/// status 1.
[[noreturn]] void tool_fail(LoaderClient& loader, const std::string& text);
