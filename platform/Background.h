#pragma once
// Blocking work on a worker thread whose outcome is handed back to the user-interface thread as
// a posted call, so it lands in whichever event loop is turning at that moment. Unlike a wait in
// Pump::run, nothing here depends on the starter's stack unwinding first: a handler that runs
// nested inside another's wait may wait for the outer one's work without holding it up.

#include "platform/Pump.h"

#include <QEventLoop>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Background {

// Runs `work` on a worker thread, then `then(result)` on the application's thread.
template <typename T>
void start(std::function<T()> work, std::function<void(T &&)> then)
{
    std::thread([work = std::move(work), then = std::move(then)]() mutable {
        auto value = std::make_shared<T>(work());
        Pump::detail::postToUi([value, then]() { then(std::move(*value)); });
    }).detach();
}

} // namespace Background

// Something that finishes once, on the user-interface thread, and that any number of callers
// there may wait for. Waiting turns the event loop.
class Completion
{
public:
    Completion() = default;
    Completion(const Completion &) = delete;
    Completion &operator=(const Completion &) = delete;

    bool isDone() const { return Done; }

    // Marks it done and wakes every wait under way (an outer wait returns once the waits nested
    // inside it have returned).
    void finish()
    {
        Done = true;
        for (QEventLoop *loop : Loops)
            loop->quit();
    }

    // Turns the event loop until finish(); false when the program is ending first.
    bool wait()
    {
        if (Done)
            return true;
        QEventLoop loop;
        Loops.push_back(&loop);
        loop.exec();
        Loops.erase(std::find(Loops.begin(), Loops.end(), &loop));
        return Done;
    }

private:
    bool Done = false;
    std::vector<QEventLoop *> Loops;
};
