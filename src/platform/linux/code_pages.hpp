#pragma once

// The pages of a library's code and read-only data that this process has read stay counted as
// its memory for as long as it lives, though an idle tray program runs almost none of it: the
// network stack loaded at the first request, the TLS code of the crypto library, GTK's drawing
// of a window long closed. A library cannot be unloaded, but those pages can be let go of: they
// stay in the system's file cache, and a page that is run again comes back by itself, unchanged.

#include <cstddef>

namespace velamark::gtk {

// Lets go of the resident pages of the segments that are never written (code and read-only
// data) of every shared library of the process. Writable segments (data, relocated pointers)
// are left as they are, and so are a library whose code was relocated in place, the program's
// own executable and the kernel's vDSO. The bytes let go of.
std::size_t release_code_pages();

}  // namespace velamark::gtk
