#include "server/workerpool.h"

#include <algorithm>
#include <chrono>

namespace ardvel::server {

WorkerPool::WorkerPool(int threads, std::size_t maxQueued, void (*batchEnd)())
    : maxQueued_(maxQueued), batchEnd_(batchEnd) {
    if (threads < 1) threads = 1;
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; i++) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
}

bool WorkerPool::TrySubmit(Job& job, bool wakeOne) {
    bool wake;
    {
        std::lock_guard lock(mu_);
        if (queued_ >= maxQueued_) return false;
        job.next_ = nullptr;
        if (tail_ != nullptr) {
            tail_->next_ = &job;
        } else {
            head_ = &job;
        }
        tail_ = &job;
        queued_++;
        // Only a sleeping thread needs the futex call; a busy one finds the job when it is done.
        wake = wakeOne && idle_ > 0;
    }
    if (wake) ready_.notify_one();
    return true;
}

void WorkerPool::Wake() {
    std::size_t n;
    {
        std::lock_guard lock(mu_);
        n = std::min(idle_, queued_);
    }
    for (std::size_t i = 0; i < n; i++) ready_.notify_one();
}

void WorkerPool::work() {
    using Clock = std::chrono::steady_clock;
    constexpr int kMaxBatch = 32;
    constexpr auto kMaxBatchTime = std::chrono::microseconds(200);
    int batch = 0;
    Clock::time_point batchStart;
    std::unique_lock lock(mu_);
    for (;;) {
        // Finished jobs are handed back in batches, which saves a wake-up of their I/O thread
        // per job; a batch ends when the queue runs dry or grows too long or too old.
        if (batch > 0 && batchEnd_ != nullptr &&
            (head_ == nullptr || batch >= kMaxBatch || Clock::now() - batchStart > kMaxBatchTime)) {
            lock.unlock();
            batchEnd_();
            lock.lock();
            batch = 0;
        }
        while (head_ == nullptr) {
            if (stopping_) return;
            idle_++;
            ready_.wait(lock);
            idle_--;
        }
        Job* job = head_;
        head_ = job->next_;
        if (head_ == nullptr) tail_ = nullptr;
        queued_--;
        lock.unlock();
        if (batch++ == 0) batchStart = Clock::now();
        job->Run();
        lock.lock();
    }
}

}  // namespace ardvel::server
