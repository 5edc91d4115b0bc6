// WorkerPool: a fixed set of threads that run blocking work (request handlers) away from the
// I/O threads, fed by a bounded queue of intrusive jobs so that a submission never allocates.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace ardvel::server {

class WorkerPool {
public:
    // Job is owned by the submitter and must stay alive until Run has returned.
    class Job {
    public:
        virtual ~Job() = default;
        virtual void Run() noexcept = 0;

    private:
        friend class WorkerPool;
        Job* next_ = nullptr;
    };

    WorkerPool(int threads, std::size_t maxQueued);
    // The destructor runs the jobs already queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // TrySubmit queues the job; it fails when the queue holds maxQueued jobs already.
    bool TrySubmit(Job& job);

private:
    void work();

    std::mutex mu_;
    std::condition_variable ready_;
    Job* head_ = nullptr;
    Job* tail_ = nullptr;
    std::size_t queued_ = 0;
    std::size_t idle_ = 0;
    const std::size_t maxQueued_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ardvel::server
