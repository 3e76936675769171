// Fuzzes kestro_post_compile's command line: the input, split at zero
// bytes, is the argument list; the user agent is its last argument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "post_compile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"kestro_post_compile"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  LoaderLog log;
  const PostCompileOptions options = parse_options(static_cast<int>(args.size()), argv.data(), &log);
  unquote(args.back());
  new_cli_mode(args.back().c_str());
  if (options.has_path) same_directory(options.path, options.tools);
  return 0;
}
