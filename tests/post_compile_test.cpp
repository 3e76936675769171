// kestro_post_compile against the loader peer, each test in a network of
// its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrokit_vendor.h"
#include "loader_peer_process.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// KESTROKIT_SUPPORT_EMAIL has to be a string literal, because it is joined to its neighbours at
// compile time. The text has no newline at its end, so in expected output the next word follows
// directly, as in "went wrong here!quit".
const std::string NOTICE =
    "This error should never happen (when using Arduino).  Please report this to " KESTROKIT_SUPPORT_EMAIL
    "."
    "  In Kestro Loader, click Help > Verbose Info, then click Log > Save As and attach the log file to your "
    "message.  The log info is essential for any hope of figuring out what went wrong here!";
// Compared whole with standard output, so the blank first and last lines count, and a change to
// the tool's help text must be made here too.
const std::string USAGE =
    "\n"
    "kestro_post_compile - inform the Kestro Loader of freshly compiled code\n"
    "\n"
    "Usage:\n"
    "   kestro_post_compile [-v] -file=<file> -path=<path> [-tools=<toolspath>]\n"
    "                       [-board=<board>] [-port=<port>] [-portlabel=<name>]\n"
    "                       [-reboot]\n"
    "\n"
    "      -file=<file>        Code to program (without .hex) to your Kestro board\n"
    "      -path=<path>        Directory where <file.hex> is located\n"
    "      -tools=<toolspath>  Directory where Kestro Loader is located\n"
    "      -board=<board>      Board expected to be found\n"
    "      -port=<port>        USB location (from kestro_ports)\n"
    "      -portlabel=<name>   User visiable name for port\n"
    "      -reboot             Send request to go into bootloader mode\n"
    "      -v                  Show verbose info\n"
    "\n";
// Stands both for the command that the loader receives and for the part of the log record that
// repeats it. The version also occurs in the "Begin, version=1.57" records, so the two change
// together.
const std::string COMMENT = "comment: Kestrokit 1.57 - LINUX64 (kestro_post_compile)";

// A log record as the peer's transcript shows it.
std::string rec(const std::string& text, int code = 1) {
  // len counts the text as it was logged, and the newline added for a text without one is not
  // counted: rec("quit") gives "record code=1 len=4 text=quit" and a newline. Only the usage
  // record of a run without -file= and -path= is expected with code 0.
  return "record code=" + std::to_string(code) + " len=" + std::to_string(text.size()) + " text=" + text +
         (!text.empty() && text.back() == '\n' ? "" : "\n");
}

// GoogleTest builds a new fixture object for each test, so each has its own scratch folder, hex
// file, empty tools folder and transcript path. A test starts a LoaderPeer with peer_args, runs
// the tool with post_compile, and then compares the streams and what heard returns.
class PostCompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before a peer or the tool is started, since a child process inherits the network
    // of the process that starts it.
    enter_private_network();
    write_file(build + "/Blink.ino.hex", ":00000001FF\n");
    // Left empty, so by default there is neither a loader to start nor a reboot tool to run. Tests
    // that need one put it here themselves.
    fs::create_directories(tools);
  }

  RunResult post_compile(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // args is a copy, so the caller's list stays without the program path.
    args.insert(args.begin(), bin_path("kestro_post_compile"));
    RunOptions o;
    o.env = std::move(env);
    return run_program(args, o);
  }
  // The order matters: the control character test replaces an option by its index, 0 for -file=
  // and 1 for -path=.
  std::vector<std::string> normal_args() { return {"-file=Blink.ino", "-path=" + build, "-tools=" + tools}; }
  std::vector<std::string> peer_args(std::vector<std::string> more) {
    more.push_back("--transcript=" + transcript);
    // The slash binds tighter than the plus, so the path is built first and the option name is
    // then put before it.
    more.push_back("--log=" + scratch / "peer.log");
    return more;
  }
  // What the peer heard. It notes the last records and the closed
  // connection a moment after the tool has gone, so wait for the close.
  std::string heard() {
    // Declared outside the lambda so that the last text read is returned even when the wait runs
    // out; the caller's comparison then shows what was missing.
    std::string t;
    wait_until(
        [&] {
          t = read_file(transcript);
          // An empty transcript ends the wait at once, so a test that expects no connection is not
          // held up. The size check keeps the subtraction from wrapping below zero; 6 is the
          // length of "close" with its newline.
          return t.empty() || (t.size() >= 6 && t.compare(t.size() - 6, 6, "close\n") == 0);
        },
        2);
    return t;
  }
  // Uses heard for its wait alone, where the peer must still be running while its last notes are
  // written.
  void wait_for_close() { heard(); }

  // Has to stay above the three paths: members are initialised in the order of declaration, and
  // those are built from this one.
  ScratchDir scratch;
  const std::string build = scratch / "build";
  const std::string tools = scratch / "tools";
  const std::string transcript = scratch / "transcript.txt";
};

// The peer starts with another folder and file, so the tool has to send dir: and file:, ask for
// the status again and then switch auto mode on. The log goes out last, as one batch of nine
// records from "Begin" to "Disconnect".
TEST_F(PostCompileTest, CompleteRunIsByteExact) {
  RunResult r;
  {
    LoaderPeer peer(peer_args({"--dir=/elsewhere/", "--file=Other.hex"}));
    // Version 0.21.9 still makes the tool do its work and is logged. From 0.22.0 on it leaves
    // without connecting, as UsageAndNewCli checks.
    r = post_compile(normal_args(), {"ARDUINO_USER_AGENT=arduino-cli/0.21.9"});
    // Inside the block because the peer is destroyed at its end, and the close note has to be
    // written before that.
    wait_for_close();
  }
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string expected =
      "connect\n" + COMMENT + "\nstatus\ndir:" + build + "/\nfile:Blink.ino.hex\nstatus\nauto:on\nlog:9\n" +
      rec("Begin, version=1.57\n") + rec("ARDUINO_USER_AGENT = \"arduino-cli/0.21.9\"\n") +
      rec("Sending command: " + COMMENT + "\n") + rec("Status: 0, 0, 0, 0, 0, 0, /elsewhere/, Other.hex\n") +
      rec("Sending command: dir:" + build + "/\n") + rec("Sending command: file:Blink.ino.hex\n") +
      rec("Status: 1, 0, 0, 0, 0, 0, " + build + "/, Blink.ino.hex\n") + rec("Sending command: auto:on\n") +
      rec("Disconnect") + "close\n";
  EXPECT_EQ(heard(), expected);
}

TEST_F(PostCompileTest, TheSameFileIsNotSentAgain) {
  // The loader may report its folder with or without the final slash, and both must count as the
  // folder given in -path=.
  for (const std::string& dir : {build, build + "/"}) {
    // Both rounds use one path, so the first round's notes must go before the second peer starts.
    fs::remove(transcript);
    LoaderPeer peer(peer_args({"--dir=" + dir, "--file=Blink.ino.hex", "--auto=1"}));
    RunResult r = post_compile(normal_args());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string t = heard();
    // Cuts the log batch off and compares the commands alone. One status query and nothing after
    // it means that neither dir:, file: nor auto:on was sent.
    EXPECT_EQ(t.substr(0, t.find("log:")), "connect\n" + COMMENT + "\nstatus\n") << dir;
  }
}

// With a board online in auto mode, auto:off has to come before the new folder and file are named,
// and a second status query follows them.
TEST_F(PostCompileTest, OnlineAutoModeIsSwitchedOffThenOn) {
  LoaderPeer peer(peer_args({"--online=1", "--auto=1"}));
  RunResult r = post_compile(normal_args());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string t = heard();
  // online stays 1 at the second query, so auto:on is not sent.
  EXPECT_EQ(t.substr(0, t.find("log:")),
            "connect\n" + COMMENT + "\nstatus\nauto:off\ndir:" + build + "/\nfile:Blink.ino.hex\nstatus\n");
}

// The loader's side of a run: its commands and log batches, without the
// connect and close notes (the peer may note a close after the next
// connection's connect).
std::string commands_and_records(const std::string& transcript) {
  std::string kept;
  size_t at = 0;
  while (at < transcript.size()) {
    size_t end = transcript.find('\n', at);
    // The newline belongs to its line, and a last line without one runs to the end of the text. A
    // half-written "close" is therefore kept, and a caller that polls sees a mismatch until the
    // line is complete.
    end = end == std::string::npos ? transcript.size() : end + 1;
    const std::string line = transcript.substr(at, end - at);
    if (line != "connect\n" && line != "close\n") kept += line;
    at = end;
  }
  return kept;
}

std::string batch(const std::vector<std::string>& records) {
  // The count comes from the list, so it cannot disagree with the records: batch({quit}) gives
  // "log:1", a newline and the one quit record.
  std::string b = "log:" + std::to_string(records.size()) + "\n";
  for (const std::string& r : records) b += r;
  return b;
}

// Every failure the tool can meet: what it writes on each stream, its exit
// status, and what the loader hears (commands, and the log batch that
// carries the failure's own record and "quit").
TEST_F(PostCompileTest, EveryFailureTextInItsSituation) {
  // The tool is given the path without a final slash but sends it with one, so the expected
  // commands and status records use this form.
  const std::string dir = build + "/";
  const std::string begin = rec("Begin, version=1.57\n");
  const std::string quit = rec("quit");
  auto sent = [](const std::string& command) { return rec("Sending command: " + command + "\n"); };
  auto status = [](const std::string& fields) { return rec("Status: " + fields + "\n"); };
  // The last two fields are folder and file. A loader that has been given neither leaves them
  // empty, hence the two commas with only a space between them.
  const std::string idle = status("0, 0, 0, 0, 0, 0, , ");
  // The first field has become 1 here. In the row with the missing hex file it stays 0, and the
  // tool reports that the sketch cannot be read.
  const std::string sent_file = status("1, 0, 0, 0, 0, 0, " + dir + ", Blink.ino.hex");
  // Kept apart from the advice that follows it because the log record holds only this part, while
  // standard error gets both.
  const std::string busy_text = "Kestro Loader is currently busy with another operation (p).  ";
  const std::string busy_err =
      busy_text + "Please try again in a few seconds, or restart Kestro Loader.\nquit";
  // Likewise the log record ends after the tab and the space, and only standard error carries the
  // notice too.
  const std::string auto_text = "Unable to configure Kestro Loader to Auto mode!\t ";
  // Ends before the second status query, so that rows can add what comes next: a refusal, busy
  // replies or a normal end.
  const std::string to_file = COMMENT + "\nstatus\ndir:" + dir + "\nfile:Blink.ino.hex\n";
  // A run that succeeds up to the closing of the log. The -reboot rows add further batches to it,
  // because there the failure comes after the file has been handed over.
  const std::string whole_run =
      to_file + "status\nauto:on\n" +
      batch({begin, sent(COMMENT), idle, sent("dir:" + dir), sent("file:Blink.ino.hex"), sent_file,
             sent("auto:on"), rec("Disconnect")});
  // Six status queries, each answered busy, and their six records.
  std::string six_busy;
  // Ends with ten records: these two, six busy statuses, the busy text and quit. The list below
  // ends with thirteen, as it starts with five.
  std::vector<std::string> busy_start = {begin, sent(COMMENT)};
  std::vector<std::string> busy_after_file = {begin, sent(COMMENT), idle, sent("dir:" + dir),
                                              sent("file:Blink.ino.hex")};
  // The sixth field, 2, is what a busy loader reports. The tool gives up after the sixth such
  // reply in a row, whether they start at the first query or only after the file was sent.
  for (int i = 0; i < 6; ++i) {
    six_busy += "status\n";
    busy_start.push_back(status("0, 0, 0, 0, 0, 2, , "));
    busy_after_file.push_back(status("1, 0, 0, 0, 0, 2, " + dir + ", Blink.ino.hex"));
  }
  // Goes through pointers so that the records are added to the two lists themselves; a braced list
  // of the vectors would hold copies.
  for (auto* records : {&busy_start, &busy_after_file}) {
    records->push_back(rec(busy_text));
    records->push_back(quit);
  }
  struct Case {
    const char* what;
    // An empty list is a loader with no special behaviour, not the absence of one.
    std::vector<std::string> peer;  // {"none"}: no loader listens
    // Since empty means the normal arguments, a run with no arguments cannot be written as a row.
    // The usage row passes -x instead, and UsageAndNewCli covers the bare call.
    std::vector<std::string> args;  // empty: the normal arguments
    // Most failures write to standard error and end in "quit" without a newline. The incomplete
    // status writes to standard output only, and usage errors put the help there and "usage" on
    // standard error.
    std::string out, err;
    std::string heard;  // commands_and_records of the transcript
    // Words placed before the tool's path, to run it through other programs. The default lets rows
    // leave the field out.
    std::vector<std::string> prefix = {};
  } cases[] = {
      {"old loader",
       {"--version=1.41"},
       {},
       "",
       "Found Kestro Loader version 1.41, but the minimum required is 1.42.\n"
       "Please use File > Quit in Kestro Loader.  The new version\n"
       "will open automatically on your next Verify or Upload.\nquit",
       batch({begin, rec("Found version 1.41, but the minimum "), rec("required is 1.42.\n"), quit})},
      {"comment refused",
       {"--refuse=comment"},
       {},
       "",
       "Kestro Loader error responding to comment (p)\nquit",
       COMMENT + "\n" +
           batch({begin, sent(COMMENT), rec("Kestro Loader error responding to comment (p)\n"), quit})},
      {"busy", {"--busy=6"}, {}, "", busy_err, COMMENT + "\n" + six_busy + batch(busy_start)},
      {"busy after the file",
       {"--busy-from=2"},
       {},
       "",
       busy_err,
       to_file + six_busy + batch(busy_after_file)},
      {"auto:off refused",
       {"--online=1", "--auto=1", "--refuse=auto:off"},
       {},
       "",
       auto_text + NOTICE + "quit",
       COMMENT + "\nstatus\nauto:off\n" +
           batch({begin, sent(COMMENT), status("0, 1, 1, 0, 0, 0, , "), sent("auto:off"), rec(auto_text),
                  quit})},
      {"dir refused",
       {},
       {"-file=Blink.ino", "-path=/no/such/dir"},
       "",
       "Kestro Loader could not find the directory /no/such/dir\nquit",
       COMMENT + "\nstatus\ndir:/no/such/dir/\n" +
           batch({begin, sent(COMMENT), idle, sent("dir:/no/such/dir/"),
                  rec("Kestro Loader could not find the directory /no/such/dir\n"), quit})},
      {"file refused",
       {"--refuse=file:"},
       {},
       "",
       "Kestro Loader could not find the file Blink.ino\nquit",
       to_file + batch({begin, sent(COMMENT), idle, sent("dir:" + dir), sent("file:Blink.ino.hex"),
                        rec("Kestro Loader could not find the file Blink.ino\n"), quit})},
      {"file unreadable",
       {},
       {"-file=Missing", "-path=" + build},
       "",
       "Kestro Loader is unable to read your compiled sketch (p) " + NOTICE + "quit",
       COMMENT + "\nstatus\ndir:" + dir + "\nfile:Missing.hex\nstatus\n" +
           batch({begin, sent(COMMENT), idle, sent("dir:" + dir), sent("file:Missing.hex"),
                  status("0, 0, 0, 0, 0, 0, " + dir + ", Missing.hex"),
                  rec("Kestro Loader is unable to read your compiled sketch (p) "), quit})},
      {"auto:on refused",
       {"--refuse=auto:on"},
       {},
       "",
       auto_text + NOTICE + "quit",
       to_file + "status\nauto:on\n" +
           batch({begin, sent(COMMENT), idle, sent("dir:" + dir), sent("file:Blink.ino.hex"), sent_file,
                  sent("auto:on"), rec(auto_text), quit})},
      {"a status that never completes",
       {"--missing=state"},
       {},
       "Error reading Kestro Loader status!  (tpc)" + NOTICE,
       "",
       COMMENT + "\nstatus\nstatus\nstatus\nstatus\n" +
           batch({begin, sent(COMMENT), rec("Error reading Kestro Loader status!  fieldmask=DF\n")})},
      {"no -file= and -path=", {}, {"-x"}, USAGE, "usage\n", batch({rec("usage\n", 0)})},
      {"a control character in -path=",
       {},
       {"-file=Blink.ino", "-path=" + build + "\nauto:on"},
       "",
       "The -path= option holds a control character; Kestro Loader cannot be given it.\n",
       ""},
      {"no loader and no tools folder",
       {"none"},
       {"-file=Blink.ino", "-path=" + build},
       USAGE,
       "Opening Kestro Loader...\nTools directory is unknown!\n\n" + NOTICE + "usage\n",
       ""},
      {"no loader, and no process can be made to start it",
       {"none"},
       {},
       "",
       "Opening Kestro Loader...\nCould not start Kestro Loader application! (r=-1)\n  attempted: " + tools +
           "/kestro\nquit",
       "",
       // (LeakSanitizer's own thread could not start either.) A uid of its
       // own: the kernel refuses even the exec while any other process of
       // the uid runs, and other tests run as nobody beside this one.
       {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/prlimit", "--nproc=0", "--",
        "/usr/bin/setpriv", "--reuid=64917", "--regid=64917", "--clear-groups", "--"}},
      {"-reboot and no tools folder",
       {},
       {"-file=Blink.ino", "-path=" + build, "-reboot"},
       USAGE,
       "Tools directory is unknown!\n\n" + NOTICE + "usage\n",
       whole_run + batch({rec("Tools directory is unknown!\n\n"), rec("usage\n")})},
      {"-reboot and no reboot tool",
       {},
       {"-file=Blink.ino", "-path=" + build, "-tools=" + tools, "-reboot"},
       "",
       "Could not run kestro_reboot utility (r=0)\nquit",
       whole_run + batch({rec("Running kestro_reboot: " + tools + "/kestro_reboot")}) +
           batch({rec("Could not run kestro_reboot utility (r=0)\n"), quit})},
  };
  for (const Case& c : cases) {
    // Rows without a loader are compared with an empty transcript, so notes from the row before
    // must not remain.
    fs::remove(transcript);
    RunResult r;
    {
      // A pointer because some rows have no peer. It is released at the end of the block, before
      // the next row starts its own.
      std::unique_ptr<LoaderPeer> peer;
      if (c.peer != std::vector<std::string>{"none"}) peer = std::make_unique<LoaderPeer>(peer_args(c.peer));
      std::vector<std::string> argv = c.prefix;
      argv.push_back(bin_path("kestro_post_compile"));
      // The conditional yields a temporary copy of whichever list is chosen, and the range-for
      // keeps that copy alive for the whole loop.
      for (const std::string& a : c.args.empty() ? normal_args() : c.args) argv.push_back(a);
      // Not post_compile, which puts the tool's path first and so leaves no room for the prefix.
      r = run_program(argv);
      // The peer notes what it heard a moment after the tool has gone, one
      // connection after another: wait for all of it (or time out).
      if (peer) wait_until([&] { return commands_and_records(read_file(transcript)) == c.heard; }, 5);
    }
    // EXPECT rather than ASSERT, so that one failing row does not hide the rows after it; c.what
    // names the row.
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(commands_and_records(read_file(transcript)), c.heard) << c.what;
  }
}

TEST_F(PostCompileTest, StatusThatNeverCompletes) {
  LoaderPeer peer(peer_args({"--missing=state"}));
  RunResult r = post_compile(normal_args());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error reading Kestro Loader status!  (tpc)" + NOTICE);
  EXPECT_EQ(r.err, "");
  // The log record differs from the text on standard output: it names the field mask in place of
  // the notice.
  EXPECT_NE(heard().find(rec("Error reading Kestro Loader status!  fieldmask=DF\n")), std::string::npos)
      << heard();
  // A missing "status" would give npos, which is not below the size, so this checks that at least
  // one query was made.
  EXPECT_EQ(heard().find("status\n") < heard().size(), true);
  size_t queries = 0;
  // Neighbouring queries share a newline, so the search moves on by one character and not by the
  // length of the match. Skipping whole matches would count only two of the four. The repeated
  // calls of heard give the same text because the connection is closed by now.
  for (size_t at = heard().find("\nstatus\n"); at != std::string::npos;
       at = heard().find("\nstatus\n", at + 1))
    ++queries;
  EXPECT_EQ(queries, 4u);
}

// A reply cut off by the loader must end the run with the same message as a reply that lacks a
// field, and not leave the tool waiting.
TEST_F(PostCompileTest, ALoaderThatHangsUpMidReply) {
  LoaderPeer peer(peer_args({"--close-mid-reply"}));
  RunResult r = post_compile(normal_args());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error reading Kestro Loader status!  (tpc)" + NOTICE);
}

TEST_F(PostCompileTest, UsageAndNewCli) {
  // Runs before a peer exists: the missing arguments must be found before the tool looks for a
  // loader.
  RunResult r = post_compile({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, USAGE);
  EXPECT_EQ(r.err, "usage\n");

  // Listens so that a connection, if one were made, would show up in the transcript. One peer
  // serves the three runs.
  LoaderPeer peer(peer_args({}));
  // The nightly build has a date where the others have a version number, and it must be treated as
  // a new one.
  for (const char* agent : {"arduino-cli/0.22.0", "arduino-cli/1.0.0", "arduino-cli/nightly-20220611"}) {
    r = post_compile(normal_args(), {std::string("ARDUINO_USER_AGENT=") + agent});
    EXPECT_EQ(r.exit_code, 0) << agent;
    EXPECT_EQ(r.out + r.err, "") << agent;
  }
  EXPECT_EQ(heard(), "");  // no connection at all
}

TEST_F(PostCompileTest, StartsALoaderThatListensLate) {
  // The loader notes where its standard streams lead: to /dev/null, never
  // closed (its first files would become descriptors 0 to 2) and never the
  // tool's own pipes (the IDE would wait for them to close).
  const std::string streams = scratch / "streams";
  // In the script $$ stays the shell's own process id even inside $(...), so the links read are
  // those of the shell and not of the substitution, whose output is a pipe. The exec then turns
  // the same process into the peer. Its 1000 ms delay fits within the tool's twenty attempts, 100
  // ms apart.
  write_file(tools + "/kestro",
             "#!/bin/sh\nfds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
             "echo \"$fds\" >'" +
                 streams + "'\nexec '" + bin_path("kestro_loader_peer") +
                 "' --listen-delay=1000 --idle-exit=3 '--transcript=" + transcript + "'\n");
  // The script needs the execute bit, or the tool could not start it.
  fs::permissions(tools + "/kestro", fs::perms::owner_all);
  RunResult r = post_compile(normal_args());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Opening Kestro Loader...\n");
  // The opening message is no failure: the tool goes on to connect and completes the normal
  // sequence up to auto:on.
  EXPECT_NE(heard().find("auto:on\n"), std::string::npos);
  EXPECT_EQ(read_file(streams), "/dev/null\n/dev/null\n/dev/null\n");
}

// The loader's commands are separated by newlines, so a path holding a newline and "auto:on" would
// reach it as a dir: command followed by a second command. The tool has to refuse such options
// before it connects.
TEST_F(PostCompileTest, ControlCharactersInPathsAreNeverSentToTheLoader) {
  LoaderPeer peer(peer_args({}));
  for (const std::string& bad :
       {std::string("-path=") + build + "\nauto:on", std::string("-file=Blink\r.ino")}) {
    std::vector<std::string> args = normal_args();
    // The character after the dash tells the options apart: 'p' replaces index 1 of normal_args,
    // 'f' index 0.
    args[bad[1] == 'p' ? 1 : 0] = bad;
    RunResult r = post_compile(args);
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_EQ(r.err, std::string("The ") + (bad[1] == 'p' ? "-path=" : "-file=") +
                         " option holds a control character; Kestro Loader cannot be given it.\n");
  }
  EXPECT_EQ(read_file(transcript), "");  // not even a connection
}

TEST_F(PostCompileTest, NoLoaderToStart) {
  // A steady clock, so that a change of the system time during the run cannot distort the
  // measurement.
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = post_compile(normal_args());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Opening Kestro Loader...\nUnable find Kestro Loader.  (p)  Is the Kestro Loader application "
            "running?\nquit");
  // Twenty attempts have nineteen gaps between them, and 19 times 100 ms is 1.9 s.
  EXPECT_GT(took, 1.9);  // twenty attempts, 100 ms apart

  // Without -tools= there is nowhere to look for the loader, so the tool prints its usage in place
  // of the message above.
  r = post_compile({"-file=Blink.ino", "-path=" + build});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Opening Kestro Loader...\nTools directory is unknown!\n\n" + NOTICE + "usage\n");
  EXPECT_EQ(r.out, USAGE);
}

TEST_F(PostCompileTest, RebootGetsExactlyItsArguments) {
  // copy_file carries the permission bits over, so the copy can be run. It leaves its arguments in
  // a .args file beside itself, one to a line.
  fs::copy_file(source_path("staging/kestro_reboot"), tools + "/kestro_reboot");
  LoaderPeer peer(peer_args({}));
  // Checks several rules at once: the final slash of -tools= is not doubled, the quotes around the
  // label go but its space stays within one argument, -v moves to the front, and -file=, -path=,
  // -tools= and -reboot are not passed on.
  RunResult r = post_compile({"-file=Blink.ino", "-path=" + build, "-tools=" + tools + "/", "-board=KESTRO41",
                              "-reboot", "-port=usb:1-2", "-portlabel=\"My Kestro 4.1\"",
                              "-portprotocol=Kestro", "-v"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(tools + "/kestro_reboot.args"),
            tools +
                "/kestro_reboot\n-v\n-board=KESTRO41\n-port=usb:1-2\n-portlabel=My Kestro "
                "4.1\n-portprotocol=Kestro\n");
  EXPECT_NE(heard().find(rec("Running kestro_reboot: " + tools + "/kestro_reboot")), std::string::npos)
      << heard();

  // The folder is missed only when the reboot tool is needed, after the loader has already been
  // given the file.
  r = post_compile({"-file=Blink.ino", "-path=" + build, "-reboot"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Tools directory is unknown!\n\n" + NOTICE + "usage\n");
  EXPECT_EQ(r.out, USAGE);
}

}  // namespace
