#pragma once
// Runs the program's network transfers on a pool of threads that this object owns, and hands
// each result to its owner on the owner's thread. A result whose owner has gone is dropped, and
// the owner's transfers are cancelled as it goes; destroying the Network cancels every transfer
// under way and waits for it, so nothing is left running and no callback runs afterwards.
//
// This is the one way the program waits on the network: no detached thread, no nested event
// loop. Work that must not hold up the window runs here; its continuation runs as a callback.

#include "platform/FtpUploader.h"
#include "platform/HttpClient.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class Network : public QObject
{
    Q_OBJECT

public:
    explicit Network(QObject *parent = nullptr);
    ~Network() override;

    // Set while a transfer should give up: its owner has gone or the program is ending.
    using Cancel = std::atomic<bool>;

    // Runs `work` on the pool; then `then(result)` on this object's thread, unless `owner` has
    // been destroyed meanwhile. `work` must return soon after its Cancel flag is set.
    template <typename T>
    void run(QObject *owner, std::function<T(const Cancel &)> work, std::function<void(T)> then)
    {
        auto task = track(owner);
        auto result = std::make_shared<T>();
        start(task, [task, result, work = std::move(work)]() { *result = work(task->cancelled); },
              [result, then = std::move(then)]() { then(std::move(*result)); });
    }

    // One GET with the program's HTTP client (HttpClient::get).
    void get(QObject *owner, const std::string &url, const HttpLimits &limits,
             std::function<void(HttpResult)> then);
    // One upload with the program's FTP client (FtpUploader::upload).
    void upload(QObject *owner, const FtpUpload &job, const FtpLimits &limits,
                std::function<void(FtpResult)> then);

    // Cancels the transfers of `owner`; their results are dropped.
    void cancel(QObject *owner);
    // Transfers started and not yet delivered or dropped.
    int pending() const { return static_cast<int>(Tasks.size()); }

signals:
    // Every transfer has been delivered or dropped.
    void idle();

private:
    struct Task {
        QPointer<QObject> owner;
        Cancel cancelled{false};
    };

    std::shared_ptr<Task> track(QObject *owner);
    void start(const std::shared_ptr<Task> &task, std::function<void()> work,
               std::function<void()> deliver);
    void finished(const std::shared_ptr<Task> &task, const std::function<void()> &deliver);

    QThreadPool Pool;
    // Touched on this object's thread only.
    std::vector<std::shared_ptr<Task>> Tasks;
    std::vector<QPointer<QObject>> Watched;
};
