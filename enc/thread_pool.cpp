/*
 * Runs one job at a time on a fixed set of threads. run publishes the job under the mutex by
 * raising generation_, takes share 0 itself and waits until pending_ falls to zero; workers
 * compare the generation with the last one they saw. parallel_for builds on run by handing out
 * indices from a shared counter.
 */
#include "enc/thread_pool.h"

#include <atomic>

#include "common/simd.h"

namespace vuro {

thread_pool_t::thread_pool_t(int threads) {
  errors_.resize((size_t)(threads > 1 ? threads : 1));
  try {
    for (int t = 1; t < threads; t++) workers_.emplace_back([this, t] { work(t); });
  } catch (...) {
    // No destructor runs for a pool that failed to start: end those that did.
    stop();
    throw;
  }
}

thread_pool_t::~thread_pool_t() { stop(); }

void thread_pool_t::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a worker between its test and its sleep cannot miss the wake-up.
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& w : workers_) w.join();
}

void thread_pool_t::work(int t) {
  uint64_t seen = 0;
  for (;;) {
    // Jobs often come close together (the steps of the analysis): the
    // next one is watched for a moment before the worker sleeps.
    spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; }, 100);
    std::unique_lock<std::mutex> lock(mutex_);
    // The spin is only a shortcut; this test under the lock decides, and also notices stop_.
    start_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    const std::function<void(int)>* job = job_;
    const unsigned flags = cpu_flags_;
    lock.unlock();
    std::exception_ptr error;
    {
      cpu_scope cpu(flags);
      try {
        (*job)(t);
      } catch (...) {
        // An exception leaving a thread function would end the process, so it is stored for run to
        // rethrow.
        error = std::current_exception();
      }
    }
    lock.lock();
    errors_[(size_t)t] = error;
    if (--pending_ == 0) finished_.notify_all();
  }
}

void thread_pool_t::run(const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer stays valid because run does not return, even on an exception, before the
    // workers are done with it.
    job_ = &job;
    cpu_flags_ = active_cpu_flags();
    pending_ = (int)workers_.size();
    generation_++;
  }
  start_.notify_all();
  std::exception_ptr error;
  try {
    job(0);
  } catch (...) {
    error = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return pending_ == 0; });
  job_ = nullptr;
  for (size_t t = 1; t < errors_.size() && !error; t++) error = errors_[t];
  for (std::exception_ptr& e : errors_) e = nullptr;
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void thread_pool_t::parallel_for(int n, const std::function<void(int)>& job) {
  std::atomic<int> next{0};
  std::mutex m;
  int failed_at = n;
  std::exception_ptr error;
  run([&](int) {
    for (int k = next++; k < n; k = next++) {
      try {
        job(k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (k < failed_at) failed_at = k, error = std::current_exception();
        // Stops further indices from being handed out. Lower ones were taken earlier and still
        // finish, so if 5 fails and then 3, the error of 3 is kept.
        next = n;
      }
    }
  });
  if (error) std::rethrow_exception(error);
}

int resolve_thread_count(int threads) {
  if (threads > 0) return threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? (int)cores : 1;
}

}  // namespace vuro
