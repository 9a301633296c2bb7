// Holds one key combination on the X server, as another program would: grabs Control+Alt+Super
// and the key named by argv[1] on the root window, prints "ready" and keeps the grab until it is
// ended by a signal.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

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
  for (;;)
    pause();
}
