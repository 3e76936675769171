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
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "entry_router.h"
#include "locations.h"
#include "package_history.h"
#include "package_texts.h"
#include "payload.h"
#include "tar_gz.h"
#include "validation.h"
#include "work_pool.h"

namespace {

struct Options {
  std::string staging, out, url, email, previous;
  bool replace = false;
  std::vector<std::pair<std::string, std::string>> programs;  // tool name, file
};

struct Archive {
  std::string tool;  // empty for the platform
  std::string file, top;
  std::vector<ArchiveFile> files;
  ArchiveResult result;
  std::string error;
};

int usage() {
  std::fputs(
      "usage: kestro_package_build --staging=DIR --out=DIR --url=ADDRESS --email=TEXT [--program=NAME=FILE "
      "...] [--previous=INDEX [--replace]]\n",
      stderr);
  return 2;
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

// The newest release the payload supports: its placements are what the
// IDE 2.x platform gets.
std::string newest_release() {
  std::string best;
  for (const std::string& release : payload_releases())
    if (version_code(release.c_str()) > version_code(best.c_str())) best = release;
  return best;
}

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

int main(int argc, char** argv) {
  payload_init();
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* key, std::string& out) {
      if (a.rfind(key, 0) != 0) return false;
      out = a.substr(std::strlen(key));
      return true;
    };
    std::string program;
    if (value("--staging=", o.staging) || value("--out=", o.out) || value("--url=", o.url) ||
        value("--email=", o.email) || value("--previous=", o.previous))
      continue;
    if (a == "--replace") {
      o.replace = true;
      continue;
    }
    if (value("--program=", program) && program.find('=') != std::string::npos) {
      o.programs.emplace_back(program.substr(0, program.find('=')), program.substr(program.find('=') + 1));
      continue;
    }
    return usage();
  }
  if (o.staging.empty() || o.out.empty() || o.url.empty() || o.email.empty() ||
      (o.replace && o.previous.empty()))
    return usage();
  if (o.url.back() != '/') o.url += '/';

  std::vector<std::string> errors;
  std::string facts_text, ide2_boards, platform_text;
  for (const auto& [file, text] : {std::pair<const char*, std::string*>{PACKAGE_FACTS_FILE, &facts_text},
                                   {PACKAGE_BOARDS_FILE, &ide2_boards},
                                   {PACKAGE_PLATFORM_FILE, &platform_text}})
    if (!read_file(o.staging + "/" + file, *text)) errors.push_back(std::string(file) + ": cannot be read");
  std::string previous_index;
  if (!o.previous.empty() && !read_file(o.previous, previous_index))
    errors.push_back(o.previous + ": the previous index cannot be read");
  const PackageFacts facts = read_package_facts(facts_text, errors);

  const std::string release = newest_release();
  std::vector<Placement> plan;
  if (release.empty() || !install_plan(PlanInputs{release, nullptr}, plan, nullptr)) {
    std::fprintf(stderr, "kestro_package_build: the payload has no release to take the platform from\n");
    return 1;
  }
  std::vector<std::string> collisions;
  std::string plan_error;
  if (!plan_collisions(PlanInputs{release, nullptr}, collisions, &plan_error)) errors.push_back(plan_error);
  errors.insert(errors.end(), collisions.begin(), collisions.end());
  const std::string platform_dir = release_location(release, "BOARDS_SUBDIR").value_or("");
  const std::string tools_dir = release_location(release, "TOOL_SUBDIR").value_or("");
  const std::string examples_dir = release_location(release, "EXAMPLES_SUBDIR").value_or("");
  // The platform's folder name is its architecture: hardware/PACKAGER/ARCH/.
  std::string architecture = platform_dir.substr(0, platform_dir.size() - 1);
  architecture = architecture.substr(architecture.rfind('/') + 1);

  // The release's boards.txt with the IDE 2.x keys after it: a key there
  // replaces the same key before it, as the client reads the file.
  std::string boards_text;
  // The release is the version the tree records, which an install leaves
  // as lib/kestrokit.txt: the same number in both IDEs.
  const std::string version = payload_version();
  if (ReleaseVersion parsed; !release_version_parse(version, &parsed))
    errors.push_back("kestrokit.txt: \"" + version + "\" is no version the clients can order (as 1.57)");
  std::map<std::string, Archive> tools;
  Archive platform;
  platform.top = facts.package + "-" + architecture + "-" + version;
  platform.file = platform.top + ".tar.gz";
  for (const Placement& p : plan) {
    if (p.kind != Placement::Kind::FILE) continue;
    ArchiveFile f{"", payload_data[p.source], payload_sizes[p.source], p.executable};
    if (!platform_dir.empty() && p.path.rfind(platform_dir, 0) == 0) {
      f.path = p.path.substr(platform_dir.size());
      if (f.path == "boards.txt") {
        boards_text.assign(reinterpret_cast<const char*>(f.bytes), f.size);
        continue;
      }
      if (f.path == "platform.txt") continue;
      platform.files.push_back(f);
    } else if (!tools_dir.empty() && p.path.rfind(tools_dir, 0) == 0) {
      const std::string rest = p.path.substr(tools_dir.size());
      const std::size_t slash = rest.find('/');
      const std::string tool = slash == std::string::npos ? facts.programs_tool : rest.substr(0, slash);
      f.path = slash == std::string::npos ? rest : rest.substr(slash + 1);
      tools[tool].files.push_back(f);
    } else if (!examples_dir.empty() && p.path.rfind(examples_dir, 0) == 0) {
      f.path = "examples/" + p.path.substr(examples_dir.size());
      platform.files.push_back(f);
    }
  }
  if (!boards_text.empty() && boards_text.back() != '\n') boards_text += '\n';
  boards_text += ide2_boards;
  platform.files.push_back({"boards.txt", bytes_of(boards_text), boards_text.size(), false});
  platform.files.push_back({"platform.txt", bytes_of(platform_text), platform_text.size(), false});

  std::vector<std::string> program_bytes(o.programs.size());
  for (std::size_t i = 0; i < o.programs.size(); ++i) {
    const auto& [name, file] = o.programs[i];
    if (!read_file(file, program_bytes[i])) {
      errors.push_back(joined({file, ": the program ", name, " cannot be read"}));
      continue;
    }
    tools[name].files.push_back({name, bytes_of(program_bytes[i]), program_bytes[i].size(), true});
  }
  std::vector<std::string> tool_names;
  for (auto& [name, archive] : tools) {
    tool_names.push_back(name);
    archive.tool = name;
    archive.top = name;
    archive.file = joined({name, "-", version, "-", PACKAGE_HOST, ".tar.gz"});
  }
  // Two files of one path in one archive: the client would unpack one of
  // them, whichever came last (a vendor file named like one of our
  // programs, say).
  std::vector<const Archive*> every{&platform};
  for (const auto& [name, archive] : tools) every.push_back(&archive);
  for (const Archive* a : every) {
    std::set<std::string> paths;
    for (const ArchiveFile& f : a->files)
      if (!paths.insert(f.path).second)
        errors.push_back(
            joined({a->tool.empty() ? "the platform" : "tool " + a->tool, ": two files are named ", f.path,
                    " in its archive (a file of the tree and a program of the build?)"}));
  }
  for (const auto& [what, name] :
       {std::pair<const char*, std::string>{"the architecture", architecture}, {"the version", version}})
    if (!package_name_ok(name))
      errors.push_back(joined({what, " \"", name, "\" may hold only ", PACKAGE_NAME_CHARACTERS}));
  const Properties boards = read_properties(boards_text);
  const Properties platform_properties = read_properties(platform_text);
  check_package_rules(facts, boards, platform_properties, platform_text, ide2_boards, tool_names, errors);
  ToolFiles tool_files;
  for (const auto& [name, archive] : tools)
    for (const ArchiveFile& f : archive.files) tool_files[name].push_back(f.path);
  check_build_recipes(boards, platform_properties, tool_files, errors);
  if (board_ids(boards).empty())
    errors.push_back(release + "/boards.txt and " + PACKAGE_BOARDS_FILE + ": no board (KEY.name=...)");
  if (!errors.empty()) {
    for (const std::string& e : errors) std::fprintf(stderr, "kestro_package_build: %s\n", e.c_str());
    return 1;
  }

  // The archives are compressed side by side; each is the same bytes
  // whichever thread writes it.
  std::vector<Archive*> all{&platform};
  for (auto& [name, archive] : tools) all.push_back(&archive);
  // The largest first: the toolchains decide how long the whole takes.
  std::sort(all.begin(), all.end(), [](const Archive* a, const Archive* b) {
    std::uint64_t sa = 0, sb = 0;
    for (const ArchiveFile& f : a->files) sa += f.size;
    for (const ArchiveFile& f : b->files) sb += f.size;
    return sa != sb ? sa > sb : a->file < b->file;
  });
  work_pool_run(all.size(), std::max(1U, std::thread::hardware_concurrency()), [&](unsigned, std::size_t i) {
    Archive* a = all[i];
    if (!write_tar_gz(partial(o.out, a->file), a->top, a->files, a->result, &a->error) && a->error.empty())
      a->error = a->file + ": not written";
  });
  for (const Archive* a : all)
    if (!a->error.empty()) errors.push_back(a->error);

  std::vector<IndexArchive> tool_archives;
  tool_archives.reserve(tools.size());
  for (const auto& [name, a] : tools) tool_archives.push_back({name, a.file, a.result.sha256, a.result.size});
  const IndexArchive platform_archive{"", platform.file, platform.result.sha256, platform.result.size};
  const std::string index_file = "package_" + facts.package + "_index.json";
  std::string index, why;
  if (errors.empty() &&
      !package_index_json(facts, o.email, o.url, version, architecture, boards, platform_properties,
                          platform_archive, tool_archives, index, &why))
    errors.push_back(index_file + ": " + why);
  IndexHistory history;
  if (errors.empty() && !index_with_history(index, previous_index, o.replace, &history, &why))
    errors.push_back(o.previous + ": " + why);
  // A tool that keeps a published release is the same bytes under that
  // release's name.
  std::map<std::string, std::string> final_name;
  for (const Archive* a : all) final_name[a->file] = a->file;
  for (const ReusedTool& r : history.reused) final_name[r.built_archive] = r.archive;
  final_name[index_file] = index_file;
  if (errors.empty()) {
    std::ofstream out(partial(o.out, index_file), std::ios::binary | std::ios::trunc);
    out << history.index;
    if (!out.flush()) errors.push_back(o.out + "/" + index_file + ": cannot be written");
  }
  // Only a package whose every file was written whole takes the place of
  // what OUT holds; nothing else there is touched.
  // The index last: it must never name an archive that is not there yet.
  std::vector<std::string> files;
  files.reserve(all.size() + 1);
  for (const Archive* a : all) files.push_back(a->file);
  files.push_back(index_file);
  if (errors.empty()) {
    for (const std::string& f : files) {
      if (std::rename(partial(o.out, f).c_str(), (o.out + "/" + final_name[f]).c_str()) == 0) continue;
      // The index stays as it was, so it names no archive that is missing;
      // the archives renamed before this one are this build's.
      errors.push_back(o.out + "/" + final_name[f] + ": cannot be put in place; the index was not replaced");
      break;
    }
  }
  if (!errors.empty()) {
    for (const std::string& f : files) std::remove(partial(o.out, f).c_str());
    for (const std::string& e : errors) std::fprintf(stderr, "kestro_package_build: %s\n", e.c_str());
    return 1;
  }
  for (const Archive* a : all)
    std::printf("%s\t%llu\tSHA-256:%s\n", final_name[a->file].c_str(),
                static_cast<unsigned long long>(a->result.size), a->result.sha256.c_str());
  // Every release the index lists needs its archives where the index says.
  for (const std::string& archive : history.archives) {
    std::ifstream there(o.out + "/" + archive);
    if (!there)
      std::printf("keep on the server (named by the index, not in %s): %s\n", o.out.c_str(), archive.c_str());
  }
  return 0;
}
