// Work that must not hold up the request that asks for it (the daily copy of the shop
// database): one worker thread, started on the first job, that runs jobs in the order
// given. A job whose key is already waiting or running is not queued again, so a burst of
// requests asking for the same work does it once.
//
// Thread-safety: post() may be called from any thread. The destructor waits for the job
// that runs and drops the ones still waiting; jobs must therefore capture what they use
// by value (paths, not the request) and never throw (an escaping exception is swallowed
// and logged).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qm::app {

class BackgroundJobs {
  public:
    BackgroundJobs() = default;
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Queues `job` unless one with the same key waits or runs; true when queued.
    bool post(const std::string& key, std::function<void()> job);
    // Blocks until nothing waits or runs (tests and an orderly shutdown).
    void drain();

  private:
    void run();

    std::mutex mu_;
    std::condition_variable wake_, idle_;
    std::deque<std::pair<std::string, std::function<void()>>> queue_;
    std::set<std::string> keys_;  // waiting or running
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace qm::app
