#pragma once
// The address discovery: asks the address-echo services in turn on the program's Network and
// gives the WAN address text (the address, or "OFFLINE"). A discovery that is asked for while one
// is under way joins it and gets the same answer. The outcome of the latest discovery is kept as
// its status text.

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
    // Receives a WAN address text, or a fetch result.
    using Then = std::function<void(const std::string &)>;

    WanDiscovery(Network &net, Sources sources, QObject *parent = nullptr);
    ~WanDiscovery() override;

    // Starts a discovery, or joins the one under way; `then` runs on this object's thread once it
    // has ended, never after this object has gone.
    void discover(Then then);
    // One fetch of a page: its body, or "ERROR" after any failure (an empty address included, for
    // which nothing is sent).
    void fetch(const std::string &url, Then then);

    bool running() const { return static_cast<bool>(Current); }
    // "None" until the first discovery has ended, then its outcome.
    QString statusText() const { return Status; }

signals:
    void statusChanged();

private:
    struct Job;
    void ask(const std::shared_ptr<Job> &job);
    void finish(const std::shared_ptr<Job> &job, const std::string &address, bool found);

    Network &Net;
    Sources SourcesNow;
    std::shared_ptr<Job> Current;
    QString Status = QStringLiteral("None");
};
