#pragma once
// For tests of the network layer: one transfer on a Network of its own, waited for while the
// event loop turns.

#include "TestSupport.h"

#include "platform/Network.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

namespace TestSupport {

namespace detail {
template <typename Result, typename Start>
Result startAndWait(long limitMs, Start start)
{
    Network network;
    QObject owner;
    std::optional<Result> got;
    start(network, owner, [&got](Result result) { got = std::move(result); });
    if (!QTest::qWaitFor([&got]() { return got.has_value(); }, static_cast<int>(limitMs) + 10000)) {
        QTest::qFail("the transfer gave no result within its limit", __FILE__, __LINE__);
        return Result{};
    }
    return std::move(*got);
}
} // namespace detail

// A fetch's answer: a 200 page with this body, for code that takes its fetch as a function.
inline HttpResult servedPage(const QByteArray &body)
{
    HttpResult result;
    result.ok = true;
    result.status = 200;
    result.body = body.toStdString();
    return result;
}

// One GET through a Network.
inline HttpResult getAndWait(const std::string &url, const HttpLimits &limits = {})
{
    return detail::startAndWait<HttpResult>(limits.totalTimeoutMs, [&](Network &network, QObject &owner, auto then) {
        network.get(&owner, url, limits, then);
    });
}

// One upload through a Network.
inline UploadResult uploadAndWait(const UploadJob &job, const UploadLimits &limits = {})
{
    return detail::startAndWait<UploadResult>(limits.totalTimeoutMs, [&](Network &network, QObject &owner, auto then) {
        network.upload(&owner, job, limits, then);
    });
}

// A loopback port whose queue of connections is full: the system drops every new attempt, so a
// connection to it is never made (as with a firewall that drops packets).
class FullPort
{
public:
    FullPort()
    {
        Server.setListenBacklogSize(0);
        if (!Server.listen(QHostAddress::LocalHost))
            return;
        Server.pauseAccepting();
        // The one connection the queue holds, never taken off it.
        Filler.connectToHost(QHostAddress::LocalHost, Server.serverPort());
        if (!Filler.waitForConnected(2000))
            return;
        // Whether the system drops the next attempt indeed: still trying, neither taken nor
        // refused (a system may refuse it instead).
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, Server.serverPort());
        Ready = !probe.waitForConnected(300) && probe.state() == QAbstractSocket::ConnectingState;
    }
    int port() const { return Server.serverPort(); }
    bool ready() const { return Ready; }

private:
    QTcpServer Server;
    QTcpSocket Filler;
    bool Ready = false;
};

// For a table of silences: `kind` "full" is a loopback port on which a connection is never made
// (FullPort), "mute" one that takes each and never says a word (SilentListener); any other kind
// is none (a fixture's silence).
class SilentPort
{
public:
    explicit SilentPort(const QString &kind)
    {
        if (kind == QLatin1String("full"))
            Full.emplace();
        else if (kind == QLatin1String("mute"))
            Mute.emplace();
    }
    bool active() const { return Full || Mute; }
    int port() const { return Full ? Full->port() : Mute ? Mute->port() : 0; }
    // Why the port cannot be silent as asked here; empty when it is.
    QString unusable() const
    {
        return Full && !Full->ready() ? QStringLiteral("this system takes a connection beyond a full queue") : QString();
    }

private:
    std::optional<FullPort> Full;
    std::optional<SilentListener> Mute;
};

} // namespace TestSupport
