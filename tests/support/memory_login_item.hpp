#pragma once

#include "app/login_item.hpp"

namespace velamark::testing {

// A login item that only remembers what it was set to.
class MemoryLoginItem : public LoginItem {
 public:
  bool status() override { return enabled; }
  Status set_enabled(bool on) override {
    enabled = on;
    return ok_status();
  }
  bool enabled = false;
};

}  // namespace velamark::testing
