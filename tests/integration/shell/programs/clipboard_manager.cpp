// A clipboard manager for the tests: it owns CLIPBOARD_MANAGER and prints "ready". Asked to
// SAVE_TARGETS it prints "asked"; with the argument "answer" it then takes the text (UTF-8) from
// the program that hands it over, answers it, prints "saved TEXT" and serves that text on the
// clipboard from then on. With "silent" it never answers. It runs until it is ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// XIfEvent takes only the first event this accepts and leaves every other event queued, so
// fetch_text can wait for the clipboard owner's answer without the main loop losing the requests
// that arrive meanwhile.
Bool is_selection_notify(Display*, XEvent* event, XPointer) {
  return event->type == SelectionNotify;
}

// The text the owner of CLIPBOARD gives as UTF-8, or none.
std::optional<std::string> fetch_text(Display* display, Window window, Atom clipboard, Atom utf8) {
  // The owner of CLIPBOARD writes the converted text into this property on our own window;
  // CurrentTime asks for whatever it holds at this moment.
  const Atom property = XInternAtom(display, "VELAMARK_TEST_SAVED", False);
  XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
  XEvent event;
  XIfEvent(display, &event, is_selection_notify, nullptr);
  // A property of None in the notify means the owner refused the conversion.
  if (event.xselection.property == None)
    return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asking for LONG_MAX / 4 longs reads the whole property, and delete = True removes it once
  // read, so the next fetch starts with no leftover text.
  if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success ||
      !data)
    return std::nullopt;
  // With 8-bit data, count is the number of bytes.
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Any first argument other than "answer", such as "silent", leaves SAVE_TARGETS unanswered.
  const bool answer = argc > 1 && std::string(argv[1]) == "answer";
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return 1;
  // A 1 x 1 window that is never mapped; it only owns selections and receives the converted text.
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom save_targets = XInternAtom(display, "SAVE_TARGETS", False);
  const Atom targets = XInternAtom(display, "TARGETS", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XSetSelectionOwner(display, manager, window, CurrentTime);
  // If another client already holds CLIPBOARD_MANAGER, the program ends with 1 before printing
  // "ready".
  if (XGetSelectionOwner(display, manager) != window)
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  std::optional<std::string> saved;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != SelectionRequest)
      continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    // The reply starts as a refusal (property None), and each branch sets the property only when
    // it has served the target.
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // A requestor that names no property gets the data in a property named after the target, as
    // ICCCM asks.
    const Atom property = request.property != None ? request.property : request.target;
    if (request.selection == manager && request.target == save_targets) {
      std::printf("asked\n");
      std::fflush(stdout);
      // Without "answer", no SelectionNotify is sent at all, so the requestor waits.
      if (!answer)
        continue;
      // The text is fetched before the reply is sent, so the program handing it over must still
      // serve CLIPBOARD while it waits for this answer.
      saved = fetch_text(display, window, clipboard, utf8);
      reply.property = property;
      XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      if (saved) {
        // CLIPBOARD is taken only when text was actually fetched.
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        std::printf("saved %s\n", saved->c_str());
        std::fflush(stdout);
      }
    } else if (request.selection == clipboard && saved) {
      if (request.target == targets) {
        Atom list[] = {targets, utf8};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
        reply.property = property;
      } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(saved->data()),
                        static_cast<int>(saved->size()));
        reply.property = property;
      }
      // Targets other than TARGETS, UTF8_STRING and STRING get this reply with property None.
      XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    } else {
      XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    }
    XFlush(display);
  }
}
