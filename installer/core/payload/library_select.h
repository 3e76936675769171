// Which optional libraries the user wants installed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Longest library name: a payload entry libraries/<name>/... with a longer
/// name is no optional library.
constexpr std::size_t LIBRARY_NAME_MAX = 255;

/// The library list as the engine sees it: lines numbered from 1, each a
/// library name with a check mark. The wizard's check browser implements it.
class LibraryList {
 public:
  virtual ~LibraryList() = default;
  virtual int line_count() const = 0;
  virtual const char* line_text(int line) const = 0;
  virtual bool line_checked(int line) const = 0;
};

/// The 1-based line of `name` in `list`, or 0 when it is not listed or
/// `list` is nullptr.
int library_line(const LibraryList* list, const char* name);

/// Whether the library `name` is to be installed: always without a list
/// (nullptr: every library), else when its line exists and is checked.
bool library_chosen(const LibraryList* list, const char* name);

/// The library of a payload entry name: the part after "libraries/" up to
/// the next "/". Empty for names outside, descriptors and names of 256
/// characters or more.
std::string optional_library_of(const char* entry_name);

/// The optional libraries of the payload, each once, in payload order: the
/// lines of the wizard's list and the names that --without= accepts.
std::vector<std::string> optional_libraries();

/// A fixed library list: every optional library, checked unless named in
/// `left_out`. The command line attaches one for --without=.
class FixedLibraryList : public LibraryList {
 public:
  explicit FixedLibraryList(const std::vector<std::string>& left_out);
  int line_count() const override { return static_cast<int>(names_.size()); }
  const char* line_text(int line) const override {
    return names_[static_cast<std::size_t>(line - 1)].c_str();
  }
  bool line_checked(int line) const override { return checked_[static_cast<std::size_t>(line - 1)]; }

 private:
  std::vector<std::string> names_;
  std::vector<bool> checked_;
};
