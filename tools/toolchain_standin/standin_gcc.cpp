#include "standin_gcc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "standin_compile.h"
#include "standin_link.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

bool macro_name_ok(std::string_view definition) {
  const std::string_view name = definition.substr(0, definition.find('='));
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// gcc's options that take the next argument as their value.
constexpr std::string_view WITH_VALUE[] = {"-o",  "-I",  "-x", "-T", "-L",       "-include",
                                           "-MF", "-MT", "-D", "-U", "-isystem", "-l"};

bool takes_value(const std::string& a) {
  return std::find(std::begin(WITH_VALUE), std::end(WITH_VALUE), a) != std::end(WITH_VALUE);
}

// -Wl,-T...: a linker script handed through the compiler driver.
void add_linker_scripts(std::string_view wl_options, Args& args) {
  std::string_view rest = wl_options.substr(4);
  while (!rest.empty()) {
    const std::string_view opt = rest.substr(0, rest.find(','));
    if (opt.starts_with("-T") && opt.size() > 2) args.scripts.emplace_back(opt.substr(2));
    rest.remove_prefix(std::min(rest.size(), opt.size() + 1));
  }
}

// Reads gcc's options into `args`. False, with the exit status in
// `status`, for a command line that gcc refuses.
bool parse_args(const Run& run, const std::vector<std::string>& argv, Args& args, int* status) {
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string a = argv[i];
    std::string value;
    if (takes_value(a)) {
      if (i + 1 >= argv.size()) {
        *status = complain(run, "error: missing argument to '" + a + "'");
        return false;
      }
      value = argv[++i];
    } else if (a.size() > 2 && (a.starts_with("-I") || a.starts_with("-L") || a.starts_with("-l") ||
                                a.starts_with("-T") || a.starts_with("-o"))) {
      value = a.substr(2);
      a = a.substr(0, 2);
    }
    if (a == "-c")
      args.compile = true;
    else if (a == "-E")
      args.preprocess = true;
    else if (a == "-MMD" || a == "-MD")
      args.deps = true;
    else if (a == "-o")
      args.output = value;
    else if (a == "-I" || a == "-isystem")
      args.include_dirs.push_back(value);
    else if (a == "-D" || (a.starts_with("-D") && a.size() > 2)) {
      // A -D whose value is lost swallows the next option, as with gcc.
      const std::string definition = a == "-D" ? value : a.substr(2);
      if (!macro_name_ok(definition)) {
        std::fputs("<command-line>: error: macro names must be identifiers\n", stderr);
        *status = 1;
        return false;
      }
      args.defined.insert(definition.substr(0, definition.find('=')));
    } else if (a == "-L")
      args.library_dirs.push_back(value);
    else if (a == "-l")
      args.libraries.push_back(value);
    else if (a == "-T")
      args.scripts.push_back(value);
    else if (a.starts_with("-Wl,"))
      add_linker_scripts(a, args);
    else if (a.starts_with("-") && a.size() > 1)
      continue;  // flags that change no byte a stand-in writes
    else
      args.inputs.push_back(a);
  }
  return true;
}

// Like gcc, names every input that is not there, before anything runs.
// True when all are there.
bool inputs_present(const Run& run, const Args& args) {
  bool missing = false;
  for (const std::string& input : args.inputs) {
    std::error_code ec;
    if (fs::exists(input, ec)) continue;
    std::fprintf(stderr, "%s: error: %s: No such file or directory\n", run.program.c_str(), input.c_str());
    missing = true;
  }
  return !missing;
}

}  // namespace

int gcc_main(const Run& run, const std::vector<std::string>& argv, Stage stage) {
  Args args;
  int status = 0;
  if (!parse_args(run, argv, args, &status)) return status;
  if (!inputs_present(run, args)) return 1;
  if (stage == Stage::COMPILE) args.compile = true;
  if (stage != Stage::LINK && (args.preprocess || args.compile)) return compile_source(run, args);
  return link_program(run, args);
}

}  // namespace standin
