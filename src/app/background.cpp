/*
 * Runs keyed jobs one after another on a worker thread that the first accepted post starts. One
 * mutex guards the queue, the key set and the stop flag. A key enters the set with its job and
 * leaves once the job has returned or thrown, so an empty set means idle, which is what drain
 * waits for.
 */
#include "app/background.h"

#include <exception>
#include <iostream>

namespace qm::app {

BackgroundJobs::~BackgroundJobs() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool BackgroundJobs::post(const std::string& key, std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        if (stopping_ || keys_.count(key)) return false;
        keys_.insert(key);
        queue_.emplace_back(key, std::move(job));
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
    return true;
}

void BackgroundJobs::drain() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return keys_.empty() || stopping_; });
}

void BackgroundJobs::run() {
    std::unique_lock lock(mu_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        auto [key, job] = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released while the job runs, so other threads, or the job itself, can still
        // post.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            std::cerr << "[background] " << key << ": " << e.what() << "\n";
        } catch (...) {
            std::cerr << "[background] " << key << ": unknown failure\n";
        }
        lock.lock();
        keys_.erase(key);
        if (keys_.empty()) idle_.notify_all();
    }
    keys_.clear();
    idle_.notify_all();
}

}  // namespace qm::app
