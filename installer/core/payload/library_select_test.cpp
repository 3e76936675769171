#include "library_select.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct FakeList : LibraryList {
  std::vector<std::pair<std::string, bool>> lines;
  int line_count() const override { return static_cast<int>(lines.size()); }
  const char* line_text(int line) const override {
    return lines[static_cast<size_t>(line - 1)].first.c_str();
  }
  bool line_checked(int line) const override { return lines[static_cast<size_t>(line - 1)].second; }
};

TEST(LibrarySelectTest, WithoutAListEverythingIsChosen) {
  EXPECT_TRUE(library_chosen(nullptr, "Foo"));
  EXPECT_TRUE(library_chosen(nullptr, "NoSuchLibrary"));
  EXPECT_EQ(library_line(nullptr, "Foo"), 0);
}

TEST(LibrarySelectTest, OnlyCheckedListedLibrariesAreChosen) {
  FakeList list;
  list.lines = {{"Foo", true}, {"Bar", false}};
  EXPECT_TRUE(library_chosen(&list, "Foo"));
  EXPECT_FALSE(library_chosen(&list, "Bar"));
  EXPECT_FALSE(library_chosen(&list, "Baz"));
  EXPECT_EQ(library_line(&list, "Bar"), 2);
  EXPECT_EQ(library_line(&list, "Baz"), 0);
  EXPECT_EQ(library_line(&list, "Fo"), 0);
}

// The answers follow the list given and its check marks, whatever was
// asked before: a second install run may bring a list in another order,
// and the user may change a mark between runs.
TEST(LibrarySelectTest, AnswersFollowTheListAndItsMarks) {
  FakeList first;
  first.lines = {{"Foo", true}, {"Bar", false}, {"Qux", true}};
  EXPECT_EQ(library_line(&first, "Qux"), 3);
  EXPECT_TRUE(library_chosen(&first, "Qux"));
  first.lines[2].second = false;
  EXPECT_FALSE(library_chosen(&first, "Qux"));

  FakeList second;
  second.lines = {{"Qux", true}, {"Foo", false}};
  EXPECT_EQ(library_line(&second, "Qux"), 1);
  EXPECT_TRUE(library_chosen(&second, "Qux"));
  EXPECT_FALSE(library_chosen(&second, "Foo"));
  EXPECT_FALSE(library_chosen(&second, "Bar"));
}

}  // namespace
