#include "platform/Network.h"

#include <QRunnable>

#include <algorithm>

Network::Network(QObject *parent) : QObject(parent)
{
    // A receive pass keeps a few fetches going at once; the discovery, an upload and a version
    // check must never queue behind it.
    Pool.setMaxThreadCount(32);
    Pool.setExpiryTimeout(30000);
}

Network::~Network()
{
    for (const auto &task : Tasks)
        task->cancelled = true;
    // Every transfer watches its flag and its own limits, so this wait is short.
    Pool.waitForDone();
    // Deliveries still queued for this object die with it.
}

std::shared_ptr<Network::Task> Network::track(QObject *owner)
{
    Q_ASSERT(owner); // a result needs someone to hand it to
    auto task = std::make_shared<Task>();
    task->owner = owner;
    Tasks.push_back(task);
    if (owner) {
        const bool watched = std::any_of(Watched.begin(), Watched.end(),
                                         [owner](const QPointer<QObject> &o) { return o == owner; });
        if (!watched) {
            Watched.erase(std::remove(Watched.begin(), Watched.end(), nullptr), Watched.end());
            Watched.emplace_back(owner);
            connect(owner, &QObject::destroyed, this, [this]() {
                // The QPointers of the gone owner read null by now.
                for (const auto &t : Tasks) {
                    if (!t->owner)
                        t->cancelled = true;
                }
            });
        }
    }
    return task;
}

void Network::start(const std::shared_ptr<Task> &task, std::function<void()> work,
                    std::function<void()> deliver)
{
    Pool.start([this, task, work = std::move(work), deliver = std::move(deliver)]() mutable {
        work();
        // This object outlives every task (its destructor waits for the pool).
        QMetaObject::invokeMethod(
            this, [this, task, deliver = std::move(deliver)]() { finished(task, deliver); },
            Qt::QueuedConnection);
    });
}

void Network::finished(const std::shared_ptr<Task> &task, const std::function<void()> &deliver)
{
    Tasks.erase(std::remove(Tasks.begin(), Tasks.end(), task), Tasks.end());
    if (task->owner && !task->cancelled)
        deliver();
    if (Tasks.empty())
        emit idle();
}

void Network::cancel(QObject *owner)
{
    for (const auto &task : Tasks) {
        if (task->owner == owner)
            task->cancelled = true;
    }
}

void Network::get(QObject *owner, const std::string &url, const HttpLimits &limits,
                  std::function<void(HttpResult)> then)
{
    run<HttpResult>(
        owner, [url, limits](const Cancel &cancelled) { return HttpClient::get(url, limits, &cancelled); },
        std::move(then));
}

void Network::upload(QObject *owner, const FtpUpload &job, const FtpLimits &limits,
                     std::function<void(FtpResult)> then)
{
    run<FtpResult>(
        owner, [job, limits](const Cancel &cancelled) { return FtpUploader::upload(job, limits, &cancelled); },
        std::move(then));
}
