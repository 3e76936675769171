// kestro_toolchain_standin: the sample add-on's compiler, archiver, linker,
// objcopy and size, one program under each of their names. The sample tree
// has no real cross toolchain (a vendor's tree brings its own); this one
// takes the command lines that the platform's recipes give a real one and
// writes what a real one would, the same bytes every time: ELF objects, a
// GNU ar archive, an ELF program, Intel HEX and `size -A` text. A source
// that does not exist, an include that cannot be found or brackets that do
// not close fail the way gcc fails, so the build engine and the user see
// a real compiler's behaviour.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "standin_binutils.h"
#include "standin_gcc.h"
#include "standin_run.h"

namespace fs = std::filesystem;
using namespace standin;

int main(int argc, char** argv) {
  const fs::path self(argc > 0 ? argv[0] : "gcc");
  Run run{self.filename().string(), self.parent_path()};
  if (!self.has_parent_path()) {
    // Found on PATH: the headers and libraries beside it are those of the file itself.
    std::error_code ec;
    run.self_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  }
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const std::string& name = run.program;
  if (name.ends_with("objcopy")) return objcopy_main(run, args);
  if (name.ends_with("size")) return size_main(run, args);
  if (name == "ar" || name.ends_with("-ar")) return ar_main(run, args);
  if (name == "ld" || name.ends_with("-ld")) return gcc_main(run, args, Stage::LINK);
  if (name == "as" || name.ends_with("-as")) return gcc_main(run, args, Stage::COMPILE);
  return gcc_main(run, args, Stage::AS_ASKED);
}
