/*
 * Tests `capture_interactive`, which runs a selection program and reads the "x y width height" it
 * prints. It then asks a ScreenReader for that area and returns the pixels encoded as PNG.
 * `PictureScreen` is the reader: it records each requested area and can fail or produce
 * incompressible noise. The `Capture` fixture writes each case's shell script into a fresh
 * temporary directory and removes the directory afterwards. The cases cover how program outcomes
 * map to errors, use of an area printed by a failing program, read and size failures, start
 * failures, discarded error output and the strict rules of `parse_selection`.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/capture.hpp"
#include "image/png_codec.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;

// A screen of its own, its pixels kept as an X server keeps them (blue, green, red, unused): each
// pixel's colour tells where it is, and every read is remembered.
class PictureScreen : public ScreenReader {
 public:
  // Records the area before anything else, so tests can count requests even when the read fails.
  Result<ScreenPixels> read(const ScreenArea& area) override {
    reads.push_back(area);
    if (fail)
      return AppError(ErrorCode::capture_failed, "read");
    ScreenPixels image;
    image.width = area.width;
    image.height = area.height;
    // The bytes of each pixel, read as a little-endian 32-bit word, put red at bit 16, green at
    // bit 8 and blue at bit 0.
    image.shifts = {16, 8, 0};
    for (std::uint32_t y = 0; y < area.height; ++y) {
      for (std::uint32_t x = 0; x < area.width; ++x) {
        if (noise) {
          for (int channel = 0; channel < 3; ++channel) {
            // Advances the state once per colour byte and keeps its top byte, giving bytes that do
            // not compress.
            state = state * 6364136223846793005u + 1442695040888963407u;
            image.pixels.push_back(static_cast<std::uint8_t>(state >> 56));
          }
          image.pixels.push_back(0);
          continue;
        }
        // Each pixel is blue 90, green = row and red = column, truncated to 8 bits. For an area at
        // (10, 20), pixel x=3, y=1 is stored as bytes 90, 21, 13, 0.
        image.pixels.insert(image.pixels.end(), {90, static_cast<std::uint8_t>(area.y + y),
                                                 static_cast<std::uint8_t>(area.x + x), 0});
      }
    }
    return image;
  }
  std::vector<ScreenArea> reads;
  bool fail = false;
  bool noise = false;
  std::uint64_t state = 1;
};

// Each case runs a small shell script in place of the selection program.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velamark-captest-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the created
    // directory's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  // Each call overwrites the same select.sh, and the returned command runs it with no arguments.
  CaptureCommand script(const std::string& body) {
    fs::path path = root / "select.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // owner_all replaces the file's permissions with read, write and execute for the owner, so the
    // script can be started directly.
    fs::permissions(path, fs::perms::owner_all);
    return {path.string(), {}};
  }

  fs::path root;
  PictureScreen screen;
};

TEST_F(Capture, TheSelectedAreaIsReadAndEncodedAsItsOwnPicture) {
  // The script prints x=10, y=20, width=30, height=4.
  auto png = capture_interactive(script("echo '10 20 30 4'"), screen);
  ASSERT_TRUE(png.ok()) << error_code_name(png.error().code);
  ASSERT_EQ(screen.reads.size(), 1u);
  EXPECT_EQ(screen.reads[0], (ScreenArea{10, 20, 30, 4}));
  auto decoded = decode_png(*png);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 30u);
  EXPECT_EQ(decoded->height, 4u);
  // Red tells the column, green the row; the PNG is opaque.
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 30; ++x) {
      // The decoded image is RGBA, row-major, 4 bytes per pixel. Pixel (x, y) starts at (y × 30 +
      // x) × 4.
      const std::uint8_t* p = decoded->pixels.data() + (y * 30 + x) * 4;
      ASSERT_EQ(std::vector<std::uint8_t>(p, p + 4),
                (std::vector<std::uint8_t>{static_cast<std::uint8_t>(10 + x),
                                           static_cast<std::uint8_t>(20 + y), 90, 255}))
          << x << "," << y;
    }
  }
}

// Every outcome without exactly one valid area ends as capture_cancelled with no detail. This
// covers a failing or silent program, zero or negative width, three or five numbers, non-numbers,
// and death by signal.
TEST_F(Capture, EveryOutcomeMapsToItsError) {
  struct Case {
    std::string body;
    ErrorCode code;
    const char* detail;
  };
  const Case cases[] = {
      // Escape or a right click: the program fails and names no area.
      {"exit 1", ErrorCode::capture_cancelled, nullptr},
      {"exit 0", ErrorCode::capture_cancelled, nullptr},
      {"echo '1 2 0 5'", ErrorCode::capture_cancelled, nullptr},
      {"echo '1 2 3'", ErrorCode::capture_cancelled, nullptr},
      {"echo '1 2 3 4 5'", ErrorCode::capture_cancelled, nullptr},
      {"echo 'a b c d'; exit 1", ErrorCode::capture_cancelled, nullptr},
      {"echo '1 2 -3 4'", ErrorCode::capture_cancelled, nullptr},
      // A program that is ended by a signal before it answers.
      {"kill -9 $$", ErrorCode::capture_cancelled, nullptr},
  };
  for (const auto& c : cases) {
    auto result = capture_interactive(script(c.body), screen);
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_EQ(result.error().code, c.code) << c.body;
    EXPECT_EQ(result.error().detail, c.detail ? std::optional<std::string>(c.detail) : std::nullopt)
        << c.body;
  }
  // No case got as far as reading the screen.
  EXPECT_TRUE(screen.reads.empty());
}

// A non-zero exit status is ignored once a valid area was printed, and a negative x is passed
// through as it is.
TEST_F(Capture, AnAreaNamedByAFailedProgramIsStillUsed) {
  auto png = capture_interactive(script("echo '-5 7 3 2'; exit 3"), screen);
  ASSERT_TRUE(png.ok());
  ASSERT_EQ(screen.reads.size(), 1u);
  EXPECT_EQ(screen.reads[0], (ScreenArea{-5, 7, 3, 2}));
}

TEST_F(Capture, ReadFailuresAndTooLargePicturesAreReported) {
  screen.fail = true;
  auto unread = capture_interactive(script("echo '0 0 8 8'"), screen);
  ASSERT_FALSE(unread.ok());
  // The reader's error is returned unchanged, detail included.
  EXPECT_EQ(unread.error(), AppError(ErrorCode::capture_failed, "read"));

  // Noise does not compress: 3000 × 1400 of it is well over 10 MiB as a PNG.
  screen.fail = false;
  screen.noise = true;
  // 3000 × 1400 pixels of three random bytes each is 12,600,000 bytes before compression. The
  // encoded result is refused as too_large.
  auto large = capture_interactive(script("echo '0 0 3000 1400'"), screen);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), AppError(ErrorCode::too_large));
}

TEST_F(Capture, StartFailuresAreReported) {
  // A program path that does not exist fails to start and reports capture_failed with detail
  // "spawn".
  auto missing = capture_interactive({(root / "absent").string(), {}}, screen);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), AppError(ErrorCode::capture_failed, "spawn"));
}

// The script writes to its error output, still prints a valid area, and records where its
// descriptor 2 points.
TEST_F(Capture, TheProgramsErrorOutputGoesNowhere) {
  const fs::path seen = root / "seen";
  // The script's error output would land in the test's own; here it is checked directly.
  auto png = capture_interactive(
      script("echo 'slop: selection cancelled' >&2; echo '0 0 2 2'; "
             "[ -e /proc/self/fd/2 ] && readlink /proc/self/fd/2 > '" + seen.string() + "'"),
      screen);
  EXPECT_TRUE(png.ok());
  std::string target;
  std::getline(std::ifstream(seen), target);
  // An empty target means the script found no descriptor 2 and wrote nothing, which fails this
  // check as well.
  EXPECT_EQ(target, "/dev/null");
}

// Surrounding whitespace and a trailing newline are allowed. Exactly four integers are required,
// width and height must be positive, and x and y may be negative or large. 99999999999 is refused
// along with commas, fractions and letters.
TEST(SelectionOutput, AreasAreReadStrictly) {
  EXPECT_EQ(parse_selection("0 0 1920 1080\n"), (ScreenArea{0, 0, 1920, 1080}));
  EXPECT_EQ(parse_selection("  -10 5 20 30  "), (ScreenArea{-10, 5, 20, 30}));
  EXPECT_EQ(parse_selection("3000 0 10 10"), (ScreenArea{3000, 0, 10, 10}));
  for (const char* bad : {"", "\n", "1 2 3", "1 2 3 4 5", "1 2 3 x", "1,2,3,4", "1 2 0 4",
                          "1 2 3 0", "1 2 -3 4", "1 2 99999999999 4", "1.5 2 3 4"})
    EXPECT_EQ(parse_selection(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace velamark
