// ListenerList: actions run together at one phase of the graceful stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ardvel::process {

class ListenerList {
public:
    // Add records a listener. The returned operation blocks until every listener added so
    // far, and any added later, has run.
    std::function<void()> Add(std::function<void()> listener);

    // Run starts every listener on its own thread, waits for all of them and empties the
    // list. An exception escaping a listener is caught and logged. The list's mutex is held
    // throughout, so a listener must not add to its own list.
    void Run();

private:
    // Pending counts added listeners that have not run yet. It is shared with the wait
    // operations, which may outlive a list in tests.
    struct Pending {
        std::mutex Mu;
        std::condition_variable Done;
        std::size_t Count = 0;
    };

    std::mutex mu_;
    std::vector<std::function<void()>> listeners_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace ardvel::process
