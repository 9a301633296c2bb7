#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velamark {

// Whether the account can be read yet. Start-up holds it from the moment the secret store is
// first asked until it has answered and, when the store is locked, until the user has answered
// its unlock prompt; the work that needs the account (every request to the service) waits for
// it instead of taking a store that is not read yet for nobody signed in.
class AccountGate {
 public:
  enum class Answer { readable, refused };

  AccountGate() = default;
  AccountGate(const AccountGate&) = delete;
  AccountGate& operator=(const AccountGate&) = delete;

  void hold();
  // Lets the waiters go with `answer` (refused: the user turned the unlock down, or the program
  // is ending); whoever comes later passes as readable.
  void open(Answer answer);
  // Blocks while the gate is held. Never call it on the thread that runs the main loop.
  Answer wait();
  bool held();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool held_ = false;
  std::uint64_t openings_ = 0;
  Answer last_answer_ = Answer::readable;
};

}  // namespace velamark
