// A page module that takes seconds to load, as WebKit's libraries do on a busy machine: its
// constructor sleeps while the loader holds it. It is built for another version of the program,
// so the shell refuses it once loaded, without calling into it.
#include <unistd.h>

#include "platform/linux/web_engine.hpp"

namespace {

velamark::gtk::WebEngine* create_engine(const velamark::gtk::WebEngineConfig&) {
  __builtin_trap();  // never called for a module that does not fit
}

constexpr velamark::gtk::WebModuleEntry kEntry{"0000000000000000", create_engine};

__attribute__((constructor)) void load_slowly() {
  sleep(3);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const velamark::gtk::WebModuleEntry*
velamark_web_module_entry() {
  return &kEntry;
}
