/*
 * Tests ContextStore, a newest-first list of ContextEntry values (id, domain, created_at in
 * seconds), together with the JSON file that backs it. insert puts the new entry first, drops an
 * older entry with the same id, prunes entries a day old or more as of the insert's time, and
 * keeps twenty. recent prunes the same way, returns up to its limit, and saves only when pruning
 * removed something. A store with a path saves by writing contexts.tmp and renaming it over the
 * file, with mode 0600. load accepts only a regular file within kContextsFileReadLimit that
 * decode_contexts reads strictly, and anything else gives an empty store.
 */
#include <gtest/gtest.h>

#include "core/private_file.hpp"
#include "core/read_file.hpp"
#include "flows/context_store.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

using testing::TempDir;

// Both values are seconds, the unit of created_at.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kDay = 86'400;

std::vector<std::string> ids_of(const std::vector<ContextEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries)
    ids.push_back(entry.id);
  return ids;
}

// A 022 umask would create files as 0644, so a saved file with mode 0600 shows the store restricts
// the mode itself. dir_ is declared before path_ because members initialise in declaration order.
class ContextStoreFile : public ::testing::Test {
 protected:
  // The test treats a false result from write_private_file as success.
  void put(std::string_view text) { ASSERT_FALSE(write_private_file(path_, text)); }
  std::optional<std::string> file() const { return read_file(path_); }

  testing::ScopedUmask umask_{022};
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "data" / "contexts.json";
};

// ---- pruning ----

TEST(ContextStore, AnEntryLivesUpToOneSecondBeforeADay) {
  // Ages at kNow are kDay-1, kDay, kDay+1, negative and 0. Only an age of kDay or more expires, so
  // "old" and "older" go. A future entry stays, and the remaining entries keep their given order.
  ContextStore store(std::nullopt, {{"young", "d", kNow - (kDay - 1)},
                                    {"old", "d", kNow - kDay},
                                    {"older", "d", kNow - kDay - 1},
                                    {"future", "d", kNow + 5000},
                                    {"now", "d", kNow}});
  store.expire(kNow);
  EXPECT_EQ(ids_of(store.entries()), (std::vector<std::string>{"young", "future", "now"}));
}

TEST(ContextStore, ZeroReferenceTimeGivesEveryLaterEntryAgeZero) {
  // The clock set before 1970 reads 0: nothing stored later is expired.
  ContextStore store(std::nullopt, {{"a", "d", kNow}, {"b", "d", 0}});
  store.expire(0);
  EXPECT_EQ(store.entries().size(), 2u);
}

// Re-inserting "a" removes its older entry and puts the new one first, so two entries remain.
TEST(ContextStore, InsertPutsNewestFirstAndReplacesTheSameId) {
  ContextStore store;
  store.insert("a", "hr_payroll", kNow);
  store.insert("b", "condominio", kNow + 1);
  store.insert("a", "fine_appeal", kNow + 2);
  EXPECT_EQ(store.entries(), (std::vector<ContextEntry>{{"a", "fine_appeal", kNow + 2},
                                                        {"b", "condominio", kNow + 1}}));
}

// "day-old" is exactly kDay older than the insert's time, so the insert itself removes it.
TEST(ContextStore, InsertPrunesAgainstItsOwnTime) {
  ContextStore store(std::nullopt, {{"day-old", "d", kNow - kDay}, {"fresh", "d", kNow - 10}});
  store.insert("new", "d", kNow);
  EXPECT_EQ(ids_of(store.entries()), (std::vector<std::string>{"new", "fresh"}));
}

// Inserting id0 through id20 gives twenty-one entries. The oldest, id0, is dropped, leaving id20
// first and id1 last.
TEST(ContextStore, TwentyOneProtectsLeaveTheTwentyNewest) {
  ContextStore store;
  for (int i = 0; i < 21; ++i)
    store.insert("id" + std::to_string(i), "d", kNow + static_cast<std::uint64_t>(i));
  ASSERT_EQ(store.entries().size(), 20u);
  EXPECT_EQ(store.entries().front().id, "id20");
  EXPECT_EQ(store.entries().back().id, "id1");
}

// A limit of 0 returns nothing, nullopt means no limit, and a limit above the count returns every
// entry.
TEST(ContextStore, RecentHonoursItsLimit) {
  ContextStore store;
  for (int i = 0; i < 5; ++i)
    store.insert("id" + std::to_string(i), "d", kNow + static_cast<std::uint64_t>(i));
  EXPECT_EQ(ids_of(store.recent(kNow + 10, 3)), (std::vector<std::string>{"id4", "id3", "id2"}));
  EXPECT_TRUE(store.recent(kNow + 10, 0).empty());
  EXPECT_EQ(store.recent(kNow + 10, std::nullopt).size(), 5u);
  EXPECT_EQ(store.recent(kNow + 10, 50).size(), 5u);
  EXPECT_EQ(store.entries().size(), 5u);  // a restore never removes an entry
  // At kNow+4+kDay, the newest entry, id4, is exactly a day old, so every entry expires.
  EXPECT_TRUE(store.recent(kNow + 4 + kDay, std::nullopt).empty());
}

// ---- the file ----

TEST(ContextsFormat, CompactArrayNewestFirstWithKeysInOrder) {
  EXPECT_EQ(encode_contexts({}), "[]");
  EXPECT_EQ(encode_contexts({{"1f0c", "hr_payroll", 1700000001}, {"a\"\\\n", "x", 0}}),
            "[{\"id\":\"1f0c\",\"domain\":\"hr_payroll\",\"created_at\":1700000001},"
            "{\"id\":\"a\\\"\\\\\\n\",\"domain\":\"x\",\"created_at\":0}]");
  // The largest uint64 value must survive an encode and decode round trip.
  std::vector<ContextEntry> max{{"m", "d", 18446744073709551615u}};
  EXPECT_EQ(decode_contexts(encode_contexts(max)), max);
}

TEST(ContextsFormat, StrictReaderAcceptsOnlyWellFormedArrays) {
  // Blanks around the array are allowed, unknown keys with any value are ignored, and keys may
  // come in any order.
  const char* good[] = {
      "[]",
      " \n[ ]\t\r\n",
      R"([{"id":"a","domain":"d","created_at":5,"extra":[null]},{"created_at":0,"domain":"e","id":"b"}])",
      R"([{"id":"a","domain":"d","created_at":18446744073709551615}])",
  };
  for (const char* text : good)
    EXPECT_TRUE(decode_contexts(text)) << text;
  EXPECT_EQ(decode_contexts(good[2]), (std::vector<ContextEntry>{{"a", "d", 5}, {"b", "e", 0}}));

  // Refused inputs include trailing text, a byte-order mark, a missing key, any duplicated key
  // (unknown ones too), wrong types, -0, fractions, exponents, quoted numbers and 2^64. Any one
  // bad element refuses the whole array.
  const char* bad[] = {
      "",
      "{}",
      "null",
      "[] x",
      "[],[]",
      "\xEF\xBB\xBF[]",
      "[1]",
      "[[]]",
      R"([{"id":"a","domain":"d","created_at":5},{"id":"b","created_at":6}])",
      R"([{"domain":"d","created_at":5}])",
      R"([{"id":"a","domain":"d"}])",
      R"([{"id":"a","id":"b","domain":"d","created_at":5}])",
      R"([{"id":"a","domain":"d","created_at":5,"x":1,"x":2}])",
      R"([{"id":7,"domain":"d","created_at":5}])",
      R"([{"id":"a","domain":null,"created_at":5}])",
      R"([{"id":"a","domain":"d","created_at":-1}])",
      R"([{"id":"a","domain":"d","created_at":-0}])",
      R"([{"id":"a","domain":"d","created_at":1.5}])",
      R"([{"id":"a","domain":"d","created_at":1e3}])",
      R"([{"id":"a","domain":"d","created_at":"5"}])",
      R"([{"id":"a","domain":"d","created_at":18446744073709551616}])",
  };
  for (const char* text : bad)
    EXPECT_FALSE(decode_contexts(text)) << text;
}

// The first insert saves on its own and creates the missing data folder.
TEST_F(ContextStoreFile, SaveWritesThroughATemporarySiblingAndOneRename) {
  ContextStore store(path_, {});
  store.insert("ctx", "hr_payroll", kNow);  // the data folder does not exist yet
  EXPECT_EQ(file(), R"([{"id":"ctx","domain":"hr_payroll","created_at":1700000000}])");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "contexts.tmp"));
  EXPECT_EQ(testing::file_mode(path_), 0600u);

  // The old file is replaced, not rewritten: another link to it keeps the old content.
  auto link = dir_ / "old-link";
  // A hard link shares the old inode. Because the save renames a new file into place, the link
  // still reads the old content.
  std::filesystem::create_hard_link(path_, link);
  store.insert("ctx2", "condominio", kNow + 1);
  EXPECT_EQ(read_file(link), R"([{"id":"ctx","domain":"hr_payroll","created_at":1700000000}])");
  EXPECT_EQ(file(), R"([{"id":"ctx2","domain":"condominio","created_at":1700000001},)"
                    R"({"id":"ctx","domain":"hr_payroll","created_at":1700000000}])");
}

TEST_F(ContextStoreFile, FailedTemporaryWriteLeavesTheFileAsItWas) {
  auto store = ContextStore::load(path_);
  store.insert("first", "d", kNow);
  auto before = file();
  // A directory at the temporary path cannot be opened as a file, so the save fails before any
  // rename.
  std::filesystem::create_directory(dir_ / "data" / "contexts.tmp");  // cannot be opened
  store.insert("second", "d", kNow + 1);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(store.entries().size(), 2u);  // memory stays the truth
}

// "a" is created at kNow-kDay+10. At kNow its age is kDay-10, so it stays and the marker survives.
// At kNow+10 its age is exactly kDay, so it expires and the file is rewritten.
TEST_F(ContextStoreFile, RecentWritesOnlyWhenItPruned) {
  auto store = ContextStore::load(path_);
  store.insert("a", "d", kNow - kDay + 10);
  store.insert("b", "d", kNow);
  // The marker is written after the inserts have saved, so any later save shows up as a changed
  // file.
  put("marker");
  store.recent(kNow, 3);  // nothing pruned
  EXPECT_EQ(file(), "marker");
  store.recent(kNow + 10, 3);  // "a" expires
  EXPECT_EQ(file(), R"([{"id":"b","domain":"d","created_at":1700000000}])");
}

// load neither caps nor prunes: thirty recent entries and one two days old all come back. The
// first recent call drops the stale entry, keeps the twenty newest, and saves them.
TEST_F(ContextStoreFile, LoadKeepsEverythingUntilTheFirstPrune) {
  std::vector<ContextEntry> thirty;
  for (int i = 0; i < 30; ++i)
    thirty.push_back({"id" + std::to_string(i), "d", kNow - static_cast<std::uint64_t>(i)});
  thirty.push_back({"stale", "d", kNow - 2 * kDay});
  std::filesystem::create_directories(path_.parent_path());
  put(encode_contexts(thirty));

  auto store = ContextStore::load(path_);
  EXPECT_EQ(store.entries(), thirty);
  EXPECT_EQ(store.path(), path_);
  EXPECT_EQ(store.recent(kNow, std::nullopt).size(), 20u);
  auto saved = decode_contexts(*file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, std::vector<ContextEntry>(thirty.begin(), thirty.begin() + 20));
}

// A missing file and a damaged one both load empty but keep their path, so the next insert
// overwrites the damaged file.
TEST_F(ContextStoreFile, DamagedOrMissingFileLoadsEmptyAndIsReplacedOnSave) {
  auto missing = ContextStore::load(path_);
  EXPECT_TRUE(missing.entries().empty());
  EXPECT_EQ(missing.path(), path_);

  std::filesystem::create_directories(path_.parent_path());
  put(R"([{"id":"a","domain":"d","created_at":5},{"id":"b","created_at":6}])");
  auto store = ContextStore::load(path_);
  EXPECT_TRUE(store.entries().empty());
  EXPECT_EQ(store.path(), path_);
  store.insert("c", "d", kNow);
  EXPECT_EQ(file(), R"([{"id":"c","domain":"d","created_at":1700000000}])");
}

// clear removes the saved file, and a second clear with no file still leaves the store empty.
TEST_F(ContextStoreFile, ClearDeletesTheFileAndALaterInsertCreatesItAgain) {
  auto store = ContextStore::load(path_);
  store.insert("a", "d", kNow);
  auto temp = dir_ / "data" / "contexts.tmp";
  ASSERT_FALSE(write_private_file(temp, "leftover"));
  store.clear();
  EXPECT_TRUE(store.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(read_file(temp), "leftover");  // the temporary sibling is not touched
  store.clear();                           // no file: nothing to report
  EXPECT_TRUE(store.recent(kNow, std::nullopt).empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
  store.insert("b", "d", kNow);
  EXPECT_TRUE(std::filesystem::exists(path_));
}

// A symlink planted at contexts.tmp must not be followed. The target keeps its text, and
// contexts.json becomes a regular 0600 file with no temporary left behind.
TEST_F(ContextStoreFile, APlantedTemporaryLinkIsNotWrittenThrough) {
  // Another file of the user's, and a link to it where the temporary file goes.
  const auto victim = dir_ / "notes.txt";
  ASSERT_FALSE(write_private_file(victim, "precious"));
  std::filesystem::create_directories(path_.parent_path());
  std::filesystem::create_symlink(victim, dir_ / "data" / "contexts.tmp");
  ContextStore store(path_, {});
  store.insert("ctx", "d", kNow);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(file(), R"([{"id":"ctx","domain":"d","created_at":1700000000}])");
  EXPECT_EQ(testing::file_mode(path_), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "contexts.tmp"));
}

// The entry is padded with blanks to exactly kContextsFileReadLimit bytes and still loads. One
// more byte gives an empty store.
TEST_F(ContextStoreFile, OnlyARegularFileWithinTheCapIsLoaded) {
  std::filesystem::create_directories(path_.parent_path());
  const std::string entry = R"([{"id":"a","domain":"d","created_at":5}])";
  // Padded with blanks to exactly the cap it loads; one byte more and it does not.
  put(entry + std::string(kContextsFileReadLimit - entry.size(), ' '));
  EXPECT_EQ(ContextStore::load(path_).entries().size(), 1u);
  put(entry + std::string(kContextsFileReadLimit - entry.size() + 1, ' '));
  EXPECT_TRUE(ContextStore::load(path_).entries().empty());

  // A FIFO waits for a writer and /dev/zero never ends: neither is read.
  std::filesystem::remove(path_);
  ASSERT_TRUE(testing::make_fifo(path_));
  EXPECT_TRUE(testing::returns_within(
      [&] { EXPECT_TRUE(ContextStore::load(path_).entries().empty()); }, path_));
  std::filesystem::remove(path_);
  // /dev/zero is not a regular file, so it is not read at all and the store loads empty.
  std::filesystem::create_symlink("/dev/zero", path_);
  EXPECT_TRUE(ContextStore::load(path_).entries().empty());
}

// Only the extension changes, so the temporary file lives in the same folder, where the rename
// that replaces the file happens.
TEST(ContextStorePath, TemporarySiblingReplacesTheExtension) {
  EXPECT_EQ(contexts_temp_path("/x/y/contexts.json"), "/x/y/contexts.tmp");
}

}  // namespace
}  // namespace velamark
