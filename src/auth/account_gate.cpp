/*
 * Implements a hold that blocks readers until one open call releases them: open bumps a counter
 * under the mutex, so every wait begun before it wakes with that open's answer.
 */
#include "auth/account_gate.hpp"

namespace velamark {

void AccountGate::hold() {
  std::lock_guard guard(mutex_);
  held_ = true;
}

void AccountGate::open(Answer answer) {
  {
    std::lock_guard guard(mutex_);
    if (!held_)
      return;
    held_ = false;
    last_answer_ = answer;
    ++openings_;
  }
  opened_.notify_all();
}

AccountGate::Answer AccountGate::wait() {
  std::unique_lock guard(mutex_);
  if (!held_)
    return Answer::readable;
  const std::uint64_t seen = openings_;
  opened_.wait(guard, [&] { return openings_ != seen; });
  return last_answer_;
}

bool AccountGate::held() {
  std::lock_guard guard(mutex_);
  return held_;
}

}  // namespace velamark
