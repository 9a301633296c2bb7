// The protected copy's permissions: never readable by anyone who cannot read its source.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/read_file.hpp"
#include "files/protected_copy.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::ScopedUmask;
using testing::TempDir;

fs::path put(const TempDir& dir, const char* name, mode_t mode) {
  const fs::path path = dir / name;
  std::ofstream(path) << "Mario Rossi, via Roma 1";
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(ProtectedCopy, TakesTheSourcesBitsUnderTheUmask) {
  struct Case {
    mode_t source;
    mode_t umask;
    unsigned expected;
  };
  const Case cases[] = {
      {0600, 022, 0600},  {0600, 002, 0600}, {0640, 022, 0640},
      {0640, 002, 0640},  {0644, 022, 0644}, {0664, 002, 0664},
      {0666, 022, 0644},  {0400, 022, 0400}, {0755, 022, 0644},  // never executable, nor set-id
      {04755, 002, 0644},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path source = put(dir, "nota.txt", c.source);
    ScopedUmask mask(c.umask);
    auto written = write_protected_copy(source, "txt", "[PERSONA], via [INDIRIZZO]");
    ASSERT_TRUE(written.ok()) << std::oct << c.source;
    EXPECT_EQ(*written, dir / "nota-protetto.txt");
    EXPECT_EQ(file_mode(*written), c.expected)
        << std::oct << "source " << c.source << " umask " << c.umask;
    std::string content;
    EXPECT_FALSE(read_regular_file(*written, 1024, content));
    EXPECT_EQ(content, "[PERSONA], via [INDIRIZZO]");
  }
}

TEST(ProtectedCopy, ASourceThatCannotBeAskedGivesAnOwnerOnlyCopy) {
  TempDir dir;
  ScopedUmask mask(002);
  auto written = write_protected_copy(dir / "sparita.txt", "txt", "x");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(file_mode(*written), 0600u);
}

// The copy takes the folder's group (or the user's), not the source's: a group-readable source
// of another group must not become readable to this group's members.
TEST(ProtectedCopy, AnotherGroupReadsOnlyWhatEveryoneMay) {
  TempDir dir;
  const gid_t other_group = ::getegid() + 4242;
  const fs::path source = put(dir, "nota.txt", 0640);
  if (::chown(source.c_str(), static_cast<uid_t>(-1), other_group) != 0)
    GTEST_SKIP() << "changing a file's group needs privileges here";
  ::chmod(source.c_str(), 0640);  // chown may drop bits
  ScopedUmask mask(002);
  auto private_copy = write_protected_copy(source, "txt", "x");
  ASSERT_TRUE(private_copy.ok());
  EXPECT_EQ(file_mode(*private_copy), 0600u);

  ::chmod(source.c_str(), 0664);
  auto public_copy = write_protected_copy(source, "txt", "x");
  ASSERT_TRUE(public_copy.ok());
  EXPECT_EQ(public_copy->filename(), "nota-protetto (2).txt");
  EXPECT_EQ(file_mode(*public_copy), 0644u);  // the group may what others may, no more
}

}  // namespace
}  // namespace velamark
