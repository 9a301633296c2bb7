// A page module built for another version of the program: its entry point carries another
// interface fingerprint. The program must refuse it without calling into it.
#include "platform/linux/web_engine.hpp"

namespace {

velamark::gtk::WebEngine* create_engine(const velamark::gtk::WebEngineConfig&) {
  __builtin_trap();  // never called for a module that does not fit
}

constexpr velamark::gtk::WebModuleEntry kEntry{"0000000000000000", create_engine};

}  // namespace

extern "C" __attribute__((visibility("default"))) const velamark::gtk::WebModuleEntry*
velamark_web_module_entry() {
  return &kEntry;
}
