#pragma once
// After each upload, the user's own presence file read back from his address for friends as a
// friend's program reads it (the same fetch, client, limits and User-Agent, on the Network), and
// what a friend would see said in one line: the record agrees, or why a friend cannot read it.
// A record that does not agree is reported beside the upload's status, never instead of it.
//
// "Older" is told in two ways, each of which proves that the file served is not the upload: what
// a friend sees is what an earlier upload of this run sent, or the web server says the file it
// serves was last changed well before this upload (its Last-Modified, on our clock).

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
    enum class Verdict { None, Agrees, NotFound, Redirect, Older, Different, Failed };
    struct Outcome {
        Verdict verdict = Verdict::None;
        std::string address;  // the address read
        std::string redirect; // where a redirect points, when it said
        std::string text;     // the line for the user
    };

    // How much earlier than the upload a file served must have been changed to count as older: the
    // FTP and web servers' clocks and the HTTP date's whole seconds leave that much doubt.
    static constexpr int ClockSlackSeconds = 30;
    // How many earlier records of this run are remembered.
    static constexpr size_t Remembered = 16;

    // Reads with the program's HTTP client on the Network's shared connections (Network::get),
    // as the receive pass reads a friend's file.
    explicit ReadBack(Network &network, QObject *parent = nullptr);

    // Reads `address` back with `limits`; `record` is what was just uploaded (the file's bytes).
    // `then` gets the outcome, unless another check or drop() comes first. The record joins the
    // earlier ones.
    void check(const std::string &address, const std::string &record, const HttpLimits &limits,
               std::function<void(const Outcome &)> then);
    // Gives up the check under way.
    void drop();
    bool running() const { return Running; }
    // The last check's outcome (Verdict::None before the first).
    const Outcome &outcome() const { return Last; }

    // What a friend would see at `address`, given the reply and the records: `record` uploaded
    // at `uploadedBy` (our clock), `earlier` uploaded before it in this run; `receivedAt` is when
    // the reply came (our clock).
    static Outcome judge(const std::string &address, const std::string &record,
                         const std::vector<std::string> &earlier, const HttpResult &reply,
                         const QDateTime &uploadedBy, const QDateTime &receivedAt);

private:
    Network &Net;
    bool Running = false;
    // Every check gets a new number; an answer for another is dropped.
    quint64 Current = 0;
    Outcome Last;
    std::vector<std::string> Earlier;
};
