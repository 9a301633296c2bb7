// Takes the login item's environment at start, is then replaced on disk as a package upgrade
// replaces a binary (a new file renamed over the old one), and enables the login item. Exits
// with 0 when that worked.
#include <filesystem>
#include <string>

#include "app/system_login_item.hpp"

int main() {
  namespace fs = std::filesystem;
  using namespace velamark;
  SystemLoginItem item("Velamark", LoginItemEnvironment::system());
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const fs::path upgrade = self.string() + ".new";
  if (error || !fs::copy_file(self, upgrade, error) || error)
    return 2;
  fs::rename(upgrade, self, error);
  if (error)
    return 2;
  return item.set_enabled(true).ok() ? 0 : 1;
}
