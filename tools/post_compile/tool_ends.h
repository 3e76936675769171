// The ways kestro_post_compile ends other than by finishing its run: the
// usage text, starting the loader, becoming the reboot tool. Part of the
// program itself, not of its library: only the program ends itself.
#pragma once

#include "post_compile.h"

/// Writes the usage text to standard output and ends through loader_fatal.
[[noreturn]] void usage();

/// Starts <tools>/kestro in a session of its own and connects to it, or ends
/// the tool.
void start_loader(const PostCompileOptions& options);

/// Becomes <tools>/kestro_reboot with the board and port options, or ends
/// the tool.
[[noreturn]] void run_reboot(const PostCompileOptions& options);
