/*
 * Runs arduino-builder on a sketch and checks what came of it as plain text: the hex file's
 * contents, and the order of steps in the output. Both checks take strings, keep no state between
 * calls, and return an empty string for success or the first fault found, so a test can compare
 * with "" and print the reason.
 */
#include "build_engine.h"

#include <filesystem>
#include <sstream>

RunResult arduino_builder_compile(const BuilderLayout& layout, const std::string& fqbn,
                                  const std::string& sketch, const std::string& build_path) {
  std::filesystem::create_directories(build_path);
  // The cache is a sibling of the build folder: /t/b gets /t/b.cache. A trailing slash in
  // build_path would put it inside instead, as /t/b/.cache.
  std::filesystem::create_directories(build_path + ".cache");
  std::vector<std::string> argv = {"/usr/bin/arduino-builder", "-compile", "-logger=human"};
  for (const std::string& h : layout.hardware) argv.push_back("-hardware=" + h);
  argv.push_back("-hardware=/usr/share/arduino/hardware");
  for (const std::string& t : layout.tools) argv.push_back("-tools=" + t);
  if (!layout.built_in_libraries.empty()) argv.push_back("-built-in-libraries=" + layout.built_in_libraries);
  for (const std::string& a :
       {"-fqbn=" + fqbn, std::string("-ide-version=10819"), "-build-path=" + build_path,
        "-build-cache=" + build_path + ".cache", std::string("-warnings=none"),
        std::string("-prefs=build.warn_data_percentage=75"), std::string("-verbose"), sketch})
    argv.push_back(a);
  return run_program(argv);
}

std::string intel_hex_fault(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool ended = false;
  size_t data_bytes = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string at = "line " + std::to_string(number) + ": ";
    if (ended) return at + "a record after the end record";
    // The shortest record is a colon and ten digits, and whole bytes after the colon make the size
    // odd. A CR left by getline makes it even, so CRLF text is refused here.
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return at + "not a record";
    unsigned sum = 0;
    std::vector<unsigned> bytes;
    for (size_t i = 1; i < line.size(); i += 2) {
      const std::string pair = line.substr(i, 2);
      if (pair.find_first_not_of("0123456789ABCDEF") != std::string::npos) return at + "not hexadecimal";
      bytes.push_back(static_cast<unsigned>(std::stoul(pair, nullptr, 16)));
      sum += bytes.back();
    }
    // bytes[0] counts data only; the other five are the count itself, two address bytes, the type
    // and the checksum. For :00000001FF, 0 + 5 matches 5 bytes, and the sum 1 + 255 = 256 passes
    // below.
    if (bytes[0] + 5 != bytes.size()) return at + "its length does not match";
    if (sum % 256 != 0) return at + "bad checksum";
    const unsigned type = bytes[3];
    if (type == 1)
      ended = true;
    else if (type == 0)
      data_bytes += bytes[0];
    else if (type != 4 && type != 2)
      return at + "unknown record type " + std::to_string(type);
  }
  if (!ended) return "no end record";
  if (data_bytes == 0) return "no data";
  return "";
}

std::string first_missing_in_order(const std::string& output, const std::vector<std::string>& steps) {
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = output.find(step, at);
    if (found == std::string::npos) return step;
    // The search resumes behind the match, so a step listed twice must appear twice.
    at = found + step.size();
  }
  return "";
}
