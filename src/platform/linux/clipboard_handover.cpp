#include "platform/linux/clipboard_handover.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <vector>

#include "platform/linux/gobject_owner.hpp"

namespace velamark::gtk {

namespace {

// The targets the manager is asked to keep: text as UTF-8 and images as PNG, the forms this
// program reads back. An image is also offered in many other formats, each converted on
// request; asking for all of them would keep the manager (and quitting) waiting.
std::vector<GdkAtom> kept_targets(GtkClipboard* clipboard) {
  GdkAtom* atoms = nullptr;
  gint count = 0;
  std::vector<GdkAtom> kept;
  // This process owns the clipboard: GTK answers the question itself, without a round trip.
  if (!gtk_clipboard_wait_for_targets(clipboard, &atoms, &count))
    return kept;
  const GdkAtom wanted[] = {gdk_atom_intern_static_string("UTF8_STRING"),
                            gdk_atom_intern_static_string("text/plain;charset=utf-8"),
                            gdk_atom_intern_static_string("image/png")};
  for (gint i = 0; i < count; ++i) {
    for (GdkAtom atom : wanted) {
      if (atoms[i] == atom)
        kept.push_back(atom);
    }
  }
  g_free(atoms);
  return kept;
}

struct Handover {
  GdkAtom manager = gdk_atom_intern_static_string("CLIPBOARD_MANAGER");
  bool answered = false;
  bool timed_out = false;
};

gboolean on_selection_notify(GtkWidget*, GdkEventSelection* event, gpointer data) noexcept {
  auto* handover = static_cast<Handover*>(data);
  if (event->selection != handover->manager)
    return FALSE;
  handover->answered = true;
  return TRUE;
}

gboolean on_limit(gpointer data) noexcept {
  static_cast<Handover*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

bool hand_clipboard_to_manager(std::chrono::milliseconds limit) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display) ||
      !gdk_display_supports_clipboard_persistence(display))
    return false;  // no manager runs
  if (!gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD))
    return false;  // the clipboard is another program's
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  std::vector<GdkAtom> targets = kept_targets(clipboard);
  if (targets.empty())
    return false;

  // The manager answers a window of ours once it has taken the content.
  GObjectOwner<GtkWidget> requestor(GTK_WIDGET(g_object_ref_sink(gtk_invisible_new())));
  gtk_widget_realize(requestor.get());
  GdkWindow* window = gtk_widget_get_window(requestor.get());
  Handover handover;
  g_signal_connect(requestor.get(), "selection-notify-event", G_CALLBACK(on_selection_notify),
                   &handover);
  gdk_display_store_clipboard(display, window, gdk_x11_get_server_time(window), targets.data(),
                              static_cast<gint>(targets.size()));
  guint timer = g_timeout_add_full(G_PRIORITY_HIGH, static_cast<guint>(limit.count()), on_limit,
                                   &handover, nullptr);
  while (!handover.answered && !handover.timed_out)
    g_main_context_iteration(nullptr, TRUE);
  if (!handover.timed_out)
    g_source_remove(timer);
  g_signal_handlers_disconnect_by_data(requestor.get(), &handover);
  gtk_widget_destroy(requestor.get());
  return handover.answered;
}

}  // namespace velamark::gtk
