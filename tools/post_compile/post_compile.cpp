/*
 * Reads the command line and answers questions about its values as plain text, without asking the
 * file system. parse_options sends each value through unquote; the options it returns later feed
 * same_directory and program_path, while new_cli_mode judges the user agent on its own. The one
 * outside state changed is the log's verbose flag.
 */
#include "post_compile.h"

#include <cstdio>
#include <cstring>

#include "loader_log.h"

bool new_cli_mode(const char* agent) {
  if (!agent || std::strchr(agent, ' ') || std::strstr(agent, "arduino-ide")) return false;
  const char* cli = agent;
  int major = 0, minor = 0, patch = 0;
  // All three numbers must be read: 0.22.0 passes since 22 > 21, 0.21.1 does not, and 1.0.0 passes
  // on its major number.
  if (std::sscanf(cli, "arduino-cli/%d.%d.%d", &major, &minor, &patch) == 3)
    return major > 0 || (major == 0 && minor > 21);
  int nightly = 0;
  if (std::sscanf(cli, "arduino-cli/nightly-%d", &nightly) == 1)
    return nightly >= 20220611 && nightly <= 22219999;
  return false;
}

std::string unquote(const std::string& value) {
  // A bare pair of quotes has two characters and stays as it is; "a" has three and becomes a.
  if (value.size() >= 3 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

PostCompileOptions parse_options(int argc, char** argv, LoaderLog* log) {
  PostCompileOptions o;
  struct {
    const char* prefix;
    std::string* value;
    bool* present;
  } const valued[] = {{"-path=", &o.path, &o.has_path},
                      {"-file=", &o.file, &o.has_file},
                      {"-tools=", &o.tools, &o.has_tools},
                      {"-board=", &o.board, &o.has_board},
                      {"-port=", &o.port, &o.has_port},
                      {"-portlabel=", &o.portlabel, &o.has_portlabel},
                      {"-portprotocol=", &o.portprotocol, &o.has_portprotocol}};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-v") == 0) loader_set_verbose(*log, true);
    for (const auto& v : valued) {
      // The "=" in each prefix keeps "-portlabel=x" from matching "-port="; an option given twice
      // keeps its last value.
      const std::size_t n = std::strlen(v.prefix);
      if (std::strncmp(arg, v.prefix, n) == 0) {
        *v.value = unquote(arg + n);
        *v.present = true;
      }
    }
    if (std::strncmp(arg, "-reboot", 7) == 0) o.reboot = true;
  }
  return o;
}

bool same_directory(const std::string& a, const std::string& b) {
  auto trimmed = [](std::string s) {
    // "/tmp/a/" and "/tmp/a" compare equal, but "/" alone trims to empty and so matches nothing.
    if (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
  };
  const std::string x = trimmed(a), y = trimmed(b);
  return !x.empty() && !y.empty() && x == y;
}

std::string program_path(const std::string& tools, const char* program) {
  std::string path = tools;
  if (path.empty() || path.back() != '/') path += '/';
  path += program;
  if (path.size() > PROGRAM_PATH_SIZE - 1) path.resize(PROGRAM_PATH_SIZE - 1);
  return path;
}
