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
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin_formats.h"
#include "standin_source.h"

namespace fs = std::filesystem;
using namespace standin;

namespace {

constexpr uint32_t TEXT_ADDRESS = 0;          // where a program goes when no linker script says
constexpr size_t STARTUP_BYTES = 64;          // the vector table every program starts with
constexpr uintmax_t INPUT_LIMIT = 64u << 20;  // no sketch or object comes near this
constexpr uint64_t BINARY_LIMIT = 64u << 20;  // the largest board's flash is far below

struct Run {
  std::string program;  // the name it was called by, for its messages
  fs::path self_dir;
};

struct Args {
  bool compile = false, preprocess = false, deps = false;
  std::string output;
  // What #ifdef sees: the -D names and what a GCC for these boards defines itself.
  std::set<std::string> defined = {"__GNUC__", "__arm__", "__thumb__", "__ARMEL__", "__ELF__"};
  std::vector<std::string> include_dirs, library_dirs, libraries, scripts, inputs;
};

int complain(const Run& run, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", run.program.c_str(), what.c_str());
  return 1;
}

bool read_file(const fs::path& path, std::string* bytes, std::string* err) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(path, ec)) {
    *err = path.string() + ": No such file or directory";
    return false;
  }
  if (size > INPUT_LIMIT) {
    *err = path.string() + ": file too large";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  if (!in.good() && !in.eof()) {
    *err = path.string() + ": cannot read";
    return false;
  }
  *bytes = std::move(all).str();
  return true;
}

bool write_file(const std::string& path, const std::string& bytes, std::string* err) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) {
    *err = "cannot open output file " + path + ": No such file or directory";
    return false;
  }
  return true;
}

// A real cross compiler finds its own headers beside itself: bin/../*/include
// and bin/../lib/gcc/TARGET/VERSION/include.
std::vector<fs::path> system_include_dirs(const fs::path& self_dir) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  const fs::path top = self_dir.parent_path();
  for (const auto& e : fs::directory_iterator(top, ec))
    if (fs::is_directory(e.path() / "include", ec)) dirs.push_back(e.path() / "include");
  for (const auto& target : fs::directory_iterator(top / "lib" / "gcc", ec))
    for (const auto& version : fs::directory_iterator(target.path(), ec))
      if (fs::is_directory(version.path() / "include", ec)) dirs.push_back(version.path() / "include");
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

struct Scanned {
  std::string text;                  // the source itself, read once
  std::vector<std::string> headers;  // every header read, for the dependency file
  SourceScan main;
};

// Reads `source` and every header it reaches. False with gcc's diagnostic,
// whole, in `err`.
bool scan_source(const Run& run, const Args& args, const fs::path& source, Scanned* out, std::string* err) {
  std::string& text = out->text;
  if (!read_file(source, &text, err)) {
    *err = run.program + ": error: " + *err + "\n" + run.program + ": fatal error: no input files\n";
    return false;
  }
  std::set<std::string> defined = args.defined;
  const std::string ext = source.extension().string();
  if (ext != ".c" && ext != ".S" && ext != ".s") defined.insert("__cplusplus");
  out->main = source_scan(text, source.string(), defined);
  const std::vector<fs::path> system_dirs = system_include_dirs(run.self_dir);
  std::set<std::string> seen{fs::weakly_canonical(source).string()};
  struct Pending {
    SourceScan scan;
    fs::path dir;
    std::string included_from;
  };
  std::vector<Pending> todo{{out->main, source.parent_path(), ""}};
  while (!todo.empty()) {
    Pending p = std::move(todo.back());
    todo.pop_back();
    for (const Include& inc : p.scan.includes) {
      std::vector<fs::path> dirs;
      if (!inc.angled) dirs.push_back(p.dir);
      for (const std::string& d : args.include_dirs) dirs.emplace_back(d);
      dirs.insert(dirs.end(), system_dirs.begin(), system_dirs.end());
      fs::path found;
      std::error_code ec;
      for (const fs::path& d : dirs)
        if (fs::is_regular_file(d / inc.name, ec)) {
          found = d / inc.name;
          break;
        }
      if (found.empty() && inc.conditional) continue;  // under a condition the scan cannot decide
      if (found.empty()) {
        *err = p.included_from + inc.where.file + ":" + std::to_string(inc.where.line) + ":" +
               std::to_string(inc.where.column + 9) + ": fatal error: " + inc.name +
               ": No such file or directory\n " + inc.text + "\ncompilation terminated.\n";
        return false;
      }
      const std::string key = fs::weakly_canonical(found).string();
      if (!seen.insert(key).second) continue;
      std::string header;
      if (!read_file(found, &header, err)) {
        *err = run.program + ": error: " + *err + "\n";
        return false;
      }
      out->headers.push_back(found.string());
      todo.push_back(
          {source_scan(header, found.string(), defined), found.parent_path(),
           "In file included from " + inc.where.file + ":" + std::to_string(inc.where.line) + ":0:\n"});
    }
  }
  return true;
}

std::string c_escaped(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// gcc -E writes each #line as a line marker, `# N "file"`; the build engine
// keeps the sketch's own lines by those markers.
std::string gcc_line_markers(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + at, end - at);
    const size_t hash = line.find_first_not_of(" \t");
    if (hash != std::string_view::npos && line.substr(hash).starts_with("#line ")) {
      out += "# ";
      out += line.substr(hash + 6);
    } else {
      out += line;
    }
    at = end;
  }
  return out;
}

std::string deterministic_bytes(std::string_view seed, size_t size) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a, then a xorshift stream from it
  for (const char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string out(size, '\0');
  for (char& c : out) {
    h ^= h << 13;
    h ^= h >> 7;
    h ^= h << 17;
    c = static_cast<char>(h & 0xff);
  }
  return out;
}

int compile(const Run& run, const Args& args) {
  if (args.inputs.size() != 1)
    return complain(run, args.inputs.empty()
                             ? "fatal error: no input files"
                             : "fatal error: cannot specify -o with -c, -S or -E with multiple files");
  const std::string& source = args.inputs[0];
  Scanned scanned;
  std::string err;
  if (!scan_source(run, args, source, &scanned, &err)) {
    std::fputs(err.c_str(), stderr);
    return 1;
  }
  if (args.preprocess) {
    // The build engine reads the preprocessed sketch for its functions, and
    // maps them back through the # lines; the headers stay out of it.
    const std::string text = "# 1 \"" + c_escaped(source) + "\"\n" + gcc_line_markers(scanned.text);
    if (args.output.empty() || args.output == "-") {
      std::fputs(text.c_str(), stdout);
      return 0;
    }
    return write_file(args.output, text, &err) ? 0 : complain(run, "fatal error: " + err);
  }
  const SourceScan& scan = scanned.main;
  if (scan.broken) {
    std::fprintf(stderr, "%s:%lld:%lld: error: %s\n %s\n", scan.error_at.file.c_str(), scan.error_at.line,
                 scan.error_at.column, scan.error.c_str(), scan.error_line.c_str());
    return 1;
  }
  const std::string& text = scanned.text;
  Elf object;
  const size_t text_size = 16 + 8 * scan.statements;
  object.sections.push_back(
      {".text", 0, static_cast<uint32_t>(text_size), false, deterministic_bytes(text, text_size)});
  const size_t data_size = 4 * scan.strings;
  object.sections.push_back(
      {".data", 0, static_cast<uint32_t>(data_size), false, deterministic_bytes(text + "data", data_size)});
  object.sections.push_back({".bss", 0, static_cast<uint32_t>(4 * scan.statements), true, {}});
  const std::string output = args.output.empty() ? fs::path(source).stem().string() + ".o" : args.output;
  if (!write_file(output, elf_write(object), &err)) return complain(run, "fatal error: " + err);
  // Include detection compiles to /dev/null, and gets no dependency file.
  if (args.deps && output != "/dev/null") {
    // gcc's -MMD: the dependency file beside the object, the same name with .d.
    std::string deps = output + ": \\\n " + source;
    for (const std::string& h : scanned.headers) deps += " \\\n " + h;
    deps += "\n";
    if (!write_file(fs::path(output).replace_extension(".d").string(), deps, &err))
      return complain(run, "fatal error: " + err);
  }
  return 0;
}

bool find_library(const Args& args, const Run& run, const std::string& name) {
  std::vector<fs::path> dirs(args.library_dirs.begin(), args.library_dirs.end());
  std::error_code ec;
  const fs::path top = run.self_dir.parent_path();
  for (const auto& e : fs::directory_iterator(top, ec))
    if (fs::is_directory(e.path() / "lib", ec)) dirs.push_back(e.path() / "lib");
  for (const fs::path& d : dirs)
    if (fs::exists(d / ("lib" + name + ".a"), ec) || fs::exists(d / ("lib" + name + ".so"), ec)) return true;
  return false;
}

// The start of FLASH in a linker script's MEMORY, where the program goes.
uint32_t flash_origin(const std::string& script) {
  const size_t flash = script.find("FLASH");
  const size_t origin = script.find("ORIGIN", flash == std::string::npos ? script.size() : flash);
  if (origin == std::string::npos) return TEXT_ADDRESS;
  const size_t hex = script.find("0x", origin);
  if (hex == std::string::npos) return TEXT_ADDRESS;
  return static_cast<uint32_t>(std::strtoul(script.c_str() + hex, nullptr, 16));
}

int link(const Run& run, const Args& args) {
  std::string err;
  uint32_t text_address = TEXT_ADDRESS;
  for (const std::string& script : args.scripts) {
    std::string text;
    if (!read_file(script, &text, &err))
      return complain(run, "cannot open linker script file " + script + ": No such file or directory");
    text_address = flash_origin(text);
  }
  for (const std::string& lib : args.libraries)
    if (!find_library(args, run, lib)) return complain(run, "cannot find -l" + lib);
  if (args.inputs.empty()) return complain(run, "fatal error: no input files");
  std::vector<Elf> objects;
  for (const std::string& input : args.inputs) {
    std::string bytes;
    if (!read_file(input, &bytes, &err)) return complain(run, "error: " + err);
    std::vector<ArMember> members;
    if (bytes.starts_with("!<arch>\n")) {
      if (!ar_read(bytes, &members, &err)) return complain(run, std::string(input).append(": ").append(err));
    } else {
      members.push_back({input, std::move(bytes)});
    }
    for (const ArMember& m : members) {
      Elf object;
      if (!elf_read(m.bytes, &object, &err))
        return complain(run, std::string(input).append(": ").append(err));
      objects.push_back(std::move(object));
    }
  }
  Elf program;
  program.executable = true;
  program.entry = text_address;
  Section text{".text", text_address, 0, false, deterministic_bytes("startup", STARTUP_BYTES)};
  Section data{".data", 0, 0, false, {}};
  Section bss{".bss", 0, 0, true, {}};
  for (const Elf& object : objects)
    for (const Section& s : object.sections) {
      Section& into = s.name.starts_with(".text") ? text : s.name.starts_with(".data") ? data : bss;
      if (s.nobits)
        into.size += s.size;
      else
        into.bytes += s.bytes;
    }
  // One image: .data sits right after .text, so objcopy's HEX holds both.
  text.size = static_cast<uint32_t>(text.bytes.size());
  data.size = static_cast<uint32_t>(data.bytes.size());
  data.address = text.address + text.size;
  bss.address = data.address + data.size;
  program.sections = {text, data, bss};
  const std::string output = args.output.empty() ? "a.out" : args.output;
  if (!write_file(output, elf_write(program), &err)) return complain(run, err);
  return 0;
}

bool macro_name_ok(std::string_view definition) {
  const std::string_view name = definition.substr(0, definition.find('='));
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// gcc's options that take the next argument as their value.
bool takes_value(const std::string& a) {
  static const std::set<std::string> with_value = {"-o",  "-I",  "-x", "-T", "-L",       "-include",
                                                   "-MF", "-MT", "-D", "-U", "-isystem", "-l"};
  return with_value.count(a) > 0;
}

// What a program does with its inputs: gcc as its options ask, ld links, as assembles.
enum class Stage { AS_ASKED, COMPILE, LINK };

int compiler_main(const Run& run, const std::vector<std::string>& argv, Stage stage) {
  Args args;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string a = argv[i];
    std::string value;
    if (takes_value(a)) {
      if (i + 1 >= argv.size()) return complain(run, "error: missing argument to '" + a + "'");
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
        return 1;
      }
      args.defined.insert(definition.substr(0, definition.find('=')));
    } else if (a == "-L")
      args.library_dirs.push_back(value);
    else if (a == "-l")
      args.libraries.push_back(value);
    else if (a == "-T")
      args.scripts.push_back(value);
    else if (a.starts_with("-Wl,")) {
      std::string_view rest = std::string_view(a).substr(4);
      while (!rest.empty()) {
        const std::string_view opt = rest.substr(0, rest.find(','));
        if (opt.starts_with("-T") && opt.size() > 2) args.scripts.emplace_back(opt.substr(2));
        rest.remove_prefix(std::min(rest.size(), opt.size() + 1));
      }
    } else if (a.starts_with("-") && a.size() > 1)
      continue;  // flags that change no byte a stand-in writes
    else
      args.inputs.push_back(a);
  }
  // Like gcc, every input that is not there is named before anything runs.
  bool missing = false;
  for (const std::string& input : args.inputs) {
    std::error_code ec;
    if (fs::exists(input, ec)) continue;
    std::fprintf(stderr, "%s: error: %s: No such file or directory\n", run.program.c_str(), input.c_str());
    missing = true;
  }
  if (missing) return 1;
  if (stage == Stage::COMPILE) args.compile = true;
  if (stage != Stage::LINK && (args.preprocess || args.compile)) return compile(run, args);
  return link(run, args);
}

int ar_main(const Run& run, const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[0].find('r') == std::string::npos)
    return complain(run, "only 'r' (with c, s, u, D) is supported: ar rcs ARCHIVE OBJECT...");
  const std::string& archive = argv[1];
  std::vector<ArMember> members;
  std::string err, bytes;
  std::error_code ec;
  if (fs::exists(archive, ec)) {
    if (!read_file(archive, &bytes, &err)) return complain(run, err);
    if (!ar_read(bytes, &members, &err)) return complain(run, archive + ": " + err);
  }
  for (size_t i = 2; i < argv.size(); ++i) {
    ArMember m{fs::path(argv[i]).filename().string(), {}};
    if (!read_file(argv[i], &m.bytes, &err)) return complain(run, err);
    const auto same =
        std::find_if(members.begin(), members.end(), [&](const ArMember& o) { return o.name == m.name; });
    if (same != members.end())
      *same = std::move(m);
    else
      members.push_back(std::move(m));
  }
  return write_file(archive, ar_write(members), &err) ? 0 : complain(run, err);
}

bool read_program(const Run& run, const std::string& path, Elf* elf, int* status) {
  std::string bytes, err;
  if (!read_file(path, &bytes, &err) || !elf_read(bytes, elf, &err)) {
    *status = complain(run, "'" + path + "': " + err);
    return false;
  }
  return true;
}

int objcopy_main(const Run& run, const std::vector<std::string>& argv) {
  std::string format = "binary";
  std::vector<std::string> files;
  for (size_t i = 0; i < argv.size(); ++i) {
    if ((argv[i] == "-O" || argv[i] == "-R" || argv[i] == "-j") && i + 1 < argv.size()) {
      if (argv[i] == "-O") format = argv[i + 1];
      ++i;
    } else if (!argv[i].starts_with("-")) {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return complain(run, "usage: objcopy -O ihex|binary [-R SECTION] IN OUT");
  if (format != "ihex" && format != "binary") return complain(run, "invalid bfd target `" + format + "'");
  Elf elf;
  int status = 0;
  if (!read_program(run, files[0], &elf, &status)) return status;
  // The sections that hold bytes, in address order; HEX keeps each where
  // it is, a binary image fills the gaps as erased flash does.
  std::vector<const Section*> loaded;
  for (const Section& s : elf.sections)
    if (!s.nobits && !s.bytes.empty()) loaded.push_back(&s);
  std::sort(loaded.begin(), loaded.end(),
            [](const Section* a, const Section* b) { return a->address < b->address; });
  std::vector<std::pair<uint32_t, std::string_view>> segments;
  for (size_t i = 0; i < loaded.size(); ++i) {
    const Section& s = *loaded[i];
    if (uint64_t{s.address} + s.bytes.size() > (uint64_t{1} << 32))
      return complain(run, "section " + s.name + " lies beyond the 32-bit address space");
    if (i > 0 && s.address < uint64_t{loaded[i - 1]->address} + loaded[i - 1]->bytes.size())
      return complain(run, "section " + s.name + " overlaps section " + loaded[i - 1]->name);
    segments.emplace_back(s.address, s.bytes);
  }
  std::string out;
  if (format == "ihex") {
    out = ihex_write(segments);
  } else if (!segments.empty()) {
    const uint64_t span =
        uint64_t{segments.back().first} + segments.back().second.size() - segments.front().first;
    if (span > BINARY_LIMIT)
      return complain(run, "the binary image would span " + std::to_string(span) + " bytes");
    for (const auto& [address, bytes] : segments) {
      out.resize(address - segments.front().first, '\xff');
      out += bytes;
    }
  }
  std::string err;
  return write_file(files[1], out, &err) ? 0 : complain(run, err);
}

int size_main(const Run& run, const std::vector<std::string>& argv) {
  int status = 0;
  for (const std::string& a : argv) {
    if (a.starts_with("-")) continue;
    Elf elf;
    if (!read_program(run, a, &elf, &status)) continue;
    std::fputs(size_sysv_text(a, elf).c_str(), stdout);
  }
  return status;
}

}  // namespace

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
  if (name == "ld" || name.ends_with("-ld")) return compiler_main(run, args, Stage::LINK);
  if (name == "as" || name.ends_with("-as")) return compiler_main(run, args, Stage::COMPILE);
  return compiler_main(run, args, Stage::AS_ASKED);
}
