// The ways kestro_post_compile ends other than by finishing its run: the
// usage text, starting the loader, becoming the reboot tool. Part of the
// program itself, not of its library: only the program ends itself.
#pragma once

#include "loader_connection.h"
#include "post_compile.h"

/// Ends the tool on a failure: writes `text` to standard error, stores it
/// in the log, delivers the log, closes the connection and exits with 1.
[[noreturn]] void quit(LoaderClient& loader, const char* text);

/// Writes the usage text to standard output and ends through quit.
[[noreturn]] void usage(LoaderClient& loader);

/// Starts <tools>/kestro in a session of its own and connects to it, or ends
/// the tool.
void start_loader(LoaderClient& loader, const PostCompileOptions& options);

/// Becomes <tools>/kestro_reboot with the board and port options, or ends
/// the tool.
[[noreturn]] void run_reboot(LoaderClient& loader, const PostCompileOptions& options);
