// velamark-web, the page helper: the windows' pages (WebKitGTK and its processes) live here,
// apart from the program, which starts it with one end of a socket pair as its descriptor 3
// and embeds the views in its windows. A page or a web process that fails takes only this
// process down; the program starts another.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <gtk/gtk.h>

#include "platform/linux/clipboard_handover.hpp"
#include "platform/webkit/page_helper.hpp"

namespace {

constexpr std::string_view kChannelFlag = "--channel=3";
constexpr int kChannelFd = 3;
// As the program's own handover on its way out: quick when a manager is slow or never answers.
constexpr std::chrono::milliseconds kClipboardHandoverLimit{500};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1] != kChannelFlag || fcntl(kChannelFd, F_GETFD) < 0) {
    std::fprintf(stderr, "velamark-web: this program is started by Velamark\n");
    return 2;
  }
  // The web processes this helper starts must not hold the channel open after it has gone.
  fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
  // Never outlives the program, even one that could not close the channel. A program that had
  // already gone is seen on the channel: the hello cannot be sent, and the loop is not entered.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "velamark-web: the display cannot be opened\n");
    return 1;
  }
  int code = 0;
  {
    velamark::gtk::PageHelper helper(kChannelFd);
    if (helper.connected())
      gtk_main();
    code = helper.refused() ? 3 : 0;
    // Text copied from a page lives here. At the release the program has taken it over already;
    // when this process ends otherwise (the program quits or has gone), the clipboard manager
    // keeps what this process still owns.
    velamark::gtk::hand_clipboard_to_manager(kClipboardHandoverLimit);
  }
  return code;
}
