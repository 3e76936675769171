/*
 * Imitates one compiler run on one source: it checks that the includes resolve, then writes either
 * preprocessed text or an ELF object with an optional dependency file. scan_source gathers the
 * text, the headers reached and the scan of the source; compile_source makes its output from
 * these. No machine code is generated: section sizes come from counts in the scan and their
 * contents from the source text, so the same source gives the same sections.
 */
#include "standin_compile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "standin_formats.h"
#include "standin_source.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

// A real cross compiler finds its own headers beside itself: bin/../*/include
// and bin/../lib/gcc/TARGET/VERSION/include.
std::vector<fs::path> system_include_dirs(const fs::path& self_dir) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  const fs::path top = self_dir.parent_path();
  // The error_code overloads make a missing directory an empty listing instead of an exception, so
  // a tree without lib/gcc simply adds nothing.
  for (const auto& e : fs::directory_iterator(top, ec))
    if (fs::is_directory(e.path() / "include", ec)) dirs.push_back(e.path() / "include");
  for (const auto& target : fs::directory_iterator(top / "lib" / "gcc", ec))
    for (const auto& version : fs::directory_iterator(target.path(), ec))
      if (fs::is_directory(version.path() / "include", ec)) dirs.push_back(version.path() / "include");
  // Directory iteration has no defined order; sorting keeps the header search, and so the
  // dependency file, the same on every machine.
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

// What scan_source hands to compile_source. `headers` holds each header once, in the order found,
// without the source itself.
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
  // Every extension but these three counts as C++, so the scan of a .cpp or .ino sees __cplusplus
  // as defined.
  if (ext != ".c" && ext != ".S" && ext != ".s") defined.insert("__cplusplus");
  out->main = source_scan(text, source.string(), defined);
  const std::vector<fs::path> system_dirs = system_include_dirs(run.self_dir);
  // Canonical paths, so a header reached by two spellings is read once and headers that include
  // each other do not loop. The source is entered first, in case a header includes it back.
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
      // The first match wins: for a quoted include the including file's own directory, then the -I
      // directories in command-line order, then the system ones.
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
      // The column reported is moved on by 9, the length of `#include ` with its space, toward the
      // name as gcc does.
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

// Escapes a name for the quoted string of a line marker: a"b\c becomes a\"b\\c.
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
    // `end` lies past the newline, so each line carries its own, and a last line without one is
    // copied as it is.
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

}  // namespace

int compile_source(const Run& run, const Args& args) {
  if (args.inputs.size() != 1)
    return complain(run, args.inputs.empty()
                             ? "fatal error: no input files"
                             : "fatal error: cannot specify -o with -c, -S or -E with multiple files");
  const std::string& source = args.inputs[0];
  Scanned scanned;
  std::string err;
  // Includes are resolved before anything else, so a missing header fails a -E run as well as a
  // compile.
  if (!scan_source(run, args, source, &scanned, &err)) {
    std::fputs(err.c_str(), stderr);
    return 1;
  }
  // Handled before the check for a broken scan, so -E still gives its text for a source that would
  // not compile.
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
  // With 3 statements and 2 strings, .text gets 16 + 8 * 3 = 40 bytes, .data 8 and .bss 12. The
  // constant 16 keeps .text from being empty when there are no statements.
  const size_t text_size = 16 + 8 * scan.statements;
  object.sections.push_back(
      {".text", 0, static_cast<uint32_t>(text_size), false, deterministic_bytes(text, text_size)});
  const size_t data_size = 4 * scan.strings;
  object.sections.push_back(
      {".data", 0, static_cast<uint32_t>(data_size), false, deterministic_bytes(text + "data", data_size)});
  // Marked as holding no bytes: only its size is recorded, and objcopy_main leaves such sections
  // out of the image.
  object.sections.push_back({".bss", 0, static_cast<uint32_t>(4 * scan.statements), true, {}});
  // Without -o the object goes to the current directory: src/a.cpp gives a.o.
  const std::string output = args.output.empty() ? fs::path(source).stem().string() + ".o" : args.output;
  if (!write_file(output, elf_write(object), &err)) return complain(run, "fatal error: " + err);
  // Include detection compiles to /dev/null, and gets no dependency file.
  if (args.deps && output != "/dev/null") {
    // gcc's -MMD: the dependency file beside the object, the same name with .d.
    std::string deps = output + ": \\\n " + source;
    for (const std::string& h : scanned.headers) deps += " \\\n " + h;
    deps += "\n";
    // Only the last extension is replaced: core/main.cpp.o gets core/main.cpp.d. The object is
    // already written by then, and stays if this write fails.
    if (!write_file(fs::path(output).replace_extension(".d").string(), deps, &err))
      return complain(run, "fatal error: " + err);
  }
  return 0;
}

}  // namespace standin
