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

class LibrarySelectTest : public ::testing::Test {
 protected:
  void SetUp() override { library_select_reset(); }
  void TearDown() override { library_select_reset(); }
};

TEST_F(LibrarySelectTest, WithoutAListEverythingIsSelected) {
  EXPECT_TRUE(library_selected("Foo"));
  EXPECT_TRUE(library_selected("NoSuchLibrary"));
  EXPECT_EQ(library_line("Foo"), 0);
}

TEST_F(LibrarySelectTest, OnlyCheckedListedLibrariesAreSelected) {
  FakeList list;
  list.lines = {{"Foo", true}, {"Bar", false}};
  library_list_attach(&list);
  EXPECT_TRUE(library_selected("Foo"));
  EXPECT_FALSE(library_selected("Bar"));
  EXPECT_FALSE(library_selected("Baz"));
  EXPECT_EQ(library_line("Bar"), 2);
  EXPECT_EQ(library_line("Baz"), 0);
  EXPECT_EQ(library_line("Fo"), 0);
}

// The answers follow the list that is attached now and its check marks,
// whatever was asked before: a second install run may bring a list in
// another order, and the user may change a mark between runs.
TEST_F(LibrarySelectTest, AnswersFollowTheAttachedListAndItsMarks) {
  FakeList first;
  first.lines = {{"Foo", true}, {"Bar", false}, {"Qux", true}};
  library_list_attach(&first);
  EXPECT_EQ(library_line("Qux"), 3);
  EXPECT_TRUE(library_selected("Qux"));
  first.lines[2].second = false;
  EXPECT_FALSE(library_selected("Qux"));

  FakeList second;
  second.lines = {{"Qux", true}, {"Foo", false}};
  library_list_attach(&second);
  EXPECT_EQ(library_line("Qux"), 1);
  EXPECT_TRUE(library_selected("Qux"));
  EXPECT_FALSE(library_selected("Foo"));
  EXPECT_FALSE(library_selected("Bar"));
}

}  // namespace
