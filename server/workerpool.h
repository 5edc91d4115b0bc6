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

    // batchEnd, when set, runs on a worker after it has run a batch of jobs: when the queue
    // is empty, or after a bounded number of jobs or time.
    WorkerPool(int threads, std::size_t maxQueued, void (*batchEnd)() = nullptr);
    // The destructor runs the jobs already queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // TrySubmit queues the job; it fails when the queue holds maxQueued jobs already. With
    // wake false no sleeping thread is woken: the caller calls Wake once for a batch.
    bool TrySubmit(Job& job, bool wake = true);
    // Wake wakes as many sleeping threads as there are queued jobs.
    void Wake();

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
    void (*batchEnd_)() = nullptr;
    std::vector<std::thread> threads_;
};

}  // namespace ardvel::server
