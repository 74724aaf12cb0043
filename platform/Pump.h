#pragma once
// Keeps the user-interface thread's event loop turning while blocking work runs on worker threads.

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Pump {

namespace detail {
// Queues `fn` to run on the application's thread. Safe to call from any thread.
void postToUi(std::function<void()> fn);
} // namespace detail

// Runs `work` on a worker thread and turns the calling thread's event loop until it has finished,
// so windows repaint, clicks arrive and timers tick meanwhile. Handlers may run nested inside.
// Returns nothing when the loop was told to quit (the program is ending) before the work finished.
template <typename T>
std::optional<T> run(std::function<T()> work)
{
    struct State {
        std::mutex mutex;
        std::optional<T> result;
        QEventLoop *loop = nullptr; // touched on the UI thread only
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    state->loop = &loop;
    std::thread([state, work = std::move(work)]() mutable {
        T value = work();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = std::move(value);
        }
        detail::postToUi([state]() {
            if (state->loop)
                state->loop->quit();
        });
    }).detach();
    loop.exec();
    state->loop = nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    return std::move(state->result);
}

// Runs work(i) for i in [0, count) on at most `maxAtOnce` worker threads and turns the event loop
// until all have finished. Each result is handed to onResult on this thread as soon as it arrives.
// Returns false when the loop was told to quit before every item had finished.
template <typename T>
bool runEach(size_t count, size_t maxAtOnce, std::function<T(size_t)> work,
             std::function<void(size_t, T &&)> onResult)
{
    if (count == 0)
        return true;
    struct State {
        std::atomic<size_t> next{0};
        std::function<T(size_t)> work;
        // Touched on the UI thread only; cleared when the wait ends.
        std::function<void(size_t, T &&)> onResult;
        QEventLoop *loop = nullptr;
        size_t finished = 0;
    };
    auto state = std::make_shared<State>();
    state->work = std::move(work);
    state->onResult = std::move(onResult);
    QEventLoop loop;
    state->loop = &loop;
    const size_t threads = std::max<size_t>(1, std::min(count, maxAtOnce));
    for (size_t t = 0; t < threads; ++t) {
        std::thread([state, count]() {
            for (;;) {
                const size_t index = state->next.fetch_add(1);
                if (index >= count)
                    return;
                auto value = std::make_shared<T>(state->work(index));
                detail::postToUi([state, index, value, count]() {
                    if (!state->loop)
                        return;
                    state->onResult(index, std::move(*value));
                    if (++state->finished == count && state->loop)
                        state->loop->quit();
                });
            }
        }).detach();
    }
    loop.exec();
    state->loop = nullptr;
    const bool all = state->finished == count;
    state->onResult = nullptr;
    return all;
}

// Turns the event loop until `done()` holds (checked every millisecond).
void waitUntil(const std::function<bool()> &done);

} // namespace Pump
