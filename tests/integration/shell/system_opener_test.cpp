// The desktop's opener and file manager as the program asks them, seen by the test session's
// stand-ins of both (tests/integration/session.sh).
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "integration/app/program.hpp"
#include "platform/linux/system_opener.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

TEST(SystemOpener, AddressesGoToTheOpenerAndFilesToTheFileManagerWithoutOurStreams) {
  // The opener stand-in records its address only when its standard streams are on /dev/null.
  const std::string address = "https://velamark.invalid/aiuto?p=" + std::to_string(::getpid());
  ASSERT_TRUE(gtk::open_with_default_handler(address).ok());
  EXPECT_TRUE(stand_in_asked("opener " + address)) << stand_in_requests();

  TempDir folder;
  const auto copy = folder / "copia-protetto.txt";
  std::ofstream(copy) << "Gentile [PERSONA]";
  ASSERT_TRUE(gtk::reveal_in_file_manager(copy).ok());
  EXPECT_TRUE(stand_in_asked("file-manager ShowItems " + file_uri(copy.string())))
      << stand_in_requests();
}

}  // namespace
}  // namespace velamark::testing
