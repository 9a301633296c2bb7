#pragma once

#include "core/result.hpp"

namespace velamark {

// The launch-at-login item.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // True when the application is set to open at login; any failure reads as false.
  virtual bool status() = 0;
  // Fails with `storage` "login_item" whatever the system reported.
  virtual Status set_enabled(bool enabled) = 0;
};

}  // namespace velamark
