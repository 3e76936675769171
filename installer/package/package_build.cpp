// kestro_package_build: the Boards Manager package for Arduino IDE 2.x and
// arduino-cli, from the payload that the installer carries (the same
// entries, placed by the same rules for the newest release) and the
// staging tree's ide2/ texts.
//
//   kestro_package_build --staging=DIR --out=DIR --url=ADDRESS --email=TEXT
//                        [--program=NAME=FILE ...] [--previous=INDEX [--replace]]
//
// Everything the installer places in the platform folder goes into the
// platform archive; everything it places in the tools folder goes into one
// tool per top-level folder there (a toolchain) and one tool for the
// top-level programs; each --program is a tool of its own whose name is its
// program's name. The archives and package_<package>_index.json go to
// --out; the index names each archive at --url plus its file name. With
// --previous (the index now published), the index keeps every release of
// it, and a tool whose archive is a published one's keeps that release.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installed_record.h"
#include "package_history.h"
#include "package_layout.h"
#include "package_texts.h"
#include "payload.h"
#include "tar_gz.h"
#include "work_pool.h"

namespace {

struct Options {
  std::string staging, out, url, email, previous;
  std::string installed_record;  // where kestrokit's copy of installed.json goes
  bool replace = false;
  std::vector<std::pair<std::string, std::string>> programs;  // tool name, file
};

// The texts the package is made from besides the payload.
struct Texts {
  std::string facts_text, ide2_boards, platform_text, previous_index;
  PackageFacts facts;
};

struct Archive {
  std::string tool;  // empty for the platform
  std::string file, top;
  std::vector<ArchiveFile> files;
  ArchiveResult result;
  std::string error;
};

// What the package holds. Its archives' files point into the payload, into
// the layout's boards text and into `program_bytes`: a Package stays where
// it was made.
struct Package {
  std::string release, version, architecture;
  std::vector<std::string> program_bytes;
  LayoutTexts texts;  // what the layout's platform.txt points into
  PlatformLayout layout;
  Archive platform;
  std::map<std::string, Archive> tools;
  std::vector<std::string> tool_names;
  Properties boards, platform_properties;
};

int usage() {
  std::fputs(
      "usage: kestro_package_build --staging=DIR --out=DIR --url=ADDRESS --email=TEXT [--program=NAME=FILE "
      "...] [--previous=INDEX [--replace]] [--installed-record=FILE]\n",
      stderr);
  return 2;
}

int report_errors(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) std::fprintf(stderr, "kestro_package_build: %s\n", e.c_str());
  return 1;
}

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return static_cast<bool>(in) || in.eof();
}

// Where `file` is written until every file of the package is whole.
std::string partial(const std::string& out, const std::string& file) {
  return out + "/." + file + ".partial";
}

// False on a command line that is not the program's.
bool read_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* key, std::string& out) {
      if (!a.starts_with(key)) return false;
      out = a.substr(std::strlen(key));
      return true;
    };
    std::string program;
    if (value("--staging=", o.staging) || value("--out=", o.out) || value("--url=", o.url) ||
        value("--email=", o.email) || value("--previous=", o.previous) ||
        value("--installed-record=", o.installed_record))
      continue;
    if (a == "--replace") {
      o.replace = true;
      continue;
    }
    if (value("--program=", program) && program.find('=') != std::string::npos) {
      o.programs.emplace_back(program.substr(0, program.find('=')), program.substr(program.find('=') + 1));
      continue;
    }
    return false;
  }
  if (o.staging.empty() || o.out.empty() || o.url.empty() || o.email.empty() ||
      (o.replace && o.previous.empty()))
    return false;
  if (o.url.back() != '/') o.url += '/';
  return true;
}

void read_texts(const Options& o, Texts& t, std::vector<std::string>& errors) {
  for (const auto& [file, text] : {std::pair<const char*, std::string*>{PACKAGE_FACTS_FILE, &t.facts_text},
                                   {PACKAGE_BOARDS_FILE, &t.ide2_boards},
                                   {PACKAGE_PLATFORM_FILE, &t.platform_text}})
    if (!read_file(o.staging + "/" + file, *text)) errors.push_back(std::string(file) + ": cannot be read");
  if (!o.previous.empty() && !read_file(o.previous, t.previous_index))
    errors.push_back(o.previous + ": the previous index cannot be read");
  t.facts = read_package_facts(t.facts_text, errors);
}

// Shares the release's files out over the platform's archive and the
// tools', and adds each --program as a tool of its own: the layout that
// kestrokit --ide2 writes too.
void read_tree(const Options& o, const Texts& t, Package& pkg, std::vector<std::string>& errors) {
  pkg.program_bytes.resize(o.programs.size());
  std::vector<LayoutProgram> programs;
  for (std::size_t i = 0; i < o.programs.size(); ++i) {
    const auto& [name, file] = o.programs[i];
    if (!read_file(file, pkg.program_bytes[i]))
      errors.push_back(joined({file, ": the program ", name, " cannot be read"}));
    else
      programs.push_back({name, pkg.program_bytes[i]});
  }
  pkg.texts = {t.facts, t.ide2_boards, t.platform_text};
  package_layout(pkg.texts, nullptr, programs, pkg.layout, errors);
  pkg.release = pkg.layout.release;
  pkg.version = pkg.layout.version;
  pkg.architecture = pkg.layout.architecture;
  pkg.platform.top = t.facts.package + "-" + pkg.architecture + "-" + pkg.version;
  pkg.platform.file = pkg.platform.top + ".tar.gz";
  for (const LayoutFile& f : pkg.layout.platform)
    pkg.platform.files.push_back({f.path, f.bytes, f.size, f.executable});
  for (const auto& [name, files] : pkg.layout.tools) {
    Archive& archive = pkg.tools[name];
    for (const LayoutFile& f : files) archive.files.push_back({f.path, f.bytes, f.size, f.executable});
    pkg.tool_names.push_back(name);
    archive.tool = name;
    archive.top = name;
    archive.file = joined({name, "-", pkg.version, "-", PACKAGE_HOST, ".tar.gz"});
  }
}

// Every rule the clients hold a package to, checked before anything is
// written.
void check_package(const Texts& t, Package& pkg, std::vector<std::string>& errors) {
  // Two files of one path in one archive: the client would unpack one of
  // them, whichever came last (a vendor file named like one of our
  // programs, say).
  std::vector<const Archive*> every{&pkg.platform};
  for (const auto& [name, archive] : pkg.tools) every.push_back(&archive);
  for (const Archive* a : every) {
    std::set<std::string> paths;
    for (const ArchiveFile& f : a->files)
      if (!paths.insert(f.path).second)
        errors.push_back(
            joined({a->tool.empty() ? "the platform" : "tool " + a->tool, ": two files are named ", f.path,
                    " in its archive (a file of the tree and a program of the build?)"}));
  }
  for (const auto& [what, name] : {std::pair<const char*, std::string>{"the architecture", pkg.architecture},
                                   {"the version", pkg.version}})
    if (!package_name_ok(name))
      errors.push_back(joined({what, " \"", name, "\" may hold only ", PACKAGE_NAME_CHARACTERS}));
  pkg.boards = read_properties(*pkg.layout.boards_text);
  pkg.platform_properties = read_properties(t.platform_text);
  check_package_rules(t.facts, pkg.boards, pkg.platform_properties, t.platform_text, t.ide2_boards,
                      pkg.tool_names, errors);
  ToolFiles tool_files;
  for (const auto& [name, archive] : pkg.tools)
    for (const ArchiveFile& f : archive.files) tool_files[name].push_back(f.path);
  check_build_recipes(pkg.boards, pkg.platform_properties, tool_files, errors);
  if (board_ids(pkg.boards).empty())
    errors.push_back(pkg.release + "/boards.txt and " + PACKAGE_BOARDS_FILE + ": no board (KEY.name=...)");
}

// Every archive of the package, the largest first: the toolchains decide
// how long writing them all takes.
std::vector<Archive*> archives_by_size(Package& pkg) {
  std::vector<Archive*> all{&pkg.platform};
  for (auto& [name, archive] : pkg.tools) all.push_back(&archive);
  std::sort(all.begin(), all.end(), [](const Archive* a, const Archive* b) {
    std::uint64_t sa = 0, sb = 0;
    for (const ArchiveFile& f : a->files) sa += f.size;
    for (const ArchiveFile& f : b->files) sb += f.size;
    return sa != sb ? sa > sb : a->file < b->file;
  });
  return all;
}

// The archives are compressed side by side, each under its partial name;
// each is the same bytes whichever thread writes it.
void write_archives(const std::string& out, const std::vector<Archive*>& all,
                    std::vector<std::string>& errors) {
  work_pool_run(all.size(), std::max(1U, std::thread::hardware_concurrency()), [&](unsigned, std::size_t i) {
    Archive* a = all[i];
    if (!write_tar_gz(partial(out, a->file), a->top, a->files, a->result, &a->error) && a->error.empty())
      a->error = a->file + ": not written";
  });
  for (const Archive* a : all)
    if (!a->error.empty()) errors.push_back(a->error);
}

// The index of this release with the releases of the previous one, under
// its partial name; `final_name` gets the name each file of the package is
// published under.
void write_index(const Options& o, const Texts& t, const Package& pkg, const std::vector<Archive*>& all,
                 const std::string& index_file, IndexHistory& history,
                 std::map<std::string, std::string>& final_name, std::vector<std::string>& errors) {
  std::vector<IndexArchive> tool_archives;
  tool_archives.reserve(pkg.tools.size());
  for (const auto& [name, a] : pkg.tools)
    tool_archives.push_back({name, a.file, a.result.sha256, a.result.size});
  const IndexArchive platform_archive{"", pkg.platform.file, pkg.platform.result.sha256,
                                      pkg.platform.result.size};
  std::string index, why;
  if (errors.empty() &&
      !package_index_json(t.facts, o.email, o.url, pkg.version, pkg.architecture, pkg.boards,
                          pkg.platform_properties, platform_archive, tool_archives, index, &why))
    errors.push_back(index_file + ": " + why);
  if (errors.empty() && !index_with_history(index, t.previous_index, o.replace, &history, &why))
    errors.push_back(o.previous + ": " + why);
  // A tool that keeps a published release is the same bytes under that
  // release's name.
  for (const Archive* a : all) final_name[a->file] = a->file;
  for (const ReusedTool& r : history.reused) final_name[r.built_archive] = r.archive;
  final_name[index_file] = index_file;
  if (errors.empty()) {
    std::ofstream out(partial(o.out, index_file), std::ios::binary | std::ios::trunc);
    out << history.index;
    if (!out.flush()) errors.push_back(o.out + "/" + index_file + ": cannot be written");
  }
}

// Only a package whose every file was written whole takes the place of
// what OUT holds; nothing else there is touched. The index goes last (it is
// last in `files`): it must never name an archive that is not there yet.
void put_in_place(const std::string& out, const std::vector<std::string>& files,
                  const std::map<std::string, std::string>& final_name, std::vector<std::string>& errors) {
  if (!errors.empty()) return;
  for (const std::string& f : files) {
    const std::string there = out + "/" + final_name.at(f);
    if (std::rename(partial(out, f).c_str(), there.c_str()) == 0) continue;
    // The index stays as it was, so it names no archive that is missing;
    // the archives renamed before this one are this build's.
    errors.push_back(there + ": cannot be put in place; the index was not replaced");
    break;
  }
}

// What was published, and the archives of earlier releases that the index
// names but OUT does not hold.
void report(const std::string& out, const std::vector<Archive*>& all,
            const std::map<std::string, std::string>& final_name, const IndexHistory& history) {
  for (const Archive* a : all)
    std::printf("%s\t%llu\tSHA-256:%s\n", final_name.at(a->file).c_str(),
                static_cast<unsigned long long>(a->result.size), a->result.sha256.c_str());
  for (const std::string& archive : history.archives) {
    std::ifstream there(joined({out, "/", archive}));
    if (!there)
      std::printf("keep on the server (named by the index, not in %s): %s\n", out.c_str(), archive.c_str());
  }
}

// The installed.json that a client installing this release from the
// published index would write, for kestrokit to lay beside the platform.
bool write_installed_record(const std::string& file, const std::string& index, const std::string& index_url,
                            const Package& pkg, std::string* err) {
  std::string record;
  if (!installed_record_json(index, index_url, pkg.version, pkg.architecture, record, err)) {
    *err = file + ": " + *err;
    return false;
  }
  const std::string part = file + ".partial";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out << record;
  if (!out.flush() || std::rename(part.c_str(), file.c_str()) != 0) {
    std::remove(part.c_str());
    *err = file + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!read_options(argc, argv, o)) return usage();
  std::vector<std::string> errors;
  Texts texts;
  read_texts(o, texts, errors);
  Package pkg;
  std::string err;
  read_tree(o, texts, pkg, errors);
  check_package(texts, pkg, errors);
  if (!errors.empty()) return report_errors(errors);

  // OUT is made, as scripts/build-package and the CMake target make it.
  std::error_code made;
  std::filesystem::create_directories(o.out, made);
  if (made) return report_errors({o.out + ": cannot be made (" + made.message() + ")"});
  const std::vector<Archive*> all = archives_by_size(pkg);
  write_archives(o.out, all, errors);
  const std::string index_file = "package_" + texts.facts.package + "_index.json";
  IndexHistory history;
  std::map<std::string, std::string> final_name;
  write_index(o, texts, pkg, all, index_file, history, final_name, errors);
  std::vector<std::string> files;
  files.reserve(all.size() + 1);
  for (const Archive* a : all) files.push_back(a->file);
  files.push_back(index_file);
  put_in_place(o.out, files, final_name, errors);
  if (!errors.empty()) {
    for (const std::string& f : files) std::remove(partial(o.out, f).c_str());
    return report_errors(errors);
  }
  if (!o.installed_record.empty() &&
      !write_installed_record(o.installed_record, history.index, o.url + index_file, pkg, &err))
    return report_errors({err});
  report(o.out, all, final_name, history);
  return 0;
}
