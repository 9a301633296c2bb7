#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace velamark::gtk {

// Hands work from any thread to the GLib main loop of the main thread. Work queued after the
// loop has stopped is dropped (and its waiter released), so no worker blocks for ever on a
// program that is ending.
class MainDispatch {
 public:
  // The calling thread becomes the main thread.
  MainDispatch();
  MainDispatch(const MainDispatch&) = delete;
  MainDispatch& operator=(const MainDispatch&) = delete;

  bool is_main_thread() const { return std::this_thread::get_id() == main_id_; }
  // Queues `work` behind what is already queued and returns at once.
  void post(std::function<void()> work);
  // Runs `work` on the main thread and waits for it; at once when called there. False when the
  // work was dropped because the loop had stopped.
  bool post_and_wait(std::function<void()> work);
  // Called on the main thread when the loop has ended: runs what is still queued and drops
  // whatever comes later.
  void stop();

 private:
  std::thread::id main_id_;
  // Guards the check of `stopped_` together with the queueing, so nothing slips in after the
  // final drain.
  std::mutex mutex_;
  bool stopped_ = false;
};

}  // namespace velamark::gtk
