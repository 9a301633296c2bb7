// Holds one key combination on the X server, as another program would: grabs Control+Alt+Super
// and the key named by argv[1] on the root window, prints "ready" and keeps the grab until its
// standard input closes.
#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return 3;
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
  if (code == 0)
    return 4;
  XGrabKey(display, code, ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(display), False,
           GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  std::puts("ready");
  std::fflush(stdout);
  char buffer[16];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}
