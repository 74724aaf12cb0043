#pragma once
// The address discovery: asks the address-echo services in turn on the program's Network and
// gives the WAN address text (the address, or "OFFLINE"). A discovery that is asked for while one
// is under way joins it and gets the same answer. The outcome of the latest discovery is kept as
// its status text, and what each service answered as its detail.

#include "platform/Network.h"
#include "presence/WanAddress.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class WanDiscovery : public QObject
{
    Q_OBJECT

public:
    // The places to ask, read afresh at the start of each discovery.
    using Sources = std::function<std::vector<WanAddress::Source>()>;
    // Receives a WAN address text.
    using Then = std::function<void(const std::string &)>;

    WanDiscovery(Network &net, Sources sources, QObject *parent = nullptr);
    ~WanDiscovery() override;

    // Starts a discovery, or joins the one under way; `then` runs on this object's thread once it
    // has ended, never after this object has gone.
    void discover(Then then);

    bool running() const { return static_cast<bool>(Current); }
    // "None" until the first discovery has ended, then its outcome.
    QString statusText() const { return Status; }

    // What one service answered in the latest discovery.
    struct Answer {
        std::string service; // as the user set it; empty when not set
        std::string outcome; // in plain words: the failure's reason, or the address found
        bool found = false;
        std::string warning; // the address found is one only some friends can reach: why
    };
    // The services asked by the latest discovery, in order, up to the one that gave the address.
    const std::vector<Answer> &answers() const { return Answers; }
    // When the latest discovery found no address, one line per service saying what it answered
    // ("127.0.0.1:8080: connection refused by 127.0.0.1:8080", "...: answered 0.0.0.0, a "this
    // network" address (0.0.0.0/8), which no friend can call"). When it found one that only
    // friends on the same network can reach, that service's warning ("...: 192.168.1.20, a
    // private address (192.168.0.0/16): only friends on the same network can reach it"); empty
    // after any other success.
    QString detailText() const;

signals:
    void statusChanged();

private:
    struct Job;
    void ask(const std::shared_ptr<Job> &job);
    void answered(const std::shared_ptr<Job> &job, HttpResult result);
    void finish(const std::shared_ptr<Job> &job, const std::string &address, bool found);

    Network &Net;
    Sources SourcesNow;
    std::shared_ptr<Job> Current;
    QString Status = QStringLiteral("None");
    std::vector<Answer> Answers;
    bool Found = false;
};
