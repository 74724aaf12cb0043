#include "platform/Network.h"

#include "platform/CurlTransfer.h"
#include "platform/HttpRequest.h"
#include "platform/ThreadName.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QSocketNotifier>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace {

// Gives the pool thread running this its name, once.
void nameThisThread()
{
    thread_local bool named = false;
    if (!named)
        ThreadName::nameThisThread(Network::PoolThreadName);
    named = true;
}

} // namespace

struct Network::Task {
    QPointer<QObject> owner;
    Cancel cancelled{false};
    // A fetch on the multi handle, until it ends.
    std::optional<HttpRequest> request;
    std::function<void(HttpResult)> then;
};

struct Network::Curl {
    CURLM *multi = nullptr;
    CURLSH *sessions = nullptr; // TLS sessions, shared by the fetches
    // Handles of ended fetches, used again by the next ones (setting a handle up and cleaning it
    // up cost more than a loopback fetch's own work).
    std::vector<HttpSpare> spareHandles;
    // What collectDone() gathers, kept for the next call (one in a result's owner's own loop
    // takes none and makes its own).
    struct Ready {
        std::shared_ptr<Task> task;
        HttpResult result;
        std::function<void(HttpResult)> then;
    };
    std::vector<std::pair<Task *, CURLcode>> spareDone;
    std::vector<Ready> spareReady;

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);
};

class Network::Notifier : public QSocketNotifier
{
public:
    Notifier(Network *network, qintptr socket, Type type)
        : QSocketNotifier(socket, type), Net(network), Socket(socket),
          Events(type == Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT)
    {
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::SockAct && e->type() != QEvent::SockClose)
            return QSocketNotifier::event(e);
        // Nothing of this object is touched after act(), which may end the Network and with it
        // this notifier.
        Net->act(Socket, Events);
        return true;
    }

private:
    Network *Net;
    qintptr Socket;
    int Events;
};

Network::Network(QObject *parent) : QObject(parent), C(std::make_unique<Curl>())
{
    // Each blocking transfer (an upload, a router's answer) gets a thread of its own, so none
    // waits behind another; a thread left idle ends soon after.
    Pool.setMaxThreadCount(MostThreads);
    Pool.setExpiryTimeout(ThreadIdleMs);
    MultiTimer.setSingleShot(true);
    MultiTimer.setTimerType(Qt::PreciseTimer);
    connect(&MultiTimer, &QTimer::timeout, this, &Network::timerFired);
    // Should a result's owner turn an event loop of its own before act() returns (the program's
    // own never do: they show what they have to show from the event loop), the sockets are
    // watched and the timer set as libcurl asked before that loop looks at them.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        const auto apply = [this]() {
            applyChanged();
            applyTimer();
        };
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, apply);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, apply);
        Deferring = true;
    }
}

Network::~Network()
{
    for (Alive *frame = Frames; frame; frame = frame->Outer)
        frame->Gone = true;
    for (const auto &task : Tasks) {
        task->cancelled = true;
        if (task->request)
            stopFetch(*task);
    }
    MultiTimer.stop();
    if (C->multi)
        curl_multi_cleanup(C->multi); // closes the connections kept for later
    C->multi = nullptr;
    C->spareHandles.clear(); // before the share they still name
    if (C->sessions)
        curl_share_cleanup(C->sessions);
    C->sessions = nullptr;
    Sockets.clear();
    // Every blocking transfer watches its flag and its own limits, so this wait is short.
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
                const auto tasks = Tasks;
                for (const auto &t : tasks) {
                    if (!t->owner)
                        drop(t);
                }
            });
        }
    }
    return task;
}

int Network::keptHandles() const
{
    return static_cast<int>(C->spareHandles.size());
}

void Network::start(QObject *owner, std::function<void(const Cancel &)> work, std::function<void()> deliver)
{
    auto task = track(owner);
    Pool.start([this, task, work = std::move(work), deliver = std::move(deliver)]() mutable {
        nameThisThread();
        work(task->cancelled);
        // This object outlives every task (its destructor waits for the pool).
        QMetaObject::invokeMethod(
            this, [this, task, deliver = std::move(deliver)]() { finished(task, deliver); },
            Qt::QueuedConnection);
    });
}

void Network::finished(const std::shared_ptr<Task> &task, const std::function<void()> &deliver)
{
    Tasks.erase(std::remove(Tasks.begin(), Tasks.end(), task), Tasks.end());
    if (task->owner && !task->cancelled && deliver) {
        Alive alive(this);
        deliver();
        if (alive.Gone)
            return; // the owner ended this object
    }
    if (Tasks.empty())
        emit idle();
}

void Network::drop(const std::shared_ptr<Task> &task)
{
    task->cancelled = true;
    // A fetch ends here and now (its connection closes unless it was idle); blocking work ends
    // when it sees its flag, and a result already on its way is dropped as it arrives.
    if (task->request) {
        stopFetch(*task);
        QMetaObject::invokeMethod(this, [this, task]() { finished(task, {}); }, Qt::QueuedConnection);
    }
}

void Network::cancel(QObject *owner)
{
    const auto tasks = Tasks;
    for (const auto &task : tasks) {
        if (task->owner == owner)
            drop(task);
    }
}

bool Network::multiReady()
{
    if (C->multi)
        return true;
    CurlTransfer::globalInit();
    CURLM *multi = curl_multi_init();
    if (!multi)
        return false;
    C->multi = multi;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Curl::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Curl::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, KeptConnections);
    // One request at a time on a connection, as HTTP/1.1 without pipelining.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
    // The multi handle shares its connections and name look-ups between its transfers; the TLS
    // sessions are shared through this (all on this thread, so no locks).
    C->sessions = curl_share_init();
    if (C->sessions)
        curl_share_setopt(C->sessions, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return true;
}

void Network::get(QObject *owner, const std::string &url, const HttpLimits &limits,
                  std::function<void(HttpResult)> then)
{
    auto task = track(owner);
    HttpSpare spare;
    if (!C->spareHandles.empty()) {
        spare = std::move(C->spareHandles.back());
        C->spareHandles.pop_back();
    }
    // No cancel flag for the request to watch: a fetch given up is taken out of the multi handle
    // at once (stopFetch), and its time limit is libcurl's own.
    task->request.emplace(url, limits, std::move(spare));
    CURL *easy = task->request->handle();
    if (easy && multiReady()) {
        curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());
        if (C->sessions && !task->request->reused())
            curl_easy_setopt(easy, CURLOPT_SHARE, C->sessions);
        task->then = std::move(then);
        if (curl_multi_add_handle(C->multi, easy) == CURLM_OK) {
            // Started at once by act() when this runs inside it (a result's owner starting the
            // next fetch), or else by the timer libcurl has just asked for.
            Added = true;
            return;
        }
        then = std::move(task->then);
    }
    // Refused or not made: the answer still comes from the event loop, as any other.
    auto result = std::make_shared<HttpResult>(task->request->finish(CURLE_FAILED_INIT));
    task->request.reset();
    QMetaObject::invokeMethod(
        this, [this, task, result, then = std::move(then)]() { finished(task, [&]() { then(std::move(*result)); }); },
        Qt::QueuedConnection);
}

void Network::stopFetch(Task &task)
{
    // Taken out of the multi handle first; a connection left whole stays there for the next fetch.
    curl_multi_remove_handle(C->multi, task.request->handle());
    if (C->spareHandles.size() < KeptHandles) {
        HttpSpare spare = task.request->release();
        if (spare.easy)
            C->spareHandles.push_back(std::move(spare));
    }
    task.request.reset();
    task.then = nullptr;
}

void Network::act(qintptr socket, int events)
{
    if (!C->multi)
        return;
    Alive alive(this);
    const bool outer = !Acting; // a result's owner may end up here again
    Acting = true;
    // A result handed over below may start the next fetch at once (a pass keeps its number of
    // fetches in flight): it goes out in this same turn of the event loop, as does whatever else
    // libcurl wants done at once. (Sending it at once, while the server is awake, measured
    // faster than gathering a turn's new requests and sending them together.) Fetches that end
    // as soon as they start (an address of another scheme) could chain on, so after a few
    // rounds the rest waits for the timer, and the loop turns meanwhile.
    for (int round = 0; round < 4; ++round) {
        Added = false;
        int running = 0;
        curl_multi_socket_action(C->multi, static_cast<curl_socket_t>(socket), events, &running);
        socket = static_cast<qintptr>(CURL_SOCKET_TIMEOUT);
        events = 0;
        collectDone();
        if (alive.Gone || !C->multi || (!Added && TimerDue != Due::Now))
            break;
    }
    if (alive.Gone || !outer)
        return; // a result's owner ended this object, or an outer act() goes on
    Acting = false;
    applyChanged();
    applyTimer();
}

void Network::applyChanged()
{
    // The notifiers now watch what libcurl asked for last.
    for (size_t i = 0; i < Changed.size(); ++i)
        applyWatch(Changed[i]);
    Changed.clear();
}

void Network::collectDone()
{
    std::vector<std::pair<Task *, CURLcode>> done = std::move(C->spareDone);
    done.clear();
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(C->multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        char *task = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &task);
        done.emplace_back(reinterpret_cast<Task *>(task), message->data.result);
    }
    if (done.empty()) {
        C->spareDone = std::move(done);
        return;
    }
    std::vector<Curl::Ready> ready = std::move(C->spareReady);
    ready.clear();
    ready.reserve(done.size());
    for (const auto &[raw, code] : done) {
        const auto found = std::find_if(Tasks.begin(), Tasks.end(), [raw = raw](const auto &t) { return t.get() == raw; });
        if (found == Tasks.end() || !(*found)->request)
            continue;
        const std::shared_ptr<Task> task = *found;
        HttpResult result = task->request->finish(code);
        auto then = std::move(task->then);
        stopFetch(*task);
        ready.push_back({task, std::move(result), std::move(then)});
    }
    done.clear();
    C->spareDone = std::move(done);
    // Handed over outside libcurl's calls, so the owner may act on a result freely (start,
    // cancel, even end this object).
    Alive alive(this);
    for (Curl::Ready &r : ready) {
        finished(r.task, [&r]() { r.then(std::move(r.result)); });
        if (alive.Gone)
            return;
    }
    ready.clear();
    C->spareReady = std::move(ready);
}

int Network::Curl::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    auto *net = static_cast<Network *>(self);
    SocketWatch &watch = net->Sockets[static_cast<qintptr>(socket)];
    watch.wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    watch.wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (net->Acting && net->Deferring)
        net->Changed.push_back(static_cast<qintptr>(socket));
    else
        net->applyWatch(static_cast<qintptr>(socket));
    return 0;
}

void Network::applyWatch(qintptr socket)
{
    const auto found = Sockets.find(socket);
    if (found == Sockets.end())
        return;
    SocketWatch &watch = found->second;
    // The notifiers of a socket number are kept, disabled, once libcurl lets it go: one may be
    // handing over its event right now, and the number comes back with the next connection.
    if (watch.wantRead && !watch.read)
        watch.read = std::make_unique<Notifier>(this, socket, QSocketNotifier::Read);
    if (watch.wantWrite && !watch.write)
        watch.write = std::make_unique<Notifier>(this, socket, QSocketNotifier::Write);
    // Left as they are when libcurl asks for what they do already (setEnabled checks).
    if (watch.read)
        watch.read->setEnabled(watch.wantRead);
    if (watch.write)
        watch.write->setEnabled(watch.wantWrite);
}

int Network::Curl::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *net = static_cast<Network *>(self);
    net->TimerDue = timeoutMs < 0 ? Due::None : timeoutMs == 0 ? Due::Now : Due::At;
    net->TimerMs = timeoutMs;
    net->TimerAsked = true;
    if (!net->Acting || !net->Deferring)
        net->applyTimer();
    return 0;
}

void Network::applyTimer()
{
    if (!TimerAsked)
        return;
    TimerAsked = false;
    if (TimerDue == Due::None) {
        MultiTimer.stop();
        return;
    }
    // Counted from now rather than from libcurl's call, which came earlier in this turn: the
    // timer may fire a little after libcurl's time, never before.
    const auto now = std::chrono::steady_clock::now();
    if (TimerDue == Due::Now) {
        if (!MultiTimer.isActive() || TimerArmed > now) {
            MultiTimer.start(0);
            TimerArmed = now;
        }
        return;
    }
    TimerAt = now + std::chrono::milliseconds(TimerMs);
    if (MultiTimer.isActive() && TimerArmed <= TimerAt)
        return; // fires in time; the rest is set then
    armFor(TimerAt, now);
}

void Network::armFor(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now)
{
    using namespace std::chrono;
    // Whole milliseconds, rounded up: the timer never fires before libcurl's time.
    const long ms = std::clamp<long>(static_cast<long>(ceil<milliseconds>(when - now).count()), 0, INT_MAX);
    MultiTimer.start(static_cast<int>(ms));
    TimerArmed = now + milliseconds(ms);
}

void Network::timerFired()
{
    switch (TimerDue) {
    case Due::None:
        return;
    case Due::At:
        if (const auto now = std::chrono::steady_clock::now(); now < TimerAt) {
            // Armed for an earlier time libcurl has since moved: libcurl would find nothing to
            // do yet.
            armFor(TimerAt, now);
            return;
        }
        break;
    case Due::Now:
        break;
    }
    act(static_cast<qintptr>(CURL_SOCKET_TIMEOUT), 0);
}

void Network::upload(QObject *owner, const UploadJob &job, const UploadLimits &limits,
                     std::function<void(UploadResult)> then)
{
    run<UploadResult>(
        owner, [job, limits](const Cancel &cancelled) { return Uploads::upload(job, limits, &cancelled); },
        std::move(then));
}
