// A minimal X11 system tray, as a panel provides one: a 160 x 32 window in the given background
// colour that owns the tray selection of screen 0, announces itself on the root window and docks
// the icons that ask (reparents them as 24 x 24 windows and tells them they are embedded).
//   x11_tray BACKGROUND [FOREGROUND]      colours as 0xRRGGBB
// With FOREGROUND it also declares that colour for its icons (_NET_SYSTEM_TRAY_COLORS). Prints
// "ready" once it owns the selection and "docked WINDOW" for each icon; runs until a signal ends
// it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

// An icon may go before the tray has docked it (GTK makes a tray icon's window again when its
// name is set): the tray carries on, as real trays do.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  XSetErrorHandler(ignore_error);
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return 3;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const unsigned long background = std::strtoul(argv[1], nullptr, 16);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = background;  // a 24-bit TrueColor screen: the pixel is 0xRRGGBB
  attributes.override_redirect = True;
  const Window tray = XCreateWindow(display, root, DisplayWidth(display, screen) - 160, 0, 160, 32,
                                    0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWBackPixel | CWOverrideRedirect, &attributes);
  XSelectInput(display, tray, SubstructureNotifyMask);
  XMapRaised(display, tray);

  if (argc > 2) {
    const unsigned long foreground = std::strtoul(argv[2], nullptr, 16);
    long colours[12];
    for (int i = 0; i < 12; i += 3) {
      colours[i] = ((foreground >> 16) & 0xff) * 257;
      colours[i + 1] = ((foreground >> 8) & 0xff) * 257;
      colours[i + 2] = (foreground & 0xff) * 257;
    }
    XChangeProperty(display, tray, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(colours),
                    12);
  }

  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  if (XGetSelectionOwner(display, selection) != tray)
    return 4;
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = XInternAtom(display, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(tray);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  XSync(display, False);
  std::puts("ready");
  std::fflush(stdout);

  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  int docked = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != opcode ||
        event.xclient.data.l[1] != 0)  // SYSTEM_TRAY_REQUEST_DOCK
      continue;
    const Window icon = static_cast<Window>(event.xclient.data.l[2]);
    // As every embedder does: when the tray goes, its icons go back to the root window instead
    // of going with it.
    XAddToSaveSet(display, icon);
    XReparentWindow(display, icon, tray, 160 - 28 * ++docked, 4);
    XResizeWindow(display, icon, 24, 24);
    XMapWindow(display, icon);
    XEvent embedded{};
    embedded.xclient.type = ClientMessage;
    embedded.xclient.window = icon;
    embedded.xclient.message_type = xembed;
    embedded.xclient.format = 32;
    embedded.xclient.data.l[0] = CurrentTime;
    embedded.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    embedded.xclient.data.l[3] = static_cast<long>(tray);
    XSendEvent(display, icon, False, NoEventMask, &embedded);
    XSync(display, False);
    std::printf("docked %lu\n", icon);
    std::fflush(stdout);
  }
}
