/*
 * Tests the writing of private files and write_all. Writes go through an injectable write
 * function, so short writes, EINTR, writes that accept nothing and failing writes can each be
 * produced. A new file must get mode 0600, an existing file keeps its mode and is truncated, and
 * every failure comes back as a std::error_code.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/private_file.hpp"
#include "core/read_file.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

using testing::TempDir;

class PrivateFile : public ::testing::Test {
 protected:
  // With umask 022 a file created with default bits would come out 0644, so the 0600 below must
  // come from the mode the writer asks for.
  testing::ScopedUmask umask_{022};
  TempDir dir_;
};

TEST_F(PrivateFile, NewFileIsOwnerOnly) {
  auto path = dir_ / "new.json";
  // A false error_code means success.
  EXPECT_FALSE(write_private_file(path, "hello"));
  EXPECT_EQ(testing::file_mode(path), 0600u);
  EXPECT_EQ(read_file(path), "hello");
}

TEST_F(PrivateFile, ExistingFileKeepsItsBitsAndIsTruncated) {
  auto path = dir_ / "old.json";
  ASSERT_FALSE(write_private_file(path, "a much longer first content"));
  // The mode is widened by hand so the next write can show it is left alone.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_FALSE(write_private_file(path, "short"));
  EXPECT_EQ(testing::file_mode(path), 0644u);
  // The longer first content leaves no tail, so the file was truncated before the write.
  EXPECT_EQ(read_file(path), "short");
}

TEST_F(PrivateFile, OpenFailureIsReported) {
  EXPECT_EQ(write_private_file(dir_ / "missing" / "x.json", "x"),
            std::make_error_code(std::errc::no_such_file_or_directory));
  // Only that some error comes back is checked, not which one.
  EXPECT_TRUE(write_private_file(dir_.path(), "x"));  // a folder cannot be opened for writing
}

// A write(2) stand-in that accepts at most `chunk` bytes and is interrupted before every
// other call, the way a slow pipe or a signal-heavy process behaves.
struct ChoppyWrite {
  std::size_t chunk;
  int calls = 0;
  ssize_t operator()(int fd, const void* data, std::size_t size) {
    // Odd-numbered calls fail with EINTR, so each piece takes two calls: one interrupted, one
    // accepted.
    if (++calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min(size, chunk));
  }
};

TEST_F(PrivateFile, ShortAndInterruptedWritesAreContinued) {
  std::string payload;
  for (int i = 0; i < 1000; ++i)
    payload += "line " + std::to_string(i) + "\n";
  auto path = dir_ / "chunks.json";
  ChoppyWrite choppy{7};
  EXPECT_FALSE(write_private_file(path, payload, std::ref(choppy)));
  EXPECT_EQ(read_file(path), payload);
  // The payload is 8890 bytes, so with 7-byte pieces it needs 1270 accepted writes and 2540 calls
  // in all; any extra or skipped retry changes the count.
  EXPECT_EQ(choppy.calls, 2 * static_cast<int>((payload.size() + 6) / 7));
}

TEST_F(PrivateFile, WriteAllThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ChoppyWrite choppy{3};
  // The 16 bytes go in 3-byte pieces, six of them, each after an interrupted call.
  EXPECT_FALSE(write_all(fds[1], "through the pipe", std::ref(choppy)));
  ::close(fds[1]);
  char buffer[64];
  ssize_t got = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
            "through the pipe");
}

TEST_F(PrivateFile, WriteThatAcceptsNothingOrFailsIsAFailure) {
  auto path = dir_ / "fail.json";
  auto zero = [](int, const void*, std::size_t) -> ssize_t { return 0; };
  // A write that reports 0 bytes is turned into io_error instead of being retried forever.
  EXPECT_EQ(write_private_file(path, "data", zero), std::make_error_code(std::errc::io_error));

  int calls = 0;
  auto full_after_two = [&calls](int fd, const void* data, std::size_t) -> ssize_t {
    if (++calls > 1) {
      errno = ENOSPC;
      return -1;
    }
    // The first call accepts 2 bytes; the second fails with ENOSPC, which comes back as its error
    // code.
    return ::write(fd, data, 2);
  };
  EXPECT_EQ(write_private_file(path, "data", full_after_two),
            std::make_error_code(std::errc::no_space_on_device));
  // Two calls prove the writer stops at the first failure that is not EINTR.
  EXPECT_EQ(calls, 2);

  // Nothing to write needs no call at all and leaves an empty file.
  EXPECT_FALSE(write_private_file(path, "", zero));
  EXPECT_EQ(read_file(path), "");
}

TEST(ReadFile, MissingOrFolderGivesNothing) {
  TempDir dir;
  // A missing file and a folder both give an empty optional, not an error.
  EXPECT_FALSE(read_file(dir / "absent"));
  EXPECT_FALSE(read_file(dir.path()));
}

}  // namespace
}  // namespace velamark
