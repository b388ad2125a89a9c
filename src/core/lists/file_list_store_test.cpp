/*
 * Runs the file-backed list store on a real temporary folder: round trips, id checks, unusable
 * content and a folder that cannot be made. The tests open their store through the fixture, except
 * the last, which calls create() itself to see it fail. Some also look into the folder directly,
 * to check file names and that nothing else was left there.
 */
#include "core/lists/file_list_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/testing/temp_dir.hpp"

namespace kesp::core::lists {
namespace {

namespace fs = std::filesystem;

class FileListStoreTest : public ::testing::Test {
 protected:
  // The store sits two levels below the temporary folder, so create() must make the missing parent
  // too. A second call within a test opens the same folder again.
  FileListStore open() {
    auto store = FileListStore::create(root_ / "data" / "lists");
    EXPECT_TRUE(store) << store.error().message;
    return std::move(*store);
  }
  core::testing::TempDir tmp_{"kesp-lists-"};
  // Members are initialised in declaration order, so tmp_ must stay above root_.
  const fs::path root_ = tmp_.path();
};

TEST_F(FileListStoreTest, SavesLoadsReplacesAndRemovesOneFilePerList) {
  auto store = open();
  EXPECT_EQ(store.load("feodo"), std::nullopt);
  ASSERT_TRUE(store.save("feodo", "# kesp filter list cache (merged ranges)\n192.0.2.0/24\n"));
  // The second text is shorter, so an append or a leftover tail of the first would show in the
  // load.
  ASSERT_TRUE(store.save("feodo", "# kesp filter list cache (merged ranges)\n"));
  EXPECT_EQ(store.load("feodo"), "# kesp filter list cache (merged ranges)\n");
  EXPECT_TRUE(fs::is_regular_file(root_ / "data" / "lists" / "feodo.txt"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "lists" / "feodo.json.tmp"));
  // A second store on the same folder sees what the first one left.
  EXPECT_EQ(open().load("feodo"), "# kesp filter list cache (merged ranges)\n");

  ASSERT_TRUE(store.remove("feodo"));
  EXPECT_EQ(store.load("feodo"), std::nullopt);
  EXPECT_TRUE(store.remove("feodo")) << "a missing file is success";
}

TEST_F(FileListStoreTest, RefusesIdsThatAreNoPlainFileName) {
  auto store = open();
  // One good file is written first; the count at the end then shows that the refused calls neither
  // added nor removed anything.
  ASSERT_TRUE(store.save("a", "x"));
  // Covers both length limits (0 and 41), upper case, dots, an underscore, both path separators, a
  // space and a non-ASCII letter.
  for (const std::string& id :
       std::vector<std::string>{"", std::string(41, 'a'), "A", "a.b", "a_b", "..", "../a", "a/b",
                                "a\\b", "a b", "\xC3\xA9"}) {
    EXPECT_FALSE(is_store_id(id)) << id;
    EXPECT_EQ(store.load(id), std::nullopt) << id;
    for (auto st : {store.save(id, "x"), store.remove(id)}) {
      ASSERT_FALSE(st) << id;
      EXPECT_EQ(st.error().code, api::ErrorCode::InvalidArgument);
      EXPECT_EQ(st.error().message, "invalid list id");
      EXPECT_EQ(st.error().details["field"], "id");
    }
  }
  for (const std::string& id :
       std::vector<std::string>{"a", std::string(40, 'z'), "spamhaus-drop-v4", "0-9"})
    EXPECT_TRUE(is_store_id(id)) << id;
  // Nothing but the one good file was written.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "data" / "lists")) {
    EXPECT_EQ(entry.path().filename(), "a.txt");
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(FileListStoreTest, TextThatIsNotUtf8LoadsAsNothing) {
  auto store = open();
  // Written past the store. Byte 0xFF never occurs in UTF-8, so the whole text is dropped, its
  // valid first line included.
  std::ofstream(root_ / "data" / "lists" / "bad.txt", std::ios::binary) << "1.2.3.4\n\xFF\n";
  EXPECT_EQ(store.load("bad"), std::nullopt);
  // A folder in the file's place is unreadable, not an error.
  fs::create_directories(root_ / "data" / "lists" / "dir.txt");
  EXPECT_EQ(store.load("dir"), std::nullopt);
}

TEST_F(FileListStoreTest, AFolderThatCannotBeMadeIsAnIoError) {
  // A plain file stands where the parent folder would have to be, so nothing can be created
  // beneath it.
  std::ofstream(root_ / "file") << "x";
  auto store = FileListStore::create(root_ / "file" / "lists");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().code, api::ErrorCode::Internal);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(store.error().message.rfind("I/O error: ", 0), 0u) << store.error().message;
}

}  // namespace
}  // namespace kesp::core::lists
