#include "platform/linux/main_dispatch.hpp"

#include <future>
#include <memory>

#include <glib.h>

namespace velamark::gtk {

namespace {

// One piece of queued work. The waiter, if any, learns whether it ran; when GLib drops the
// source without running it, the destroy notify still releases the waiter.
struct Job {
  std::function<void()> work;
  std::promise<bool> done;
  bool has_waiter = false;
  bool finished = false;

  void finish(bool ran) {
    if (finished)
      return;
    finished = true;
    if (has_waiter)
      done.set_value(ran);
  }
};

gboolean run_job(gpointer data) noexcept {
  auto* job = static_cast<Job*>(data);
  try {
    job->work();
  } catch (...) {
    // Work handed to the loop must not throw; a stray exception ends only that piece of work.
  }
  job->finish(true);
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) noexcept {
  auto* job = static_cast<Job*>(data);
  job->finish(false);
  delete job;
}

}  // namespace

MainDispatch::MainDispatch() : main_id_(std::this_thread::get_id()) {}

void MainDispatch::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_)
    return;
  auto* job = new Job{std::move(work), {}};
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, job, drop_job);
}

bool MainDispatch::post_and_wait(std::function<void()> work) {
  if (is_main_thread()) {
    work();
    return true;
  }
  std::future<bool> ran;
  {
    std::lock_guard lock(mutex_);
    if (stopped_)
      return false;
    auto* job = new Job{std::move(work), {}};
    job->has_waiter = true;
    ran = job->done.get_future();
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, job, drop_job);
  }
  return ran.get();
}

void MainDispatch::stop() {
  // Work queued before the end still runs (a waiter may need its answer); after this, nothing
  // is queued any more.
  while (g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, FALSE);
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  while (g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, FALSE);
}

}  // namespace velamark::gtk
