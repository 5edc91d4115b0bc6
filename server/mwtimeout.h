// TaskPool: the bounded pool on which the time limit runs the inner part of each request,
// apart from the transport's workers. Threads start on demand up to a maximum; the queue has
// a bound, and a submission beyond it is refused rather than waited for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ardvel::server {

class TaskPool {
public:
    TaskPool(std::size_t maxThreads, std::size_t maxQueue);
    // The destructor stops taking tasks; the threads finish what is queued and running and
    // then end by themselves, so a stuck inner part never holds up the owner's destruction.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // TrySubmit queues the task; false when the queue is full or the pool is stopping.
    bool TrySubmit(std::function<void()> task);

private:
    struct Core {
        std::size_t MaxThreads;
        std::size_t MaxQueue;
        std::mutex Mu;
        std::condition_variable Cv;
        std::deque<std::function<void()>> Queue;
        std::size_t Threads = 0;
        std::size_t Idle = 0;
        bool Stop = false;
    };
    static void work(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
};

}  // namespace ardvel::server
