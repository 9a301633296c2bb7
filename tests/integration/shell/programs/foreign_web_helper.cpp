// A page helper built for another version of the program: its hello carries another interface
// fingerprint (after HELPER_DELAY_S seconds, as a helper slow to start on a busy machine). The
// program must refuse it and send it nothing it would act on.
#include <unistd.h>

#include <string>

#include "platform/linux/web_channel.hpp"

int main() {
  if (HELPER_DELAY_S > 0)
    sleep(HELPER_DELAY_S);
  const std::string hello = velamark::gtk::encode_frame(
      velamark::gtk::Frame{velamark::gtk::FrameKind::hello, 0, 0, "0000000000000000"});
  if (write(3, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()))
    return 1;
  // Until the program closes the channel.
  char byte;
  while (read(3, &byte, 1) > 0) {
  }
  return 0;
}
