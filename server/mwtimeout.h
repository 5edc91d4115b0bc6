// TaskPool: the bounded pool on which the time limit runs the inner part of each request,
// apart from the transport's workers. Threads start on demand up to a maximum; the queue has
// a bound, and a submission beyond it is refused rather than waited for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ardvel::server {

class TaskPool {
public:
    TaskPool(std::size_t maxThreads, std::size_t maxQueue);
    // The destructor lets queued and running tasks finish, then joins the threads.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // TrySubmit queues the task; false when the queue is full or the pool is stopping.
    bool TrySubmit(std::function<void()> task);

private:
    void work();

    std::size_t maxThreads_;
    std::size_t maxQueue_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stop_ = false;
};

}  // namespace ardvel::server
