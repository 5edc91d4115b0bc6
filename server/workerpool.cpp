#include "server/workerpool.h"

namespace ardvel::server {

WorkerPool::WorkerPool(int threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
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

bool WorkerPool::TrySubmit(Job& job) {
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
        wake = idle_ > 0;
    }
    if (wake) ready_.notify_one();
    return true;
}

void WorkerPool::work() {
    std::unique_lock lock(mu_);
    for (;;) {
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
        job->Run();
        lock.lock();
    }
}

}  // namespace ardvel::server
