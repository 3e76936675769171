#include "package_layout.h"

#include "entry_router.h"
#include "locations.h"
#include "package_history.h"
#include "payload.h"
#include "validation.h"

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Sorts one placed file into the platform's folder or a tool's; files the
// IDE 2.x platform has no place for (the IDE's own folders) stay out.
void place_file(const Placement& p, const std::string& platform_dir, const std::string& tools_dir,
                const std::string& examples_dir, const std::string& programs_tool, PlatformLayout& layout) {
  LayoutFile f{"", payload_data[p.source], payload_sizes[p.source], p.executable, p.source};
  if (!platform_dir.empty() && p.path.starts_with(platform_dir)) {
    f.path = p.path.substr(platform_dir.size());
    if (f.path == "boards.txt") {
      layout.boards_text->assign(reinterpret_cast<const char*>(f.bytes), f.size);
      return;
    }
    // The IDE 2.x platform.txt is the package's own.
    if (f.path != "platform.txt") layout.platform.push_back(f);
  } else if (!tools_dir.empty() && p.path.starts_with(tools_dir)) {
    const std::string rest = p.path.substr(tools_dir.size());
    const std::size_t slash = rest.find('/');
    const std::string tool = slash == std::string::npos ? programs_tool : rest.substr(0, slash);
    f.path = slash == std::string::npos ? rest : rest.substr(slash + 1);
    layout.tools[tool].push_back(f);
  } else if (!examples_dir.empty() && p.path.starts_with(examples_dir)) {
    f.path = "examples/" + p.path.substr(examples_dir.size());
    layout.platform.push_back(f);
  }
}

}  // namespace

std::string layout_release() {
  std::string best;
  for (const std::string& release : payload_releases())
    if (version_code(release.c_str()) > version_code(best.c_str())) best = release;
  return best;
}

void package_layout(const LayoutTexts& texts, const LibraryList* chosen,
                    const std::vector<LayoutProgram>& programs, PlatformLayout& layout,
                    std::vector<std::string>& errors) {
  layout.release = layout_release();
  std::vector<Placement> plan;
  if (layout.release.empty() || !install_plan(PlanInputs{layout.release, chosen}, plan, nullptr)) {
    errors.push_back("the payload has no release to take the platform from");
    return;
  }
  std::vector<std::string> collisions;
  std::string plan_error;
  if (!plan_collisions(PlanInputs{layout.release, chosen}, collisions, &plan_error))
    errors.push_back(plan_error);
  errors.insert(errors.end(), collisions.begin(), collisions.end());
  const std::string platform_dir = release_location(layout.release, "BOARDS_SUBDIR").value_or("");
  const std::string tools_dir = release_location(layout.release, "TOOL_SUBDIR").value_or("");
  const std::string examples_dir = release_location(layout.release, "EXAMPLES_SUBDIR").value_or("");
  // The platform's folder name is its architecture: hardware/PACKAGER/ARCH/.
  layout.architecture = platform_dir.substr(0, platform_dir.empty() ? 0 : platform_dir.size() - 1);
  layout.architecture = layout.architecture.substr(layout.architecture.rfind('/') + 1);

  // The release is the version the tree records, which an install leaves
  // as lib/kestrokit.txt: the same number in both IDEs.
  layout.version = payload_version();
  if (ReleaseVersion parsed; !release_version_parse(layout.version, &parsed))
    errors.push_back("kestrokit.txt: \"" + layout.version +
                     "\" is no version the clients can order (as 1.57)");
  for (const Placement& p : plan)
    if (p.kind == Placement::Kind::FILE)
      place_file(p, platform_dir, tools_dir, examples_dir, texts.facts.programs_tool, layout);
  // A key of the IDE 2.x texts replaces the same key before it, as the
  // client reads the file.
  std::string& boards = *layout.boards_text;
  if (!boards.empty() && boards.back() != '\n') boards += '\n';
  boards += texts.ide2_boards;
  layout.platform.push_back({"boards.txt", bytes_of(boards), boards.size(), false, -1});
  layout.platform.push_back(
      {"platform.txt", bytes_of(texts.platform_text), texts.platform_text.size(), false, -1});
  for (const LayoutProgram& program : programs)
    layout.tools[program.name].push_back(
        {program.name, bytes_of(program.bytes), program.bytes.size(), true, -1});
}
