#pragma once
// The program's network transfers, each result handed to its owner on the owner's thread. A
// result whose owner has gone is dropped, and the owner's transfers are cancelled as it goes;
// destroying the Network ends every transfer under way, so nothing is left running and no
// callback runs afterwards.
//
// HTTP(S) fetches (get) all run on one libcurl multi handle driven by this object's event loop:
// socket notifiers and one timer, no thread per fetch. Connections stay open between fetches and
// passes for as long as the server keeps them, so the next fetch from the same server (same
// scheme, host, port and TLS settings: libcurl matches on all of them) goes out at once on the
// open connection; TLS sessions are kept for a new connection to resume, and name look-ups are
// cached. Each fetch keeps its own limits (HttpLimits) and its own cancel.
//
// Blocking work (run, and the uploads) runs on a pool of threads that this object owns: one
// thread for each blocking transfer under way, and none once they have been idle a few seconds.
//
// This is the one way the program waits on the network: no detached thread, and no event loop
// of its own: the event loop of the thread it lives on drives the fetches and hands every result
// over, as a callback. Work that must not hold up the window runs here. A callback opens no box
// and turns no loop (inCallback() says when one runs): what it has to show is shown from the
// event loop; the program's one nested loop is where the window's close and end wait. An owner
// that did turn an event loop inside its result's callback would not stop the other transfers:
// they would be served by that loop.

#include "platform/HttpClient.h"
#include "platform/Upload.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class Network : public QObject
{
    Q_OBJECT

public:
    // Blocking work runs on at most this many threads at once (more waits for one to be free).
    static constexpr int MostThreads = 32;
    // A pool thread with nothing to do ends after this long.
    static constexpr int ThreadIdleMs = 2000;
    // What the system calls the pool's threads (top -H, /proc/PID/task/TID/comm), where it can
    // name them.
    static constexpr const char *PoolThreadName = "dorvane-pool";
    // Open connections kept for later fetches, at most (the oldest idle one goes first).
    static constexpr long KeptConnections = 256;
    // Easy handles of ended fetches kept for the next ones, at most: a pass's fetches in flight
    // and a few more.
    static constexpr size_t KeptHandles = 32;

    explicit Network(QObject *parent = nullptr);
    ~Network() override;

    // Set while a transfer should give up: its owner has gone or the program is ending.
    using Cancel = std::atomic<bool>;

    // Runs blocking `work` on the pool; then `then(result)` on this object's thread, unless
    // `owner` has been destroyed meanwhile. `work` must return soon after its Cancel flag is set.
    template <typename T>
    void run(QObject *owner, std::function<T(const Cancel &)> work, std::function<void(T)> then)
    {
        auto result = std::make_shared<T>();
        start(owner, [result, work = std::move(work)](const Cancel &cancelled) { *result = work(cancelled); },
              [result, then = std::move(then)]() { then(std::move(*result)); });
    }

    // One GET with the program's HTTP request (platform/HttpRequest), on the shared connections.
    void get(QObject *owner, const std::string &url, const HttpLimits &limits,
             std::function<void(HttpResult)> then);
    // One upload by the uploader of its protocol (Uploads::upload), on the pool.
    void upload(QObject *owner, const UploadJob &job, const UploadLimits &limits,
                std::function<void(UploadResult)> then);

    // Cancels the transfers of `owner`; their results are dropped.
    void cancel(QObject *owner);
    // Transfers started and not yet delivered or dropped.
    int pending() const { return static_cast<int>(Tasks.size()); }
    // Easy handles of ended fetches waiting for the next ones.
    int keptHandles() const;
    // This object is serving a socket or handing a result over: a call of its own is on the
    // stack. What a result's owner runs then must not open a box or turn an event loop; it
    // shows what it has to show from the event loop.
    bool inCallback() const { return Frames != nullptr; }

signals:
    // Every transfer has been delivered or dropped.
    void idle();

private:
    // One transfer under way and whose it is (a fetch holds its request until it ends).
    struct Task;
    // libcurl's handles and what lives with them: the multi handle, the share of TLS sessions,
    // the easy handles kept for the next fetches, and the lists collectDone() keeps for its next
    // call; and the callbacks libcurl calls.
    struct Curl;
    // Watches one socket for libcurl and tells act() itself when it is ready (rather than
    // through the activated signals).
    class Notifier;
    // The notifiers of one socket libcurl asked to watch, and what it asked for last.
    struct SocketWatch {
        std::unique_ptr<Notifier> read;
        std::unique_ptr<Notifier> write;
        bool wantRead = false;
        bool wantWrite = false;
    };
    // Kept by each frame of act(), collectDone() and finished() that hands a result over: the
    // destructor marks every one under way on the stack, so that a frame whose result's owner
    // ended this object in its call (the program closing as it reads a result) touches nothing
    // of it afterwards. The innermost is Frames (inCallback()).
    struct Alive {
        explicit Alive(Network *network) : Net(network), Outer(network->Frames) { Net->Frames = this; }
        ~Alive()
        {
            if (!Gone)
                Net->Frames = Outer;
        }
        Alive(const Alive &) = delete;
        Alive &operator=(const Alive &) = delete;
        Network *Net;
        Alive *Outer;
        bool Gone = false;
    };

    std::shared_ptr<Task> track(QObject *owner);
    // Runs `work` on the pool with the task's cancel flag; `deliver` then on this object's thread,
    // unless `owner` has gone or the task was dropped.
    void start(QObject *owner, std::function<void(const Cancel &)> work, std::function<void()> deliver);
    void finished(const std::shared_ptr<Task> &task, const std::function<void()> &deliver);
    void drop(const std::shared_ptr<Task> &task);

    // The multi handle, made on the first fetch (so that start-up leaves libcurl's TLS set-up to
    // the first transfer).
    bool multiReady();
    // libcurl's socket (its curl_socket_t) is ready for `events` (libcurl's CURL_CSELECT_*), or
    // its timer is due (libcurl's CURL_SOCKET_TIMEOUT, no events).
    void act(qintptr socket, int events);
    void collectDone();
    void stopFetch(Task &task);
    // Makes the notifiers of `socket` (of every socket in Changed) watch what libcurl asked for.
    void applyWatch(qintptr socket);
    void applyChanged();
    // Arms the timer for libcurl's last request, unless it is armed for that time or sooner.
    void applyTimer();
    void armFor(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now);
    void timerFired();

    QThreadPool Pool;
    std::unique_ptr<Curl> C;
    // libcurl asks for a new time at nearly every step of every fetch, mostly later than the one
    // it asked for before. The timer is moved only when libcurl wants it sooner; when it fires
    // before libcurl's time it is set again for the rest (libcurl is not asked), and libcurl's
    // "at once" inside act() is done by act() itself.
    QTimer MultiTimer;
    enum class Due { None, Now, At };
    Due TimerDue = Due::None;
    long TimerMs = 0;                                 // libcurl's last time, from its call (Due::At)
    std::chrono::steady_clock::time_point TimerAt;   // that time, from when it was applied
    std::chrono::steady_clock::time_point TimerArmed; // when MultiTimer fires, while it is active
    bool TimerAsked = false; // libcurl asked for a time that applyTimer() has not seen
    bool Added = false; // a fetch joined the multi handle since act() last looked
    Alive *Frames = nullptr;
    std::unordered_map<qintptr, SocketWatch> Sockets;
    // Inside act(), libcurl's requests are gathered here and carried out as it returns: a
    // connection that one fetch gives back and the next takes at once is asked to stop being
    // watched and then to be watched again, and each change of a notifier costs the event loop a
    // wake-up.
    bool Acting = false;
    bool Deferring = false; // the event loop tells this object before it waits
    std::vector<qintptr> Changed;
    // Touched on this object's thread only.
    std::vector<std::shared_ptr<Task>> Tasks;
    std::vector<QPointer<QObject>> Watched;
};
