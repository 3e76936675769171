// Debian's arduino-builder, the engine that IDE 1.8.19 runs on Verify and
// Upload, as a test drives it, and the checks of what it leaves.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

/// Where the engine finds platforms and tools: an Arduino folder's
/// hardware/ (IDE 1.8.x), or a Boards Manager packages/ folder (both).
struct BuilderLayout {
  std::vector<std::string> hardware;
  std::vector<std::string> tools;
  std::string built_in_libraries;  // empty: none
};

/// `arduino-builder -compile` of `sketch` for `fqbn` into `build_path`, with
/// the options IDE 1.8.19 passes (-verbose, as with "Show verbose output"),
/// plus Debian's own hardware folder, whose platform.txt names its ctags.
/// The human logger, so that the output reads as the user sees it.
RunResult arduino_builder_compile(const BuilderLayout& layout, const std::string& fqbn,
                                  const std::string& sketch, const std::string& build_path);

/// Empty when `text` is Intel HEX as a loader checks it (every record's
/// checksum, known record types, one end record at the end, some data);
/// otherwise what is wrong.
std::string intel_hex_fault(const std::string& text);

/// Empty when each of `steps` appears in `output` after the one before it;
/// otherwise the first that does not.
std::string first_missing_in_order(const std::string& output, const std::vector<std::string>& steps);
