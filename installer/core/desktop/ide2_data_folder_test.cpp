/*
 * Checks the settings reader at three levels. The first test feeds texts straight to
 * ide2_config_data and compares the folder and the exact message. The second builds a home for
 * each case in a scratch folder and goes through ide2_data_folder, covering missing, oversized and
 * irregular files. The third runs the lookup in a child process without root's rights and gets its
 * message back through a pipe. Messages are compared in full, so a change of wording or line
 * number in the reader shows up here.
 */
#include "ide2_data_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "file_io.h"
#include "handles.h"
#include "run_program.h"

namespace {

// Appears only in messages: the test that uses it passes the text directly and opens no file.
const std::string FILE_NAME = "/home/u/.arduinoIDE/arduino-cli.yaml";
// Two openings because the reader tells two failures apart: text it cannot follow, and a
// directories.data it has read but does not accept. The cases append the line number, counted from
// 1, and the reason.
const std::string UNREADABLE = "Unable to read \"" + FILE_NAME + "\", line ";
const std::string REFUSED = "\"" + FILE_NAME + "\", line ";

// The file as the IDE writes it.
const std::string IDE_LAYOUT =
    "board_manager:\n"
    "  additional_urls: []\n"
    "daemon:\n"
    "  port: \"50051\"\n"
    "directories:\n"
    "  data: /home/u/.arduino15\n"
    "  downloads: /home/u/.arduino15/staging\n"
    "  user: /home/u/Arduino\n"
    "library:\n"
    "  enable_unsafe_install: false\n";

// Each newline gains a carriage return, so "a\nb" becomes "a\r\nb". The layout converted this way
// must give the same folder as the original.
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace

TEST(Ide2DataFolderTest, WhatTheSettingsTextNames) {
  // In a case that names no folder and no error, the text must be read successfully and yield no
  // value. Cases with an error leave data empty, as a refusal must not hand out a folder.
  const struct {
    const char* what;
    std::string yaml;
    std::string data;   // empty: none named
    std::string error;  // empty: no error
  } cases[] = {
      {"the IDE's own file", IDE_LAYOUT, "/home/u/.arduino15", ""},
      {"the same with CR LF", crlf(IDE_LAYOUT), "/home/u/.arduino15", ""},
      {"no file text", "", "", ""},
      {"no directories", "daemon:\n  port: \"50051\"\n", "", ""},
      {"directories without data", "directories:\n  user: /home/u/Arduino\n", "", ""},
      {"directories with nothing", "directories:\nlibrary: {}\n", "", ""},
      {"keys in another order", "directories:\n  user: /u\n  data: /d\ndaemon:\n  port: \"1\"\n", "/d", ""},
      {"data under another section", "daemon:\n  data: /nope\n  directories:\n    data: /nope\ndata: /nope\n",
       "", ""},
      {"single quotes", "directories:\n  data: '/srv/it''s # here'\n", "/srv/it's # here", ""},
      {"double quotes", "directories:\n  data: \"/srv/a\\\"b\\\\c\\u00e9\\x41\\/x\"  # c\n",
       "/srv/a\"b\\c\xc3\xa9"
       "A/x",
       ""},
      {"comments", "# settings\ndirectories: # folders\n  # the data\n  data: /srv/x#1 # where boards go\n",
       "/srv/x#1", ""},
      {"trailing slashes", "directories:\n  data: /srv/x//\n", "/srv/x", ""},
      {"the root", "directories:\n  data: \"//\"\n", "/", ""},
      {"flow style", "directories: {user: /u, data: \"/srv/a b\",}  # c\n", "/srv/a b", ""},
      {"an empty flow mapping", "directories: {}\n", "", ""},
      {"quoted keys", "\"directories\":\n  'data' : /srv/q\n", "/srv/q", ""},
      {"a marker and a byte order mark", "\xef\xbb\xbf---\ndirectories:\n  data: /srv/m\n", "/srv/m", ""},
      {"directories-like text in a block scalar",
       "notes: |\n  directories:\n    data: /nope\n\n  more\ndirectories:\n  data: /srv/b\n", "/srv/b", ""},
      {"values that go on over lines elsewhere",
       "board_manager:\n  additional_urls: [\n    \"https://a/x.json\", # one\n    'b]'\n  ]\n  note: \"a\n"
       "    b\"\nurls:\n- one\n- \"two\"\ndirectories:\n  builtin:\n    tools: /t\n  user: a\n    b\n  data: "
       "/srv/o\n",
       "/srv/o", ""},
      {"a tab", "directories:\n\tdata: /srv/t\n", "",
       UNREADABLE + "2: a tab in the indentation (YAML indents with spaces)"},
      {"a tab elsewhere", "daemon:\n  port: 1\n\tx: 2\n", "",
       UNREADABLE + "3: a tab in the indentation (YAML indents with spaces)"},
      {"flow style over lines", "directories: {data: /srv/f,\n  user: /u}\n", "",
       UNREADABLE + "1: directories {...} is not read; only plain or quoted keys and values on one line are"},
      {"nested flow style", "directories: {builtin: {tools: /t}, data: /srv/f}\n", "",
       UNREADABLE + "1: directories {...} is not read; only plain or quoted keys and values on one line are"},
      {"a relative folder", "directories:\n  data: arduino15\n", "",
       REFUSED + "2: directories.data \"arduino15\" is not an absolute path"},
      {"a folder in the home", "directories:\n  data: ~/x\n", "",
       REFUSED + "2: directories.data \"~/x\" is not an absolute path"},
      {"a null", "directories:\n  data: ~\n", "",
       REFUSED + "2: directories.data \"~\" is not an absolute path"},
      {"nothing", "directories:\n  data:\n", "", REFUSED + "2: directories.data is empty"},
      {"an empty text", "directories: {data: ''}\n", "", REFUSED + "1: directories.data is empty"},
      {"an escaped control character", "directories:\n  data: \"/a\\tb\\0\"\n", "",
       REFUSED + "2: directories.data holds an unprintable character (U+0000)"},
      {"a quoted value hiding directories", "daemon:\n  port: \"50051\ndirectories:\n  data: /srv/x\"\n", "",
       UNREADABLE + "3: not indented, but within the value that begins on line 2"},
      {"a value that never ends", "daemon:\n  ports: [1,\n    2\n", "",
       UNREADABLE + "2: a quoted or bracketed value that never ends"},
      {"data going on", "directories:\n  data: /srv/x\n  # c\n    /y\n", "",
       UNREADABLE + "4: directories.data goes on here; only a path on one line is read"},
      {"data on the next line", "directories:\n  data:\n    /srv/x\n", "",
       UNREADABLE + "3: directories.data goes on here; only a path on one line is read"},
      {"data as a block scalar", "directories:\n  data: |\n    /srv/x\n", "",
       UNREADABLE + "2: directories.data is not a path on one line, plain or quoted"},
      {"data as an alias", "directories:\n  data: *d\n", "",
       UNREADABLE + "2: directories.data is not a path on one line, plain or quoted"},
      {"data holding a key", "directories:\n  data: /a: b\n", "",
       UNREADABLE + "2: directories.data is not a path on one line, plain or quoted"},
      {"text after the quote", "directories:\n  data: \"/a\"b\n", "",
       UNREADABLE + "2: directories.data is not a path on one line, plain or quoted"},
      {"an unknown escape", "directories:\n  data: \"/a\\q\"\n", "",
       UNREADABLE + "2: an unknown or invalid escape in a double-quoted value"},
      {"data twice", "directories:\n  data: /a\n  data: /a\n", "",
       UNREADABLE + "3: directories.data again, first on line 2"},
      {"directories twice", "directories:\n  user: /u\ndirectories: {}\n", "",
       UNREADABLE + "3: directories again, first on line 1"},
      {"another case", "Directories:\n  data: /a\n", "",
       UNREADABLE + "1: key \"Directories\" is not read; the key is \"directories\""},
      {"a merge key", "base: &b\n  directories:\n    data: /a\n<<: *b\n", "",
       UNREADABLE + "4: a merge key (<<) is not read"},
      {"not a mapping", "directories: /srv/x\n", "", UNREADABLE + "1: directories is not a mapping"},
      {"a list", "directories:\n  - /srv/x\n", "", UNREADABLE + "2: a list item where a key belongs"},
      {"uneven keys", "directories:\n    user: /u\n  data: /d\n", "",
       UNREADABLE + "3: indented unlike the keys of directories above it"},
      {"no key", "directories\n", "", UNREADABLE + "1: not a \"key:\" line"},
      {"an indented start", "  directories:\n    data: /d\n", "",
       UNREADABLE + "1: indented, but no key above it"},
      {"a lone carriage return", "daemon:\r  port: 1\ndirectories:\n  data: /d\n", "",
       UNREADABLE + "1: an unprintable character (U+000D)"},
      {"a line separator", "a: b\n\xe2\x80\xa8\n", "", UNREADABLE + "2: an unprintable character (U+2028)"},
      {"no UTF-8", "a: \xc0\xaf\n", "", UNREADABLE + "1: not UTF-8 text"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> data;
    std::string err;
    const bool read = ide2_config_data(c.yaml, FILE_NAME, data, &err);
    // Success is expected exactly when no error is listed. These checks do not stop the loop, and
    // c.what tells which case failed.
    EXPECT_EQ(read, c.error.empty()) << c.what;
    EXPECT_EQ(err, c.error) << c.what;
    // value_or folds "no value" into the empty string, which is how the table writes it.
    EXPECT_EQ(data.value_or(""), c.data) << c.what;
  }
}

TEST(Ide2DataFolderTest, TheFileInTheHome) {
  ScratchDir scratch;
  // The final "#" opens a comment, so any number of "x" can follow without changing what the text
  // means. The line parts take 31 bytes; at the limit 1048545 "x" bring the file to exactly
  // 1048576, and the next case adds one more.
  const std::string data_line = "directories:\n  data: /srv/big\n#";
  // What stands at the settings path: nothing, a file with the given text, a folder or a FIFO.
  enum class Kind { NOTHING, TEXT, FOLDER, FIFO };
  const struct {
    const char* what;
    Kind kind;
    std::string text;
    std::string folder;  // below the home folder when relative; empty: an error
    std::string error;   // "FILE" stands for the settings file's path
  } cases[] = {
      {"no settings file", Kind::NOTHING, "", ".arduino15", ""},
      {"a file without data", Kind::TEXT, "daemon:\n  port: \"50051\"\n", ".arduino15", ""},
      {"a file with data", Kind::TEXT, "directories:\n  data: /srv/d/\n", "/srv/d", ""},
      {"a file at the size limit", Kind::TEXT,
       data_line + std::string(IDE2_CONFIG_SIZE_LIMIT - data_line.size(), 'x'), "/srv/big", ""},
      {"a file past it", Kind::TEXT,
       data_line + std::string(IDE2_CONFIG_SIZE_LIMIT + 1 - data_line.size(), 'x'), "",
       "Unable to read \"FILE\": larger than 1048576 bytes"},
      {"a folder in its place", Kind::FOLDER, "", "", "Unable to read \"FILE\": not a regular file"},
      {"a FIFO in its place", Kind::FIFO, "", "", "Unable to read \"FILE\": not a regular file"},
      {"a refusal names the file", Kind::TEXT, "directories:\n  data: x\n", "",
       "\"FILE\", line 2: directories.data \"x\" is not an absolute path"},
  };
  // A FIFO opened for a blocking read would wait here for ever: the alarm
  // ends the test instead.
  alarm(60);
  int n = 0;
  for (const auto& c : cases) {
    // A numbered home for each case keeps the files of one from reaching the next.
    const std::string home = scratch / std::to_string(++n);
    const std::string file = home + IDE2_CONFIG_FILE;
    // Made here for the case without a settings file too, so that the home exists and just the
    // file is missing.
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    if (c.kind == Kind::TEXT) write_file(file, c.text);
    // Writing a file below the settings path turns that path itself into a folder.
    if (c.kind == Kind::FOLDER) write_file(file + "/x", "");
    if (c.kind == Kind::FIFO) {
      // Written for its side effect of creating the parent folder. The file must then go, because
      // mkfifo fails on a path that exists.
      write_file(file, "");
      ASSERT_EQ(unlink(file.c_str()), 0);
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    }
    std::string folder;
    std::string err;
    // The home as a front end may pass it, with a "/" at its end.
    EXPECT_EQ(ide2_data_folder(home + "/", folder, &err), c.error.empty()) << c.what;
    std::string error = c.error;
    // The scratch path is not known when the table is built, so the placeholder is replaced now,
    // before the exact comparison.
    if (const std::size_t at = error.find("FILE"); at != std::string::npos) error.replace(at, 4, file);
    EXPECT_EQ(err, error) << c.what;
    // ".arduino15" becomes home + "/.arduino15" with a single "/", although the home was passed
    // with one at its end. An absolute folder is expected as written, and an empty one stays
    // empty.
    const std::string wanted = c.folder.empty() || c.folder[0] == '/' ? c.folder : home + "/" + c.folder;
    // After an expected error the folder is not looked at: both sides are empty.
    EXPECT_EQ(c.error.empty() ? folder : "", wanted) << c.what;
  }
  // Cancels the pending alarm, which would otherwise end the process during a later test.
  alarm(0);
  std::string folder;
  std::string err;
  // A relative home is refused before any file is opened, so this needs no setup.
  EXPECT_FALSE(ide2_data_folder("home/u", folder, &err));
  EXPECT_EQ(err, "The home folder \"home/u\" is not an absolute path");
}

TEST(Ide2DataFolderTest, AFileTheUserMayNotReadIsRefused) {
  // The user and group the child changes to when the tests run as root; otherwise it stays unused.
  constexpr uid_t NOBODY = 65534;
  ScratchDir scratch;
  const std::string home = scratch / "home";
  const std::string file = home + IDE2_CONFIG_FILE;
  write_file(file, "directories:\n  data: /srv/d\n");
  // Mode 0 shuts out even the owner, but not root.
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  // With each folder on the way open to others, a denial can come only from the file itself.
  for (const std::string& dir : {scratch.path(), home, home + "/.arduinoIDE"})
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  unique_fd from_child(ends[0]);
  unique_fd to_parent(ends[1]);
  // The identity is changed in a child because it cannot be taken back. The parent keeps its
  // rights for the remaining tests and for removing the scratch folder.
  const pid_t child = fork();
  // The group is changed before the user, since without root's user id the group change would be
  // denied. The child leaves through _exit, so it neither runs further tests nor cleans up the
  // parent's scratch folder. Its status tells the stage that failed: 2 for the identity, 3 for the
  // folders, 4 for the pipe.
  if (child == 0) {
    // Root reads any file: the check runs as someone else.
    if (geteuid() == 0 && (setresgid(NOBODY, NOBODY, NOBODY) != 0 || setresuid(NOBODY, NOBODY, NOBODY) != 0))
      _exit(2);
    // The folders must be open to the user, or the test proves nothing.
    if (access((home + "/.arduinoIDE").c_str(), X_OK) != 0) _exit(3);
    std::string folder;
    std::string err;
    // The result is judged by the message alone: had the file been read, err would be empty and
    // the parent's comparison would fail.
    ide2_data_folder(home, folder, &err);
    _exit(write_all(to_parent.get(), err.data(), err.size()) ? 0 : 4);
  }
  // The parent's copy of the write end must be closed first, or read_all would wait for an end of
  // data that never comes.
  to_parent.reset();
  std::string err;
  // Reading comes before waitpid, so the child cannot get stuck writing to a full pipe while the
  // parent waits for it to exit.
  EXPECT_TRUE(read_all(from_child.get(), err));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checked ahead of the message, so a setup that failed in the child is reported by its status
  // and not as a wrong text.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(err, "Unable to read \"" + file + "\": Permission denied");
}
