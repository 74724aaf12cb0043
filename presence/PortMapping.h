#pragma once
// The router's part in being reachable: while the user is online the Rozezizud port is kept
// forwarded to this computer (RouterMapping: NAT-PMP, then UPnP-IGD), renewed at half its lease
// and checked again at every publication, and removed when he goes offline or the program closes.
// It also judges what the router and the address services report, so the user is told plainly
// when friends cannot call him directly, and what a record may claim. No widget: the window shows
// line() and detail(), and its "Open the port on my router" box sets enabled(); the publisher asks
// open() and close(), tells what the address services found (setDiscovered()) and reads reach().
//
// One step at a time runs on the Network (owned by this object, cancelled as it goes); a request
// made meanwhile runs when it has ended. Turned off, nothing at all is sent to the router.
//
// What it does is one state, changed by enter() alone (which checks the step against the table
// below); what waits behind the step under way is one more (Then: nothing, an open, a close).
// Whether the box is ticked and whether the user is online are what it is asked to do, not
// states of its own.
//
//   from                  on                                                 to
//   Idle, Unmapped        open(), online and on                              Asking
//   Mapped                open() again, or the renewal at half the lease     Renewing
//   Asking, Renewing      the router's answer with a mapping                 Mapped
//   Asking, Renewing      the router's answer without one (or none)          Unmapped
//   Mapped, Unmapped      close(), turned off, another local port, or an     Removing
//                           answer that came once offline (or turned off)
//   Removing              removed, or removing it failed                     Idle
//   (a request that comes while Asking, Renewing or Removing waits in Then, and runs as the
//   step ends)

#include "platform/Network.h"
#include "presence/RouterMapping.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class PortMapping : public QObject
{
    Q_OBJECT

public:
    static constexpr uint32_t DefaultLeaseSeconds = 3600;

    explicit PortMapping(Network &net, QObject *parent = nullptr);

    // The "Open the port on my router" box. Turned off while a mapping is in place, the mapping
    // is removed; turned on while online, the port is asked for at once.
    void setEnabled(bool on);
    bool enabled() const { return Enabled; }
    // The lease asked for (seconds) and the limits of each exchange with the router.
    void setLease(uint32_t seconds) { LeaseSeconds = seconds; }
    void setLimits(const RouterClient::Limits &limits) { Limits = limits; }
    const RouterClient::Limits &limits() const { return Limits; }

    // Going online, and at each publication: asks the router to forward `localPort`, or renews
    // and checks the mapping in place (made again if the router has lost it). `answered` runs once
    // the router has answered or could not be reached; at once when turned off.
    void open(int localPort, std::function<void()> answered = {});
    // Going offline, and the close: removes the mapping in place; `done` runs once it is removed
    // or removing it failed, at once when there is none.
    void close(std::function<void()> done = {});
    // A step is under way or waiting.
    bool busy() const { return stepUnderWay() || Then != Next::Nothing; }

    // What the address services found ("OFFLINE" when none), kept for judging what the router
    // reports: the line and detail change with it.
    void setDiscovered(const std::string &discovered);
    // What a record should carry, given the address the address services found and the local
    // port: the port the router granted, when a mapping is in place that friends can use, else
    // the local port; the router's own public address in place of a failed discovery, when a
    // mapping is in place. Without a mapping: the address and port as given. Only reads.
    struct Reach {
        std::string address;
        int port = 0;
    };
    Reach reach(const std::string &discovered, int localPort) const;

    enum class Verdict {
        Off,             // turned off: nothing is sent
        Idle,            // on, not online yet
        Asking,          // the first answer is awaited
        Open,            // forwarded, and nothing says friends cannot use it
        Shared,          // the provider's carrier-grade NAT (100.64.0.0/10)
        BehindRouter,    // the router's outside address is private or unusable
        SecondRouter,    // the router's public address is not the one the Internet sees
        NoPublicAddress, // the router says it has no public address
        NoRoute,         // no default route
        NoAnswer,        // neither NAT-PMP nor UPnP answered
        Refused,         // the router answered and would not forward the port
        Closing,         // the mapping is being removed
        Closed,          // removed as the user went offline
        CloseFailed,     // removing it failed: it stays until its lease ends
    };
    Verdict verdict() const;
    // One line for the user, beginning "Router: ", and what lies behind it.
    QString line() const;
    QString detail() const;

    const std::optional<RouterMapping::Mapping> &mapping() const { return Current; }
    // When the lease of the mapping in place ends (invalid for a permanent one or none).
    QDateTime until() const { return Until; }
    const RouterMapping::Outcome &lastOutcome() const { return Last; }
    // Whether a mapping the router granted is in place (tests, bench).
    bool confirmed() const { return Current.has_value(); }

signals:
    // The line, the detail or the mapping changed.
    void changed();

private:
    // What the mapping machine does: nothing under way or in place (not yet online, turned off,
    // or the mapping removed); asking the router afresh, nothing being in place; renewing and
    // checking the mapping in place; a mapping in place (its renewal armed); the router answered
    // without a mapping, or none answered (a mapping whose renewal failed may linger on it);
    // removing the mapping in place or lingering.
    enum class State { Idle, Asking, Renewing, Mapped, Unmapped, Removing };
    // What waits for the step under way to end.
    enum class Next { Nothing, Open, Close };

    void enter(State next);
    static bool takes(State from, State to);
    bool stepUnderWay() const { return Now == State::Asking || Now == State::Renewing || Now == State::Removing; }
    // An open has answered since the last fresh one.
    bool answered() const { return Now == State::Renewing || Now == State::Mapped || Now == State::Unmapped; }
    Verdict verdictFor(const std::string &discovered) const;
    void startOpen();
    void startClose();
    void opened(const RouterMapping::Outcome &outcome);
    void closed(const RouterMapping::Removal &removal);
    void next();
    void armRenewal();
    std::string discoveredShown() const;

    Network &Net;
    // What it is asked to do: whether the box is ticked, and whether the user is online (and
    // with which port).
    bool Enabled = true;
    bool Online = false;
    int LocalPort = 0;
    uint32_t LeaseSeconds = DefaultLeaseSeconds;
    RouterClient::Limits Limits;

    State Now = State::Idle;
    Next Then = Next::Nothing;
    std::vector<std::function<void()>> OpenWaiters;
    std::vector<std::function<void()>> CloseWaiters;

    std::optional<RouterMapping::Mapping> Current;
    // A mapping whose renewal failed: the router may still hold it, so going offline removes it.
    std::optional<RouterMapping::Mapping> Lingering;
    QDateTime Until;
    RouterMapping::Outcome Last;
    std::string Discovered;
    // What the last removal did: nothing yet, removed, or failed (and why).
    enum class Removed { None, Done, Failed } LastRemoval = Removed::None;
    std::string RemovalWhy;
    int RemovedPort = 0;
    QDateTime RemovedUntil;
    QTimer Renewal;
};
