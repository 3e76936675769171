// The programs kestro_post_compile starts: the loader when none answers,
// and the reboot tool it becomes at the end of a run with -reboot.
#pragma once

#include "front_end.h"
#include "loader_connection.h"
#include "post_compile.h"

/// Starts <tools>/kestro in a session of its own and connects to it. False,
/// with `failure`, when there is no -tools=, no process can be made, or no
/// loader answers within LOADER_START_ATTEMPTS tries.
bool start_loader(LoaderClient& loader, const PostCompileOptions& options, PostCompileFailure* failure);

/// Delivers the log, closes the connection and becomes
/// <tools>/kestro_reboot with the board and port options. Returns only when
/// it could not, with `failure`.
bool run_reboot(LoaderClient& loader, const PostCompileOptions& options, PostCompileFailure* failure);
