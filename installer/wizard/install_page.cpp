// The install page and the wizard's install run: entries are placed in
// small batches from the idle callback, so the window stays responsive and
// the progress is redrawn between batches without a worker thread.
#include "install_page.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Wizard.H>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "backup.h"
#include "entry_router.h"
#include "error_report.h"
#include "ide2_install.h"
#include "install_logic.h"
#include "install_run.h"
#include "obsolete_libraries.h"
#include "page_parts.h"
#include "payload.h"
#include "preferences.h"

namespace {

// Seconds between the end of a run and its handler. The timeout lets the idle or button callback
// return first, and the handler then runs from the event loop.
constexpr double HAND_OVER_S = 0.01;

// Only Back and Cancel are activated again here; Install stays inactive until prepare_install_page
// runs. The composed text is a temporary, hence copy_label, and the run object is still held after
// its end so that its antivirus flag can be read.
void on_install_failed(void* data) {
  InstallPage& s = *static_cast<InstallPage*>(data);
  s.install_back_button->activate();
  s.install_cancel_button->activate();
  s.files_label->label("ERROR !!!");
  s.status_box->copy_label(
      compose_error_text(geteuid() == 0, s.error.c_str(), s.run && s.run->antivirus).c_str());
}

void on_install_finished(void* data) {
  InstallPage& s = *static_cast<InstallPage*>(data);
  s.show_next(nullptr, s.show_next_data);
  s.progress_bar->value(0);
}

// The result points into name, so it can serve as a label without a copy as long as name itself
// lives: "libraries/Foo/a.h" gives "a.h".
const char* base_name(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// Runs one batch per idle call. FLTK calls it again for as long as it stays registered, so
// returning after MORE is what continues the run, and install_position in the page carries the
// progress between calls.
void install_step(void* data) {
  InstallPage& s = *static_cast<InstallPage*>(data);
  const InstallerState& installer = s.inputs.installer;
  InstallRun& run = *s.run;
  const BatchResult result = place_batch(s.install_position, PAYLOAD_COUNT, payload_sizes,
                                         [&](int index) { return install_entry(run, index, &s.error); });
  if (result == BatchResult::MORE) {
    s.status_box->label(base_name(payload_names[s.install_position]));
    s.progress_bar->value(static_cast<float>(s.install_position));
    return;
  }
  // Both endings unregister the step first; otherwise FLTK would call it again on a run that has
  // ended.
  Fl::remove_idle(install_step, &s);
  // The commit is tried only when the last batch came back DONE, and a failed commit takes the
  // same exit as a failed entry.
  if (result == BatchResult::FAILED || !install_commit(run, &s.error)) {
    install_end(run);
    Fl::add_timeout(HAND_OVER_S, on_install_failed, &s);
    return;
  }
  PreferencesChange change;
  if (update_preferences(run.folder, installer.arduino_version, user_home(), &change))
    backup_note_preferences(run.folder, change.path, change.old_lines);
  // The install itself is complete: a library folder of an older add-on
  // that stays is named, and the run still ends as installed.
  std::vector<std::string> left;
  if (!remove_obsolete_libraries(run.folder, installer.release, &left))
    for (const std::string& dir : left)
      std::fprintf(stderr, "Unable to remove the obsolete library folder \"%s%s\"\n", run.folder.path.c_str(),
                   dir.c_str());
  // The run ends only after the preferences and the obsolete libraries have been handled, since
  // both work on run.folder.
  install_end(run);
  Fl::add_timeout(HAND_OVER_S, on_install_finished, &s);
}

// The IDE 2.x install writes its files on every core and renames them into
// place at the end, so it runs whole in one step; it takes about a second.
void ide2_step(void* data) {
  InstallPage& s = *static_cast<InstallPage*>(data);
  Fl::remove_idle(ide2_step, &s);
  Ide2Plan plan;
  std::vector<std::string> refusal;
  if (!ide2_plan(s.inputs.libraries, plan, &s.error) ||
      !ide2_install(s.inputs.ide2_folder, plan, refusal, &s.error)) {
    // Each line goes in front of the text so far: refusals a, b and error e become b, a, e on
    // three lines.
    for (const std::string& line : refusal) s.error = line + "\n" + s.error;
    Fl::add_timeout(HAND_OVER_S, on_install_failed, &s);
    return;
  }
  s.progress_bar->value(static_cast<float>(PAYLOAD_COUNT));
  Fl::add_timeout(HAND_OVER_S, on_install_finished, &s);
}

void on_install(Fl_Widget*, void* data) {
  InstallPage& s = *static_cast<InstallPage*>(data);
  s.install_position = 0;
  // With all three buttons inactive, no click on them can start a second run or leave the page
  // while idle callbacks work on this one.
  s.install_button->deactivate();
  s.install_back_button->deactivate();
  s.install_cancel_button->deactivate();
  s.progress_bar->value(0);
  s.files_label->label("Files to be installed:");
  // Every run starts from a new object, a retry after a failure included.
  s.run = std::make_unique<InstallRun>();
  s.error.clear();
  if (!s.inputs.ide2_folder.empty()) {
    s.status_box->copy_label(
        ("Kestro boards for Arduino IDE 2.x and arduino-cli, into " + s.inputs.ide2_folder).c_str());
    Fl::add_idle(ide2_step, &s);
    return;
  }
  if (!install_begin(*s.run, s.inputs.installer.target_folder,
                     PlanInputs{s.inputs.installer.release, s.inputs.libraries}, &s.error)) {
    Fl::add_timeout(HAND_OVER_S, on_install_failed, &s);
    return;
  }
  Fl::add_idle(install_step, &s);
}

}  // namespace

void build_install_page(InstallPage& s, const PageFrame& frame) {
  auto* page = new Fl_Group(0, 0, 500, 360);
  page_frame(frame, "Copy Files To Arduino Folder", "Click install to begin");
  // The box takes its width from this long text and keeps it when the label changes, which leaves
  // room for the shorter texts shown later.
  s.files_label = add_label(64, 80, FL_HELVETICA, 16, false, "Files to be installed:............");
  s.files_label->label("Click Install to begin");
  s.progress_bar = new Fl_Progress(64, 105, 372, 25);
  s.progress_bar->minimum(0);
  s.progress_bar->maximum(static_cast<float>(PAYLOAD_COUNT));
  s.progress_bar->value(0);
  s.status_box = new Fl_Box(64, 136, 372, 160);
  s.status_box->box(FL_NO_BOX);
  s.status_box->labelfont(FL_HELVETICA);
  s.status_box->labelsize(12);
  s.status_box->align(FL_ALIGN_TOP | FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  PageButtons b = page_buttons(frame, "Install");
  s.show_next = frame.next;
  s.show_next_data = frame.data;
  s.install_back_button = b.back;
  s.install_button = b.next;
  // Replaces the callback page_buttons gave this button; the window's Next is kept in show_next
  // and called only when a run succeeds.
  s.install_button->callback(on_install, &s);
  s.install_cancel_button = b.cancel;
  page->end();
}

// Leaves the run and the error alone; on_install renews both.
void prepare_install_page(InstallPage& s, InstallInputs inputs) {
  s.inputs = std::move(inputs);
  s.install_button->activate();
  s.status_box->label("");
  if (!s.inputs.ide2_folder.empty())
    s.status_box->copy_label(
        ("For Arduino IDE 2.x and arduino-cli, the Kestro boards go to their data folder " +
         s.inputs.ide2_folder)
            .c_str());
  s.files_label->label("Click Install to begin");
  s.progress_bar->value(0);
}
