#pragma once
// The user's own presence file read back from his address for friends as a friend's program
// reads it (the same fetch, client, limits and User-Agent, on the Network), after each upload and
// when the address changes, and what a friend would see said in one line: the record agrees, or
// why a friend does not read it. A record that does not agree is reported beside the upload's
// status, never instead of it.
//
// A record other than the one just uploaded means the address serves another file than the one
// uploaded (Path and File Name do not match the address), unless the reply says a cache served
// it: a header only a cache or a proxy sends (Age, Via, an X-Cache hit), or the record is the one
// uploaded before this one. A file the web server says was changed before this run first
// uploaded its record (its Last-Modified, on our clock) is none of this run's uploads, whatever
// it holds.

#include "platform/HttpClient.h"
#include "platform/Network.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

class ReadBack : public QObject
{
    Q_OBJECT

public:
    enum class Verdict { None, Agrees, NotFound, Redirect, Cached, NotServed, Failed };
    struct Outcome {
        Verdict verdict = Verdict::None;
        std::string address;  // the address read
        std::string redirect; // where a redirect points, when it said
        std::string text;     // the line for the user
    };
    // A record this run uploaded, and when it first went up (our clock).
    struct Upload {
        std::string record;
        QDateTime firstAt;
    };

    // How much earlier than an upload a file served must have been changed to be none of it: the
    // FTP and web servers' clocks and the HTTP date's whole seconds leave that much doubt.
    static constexpr int ClockSlackSeconds = 30;
    // How many records of this run are remembered.
    static constexpr size_t Remembered = 16;

    // Reads with the program's HTTP client on the Network's shared connections (Network::get),
    // as the receive pass reads a friend's file.
    explicit ReadBack(Network &network, QObject *parent = nullptr);

    // An upload of `record` (the file's bytes) went through just now.
    void uploaded(const std::string &record);
    // Whether an upload went through in this run.
    bool anyUpload() const { return !Uploads.empty(); }
    // This run's uploads, the last one uploaded last, each dated from its first upload.
    const std::vector<Upload> &uploads() const { return Uploads; }
    // Reads `address` back with `limits` and judges what it serves against the last upload.
    // `then` gets the outcome, unless another check or drop() comes first. Nothing is read
    // before the first upload.
    void check(const std::string &address, const HttpLimits &limits, std::function<void(const Outcome &)> then);
    // uploaded(record), then check(address, limits, then).
    void check(const std::string &address, const std::string &record, const HttpLimits &limits,
               std::function<void(const Outcome &)> then);
    // Gives up the check under way.
    void drop();
    bool running() const { return Running; }
    // The last check's outcome (Verdict::None before the first).
    const Outcome &outcome() const { return Last; }

    // What a friend would see at `address`, given the reply and this run's uploads, the last one
    // uploaded last (at least one); `receivedAt` is when the reply came (our clock).
    static Outcome judge(const std::string &address, const std::vector<Upload> &uploads, const HttpResult &reply,
                         const QDateTime &receivedAt);

private:
    Network &Net;
    bool Running = false;
    // Every check gets a new number; an answer for another is dropped.
    quint64 Current = 0;
    Outcome Last;
    std::vector<Upload> Uploads;
};
