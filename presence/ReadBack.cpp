/*
 * Checks, after an upload, what a friend would read at the user's public address and puts the
 * finding into one line. check() gives each read a number, remembers the uploaded record and
 * starts the fetch; when the reply comes under the current number, judge() turns it into an
 * Outcome, which is stored in Last and passed to the caller. judge() is static and works from its
 * arguments alone, so the records and both times must be handed to it. One check runs at a time: a
 * new one drops the one before.
 */
#include "presence/ReadBack.h"

#include "presence/FetchResult.h"
#include "presence/PresenceRecord.h"

#include <QPointer>

#include <algorithm>

namespace {

bool sameView(const PresenceView &a, const PresenceView &b)
{
    return a.addressWithPort == b.addressWithPort && a.nickname == b.nickname;
}

// Server text as one short line: control characters shown as "?", cut after `max` bytes.
std::string shown(const std::string &text, size_t max = 64)
{
    std::string line;
    // Read as unsigned, since a byte of 0x80 or above could be negative as a plain char and would
    // then pass for a control character.
    for (const unsigned char c : text) {
        // Tested before the byte is added: 64 bytes stay whole, 65 become the first 64 and "...".
        if (line.size() >= max) {
            line += "...";
            break;
        }
        line += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    return line;
}

} // namespace

ReadBack::ReadBack(Network &network, QObject *parent) : QObject(parent), Net(network)
{
}

ReadBack::Outcome ReadBack::judge(const std::string &address, const std::string &record,
                                  const std::vector<std::string> &earlier, const HttpResult &reply,
                                  const QDateTime &uploadedBy, const QDateTime &receivedAt)
{
    Outcome outcome;
    outcome.address = address;
    if (!reply.ok) {
        if (reply.status == 404) {
            outcome.verdict = Verdict::NotFound;
            outcome.text = "404 Not Found at " + address + ": the web server does not serve the folder you upload to";
        } else if (reply.failure == TransferFailure::Redirect) {
            outcome.verdict = Verdict::Redirect;
            outcome.redirect = reply.location;
            outcome.text = reply.location.empty()
                ? "the address answers with a redirect (" + shown(reply.statusText) + ") that names no address; friends' programs do not follow redirects"
                : "the address answers with a redirect to " + reply.location + "; use that address";
        } else {
            outcome.verdict = Verdict::Failed;
            outcome.text = "friends cannot read your record at " + address + ": "
                + (reply.reason.empty() ? std::string("the read failed") : reply.reason);
        }
        return outcome;
    }
    // What a friend's row shows is what the record splits into; bytes around it (a line end
    // changed, a page around it) change nothing for him.
    const PresenceView seen = SplitPresenceRecord(Presence::fetchResult(HttpResult(reply)));
    // Agreement is tested first, so a matching record counts as good even when the file's date is
    // old.
    if (sameView(seen, SplitPresenceRecord(record))) {
        outcome.verdict = Verdict::Agrees;
        outcome.text = "friends can read your record at " + address;
        return outcome;
    }
    const bool earlierRecord = std::any_of(earlier.begin(), earlier.end(), [&](const std::string &before) {
        return sameView(seen, SplitPresenceRecord(before));
    });
    const QDateTime changed = Presence::publishedAt(reply, receivedAt);
    // With 30 seconds of slack and an upload at 12:00:00, a file changed at 11:59:29 is older and
    // one changed at 11:59:30 is not. Without a valid date only the earlier records can decide.
    const bool changedBefore = changed.isValid() && changed < uploadedBy.addSecs(-ClockSlackSeconds);
    if (earlierRecord || changedBefore) {
        outcome.verdict = Verdict::Older;
        outcome.text = "the record read back is older: a cache between you and your friends may delay them";
        return outcome;
    }
    outcome.verdict = Verdict::Different;
    if (seen.addressWithPort.empty() && seen.nickname.empty())
        outcome.text = "the address serves no presence record: friends see empty columns";
    else
        outcome.text = "the address serves a different record: friends see " + shown(seen.nickname) + " at "
            + shown(seen.addressWithPort);
    return outcome;
}

void ReadBack::check(const std::string &address, const std::string &record, const HttpLimits &limits,
                     std::function<void(const Outcome &)> then)
{
    drop();
    Running = true;
    const quint64 number = ++Current;
    // Copied before the new record joins, so the reply is compared only with what came before it.
    const std::vector<std::string> earlier = Earlier;
    // A record sent again moves to the end instead of standing twice; a 17th distinct one pushes
    // out the oldest.
    Earlier.erase(std::remove(Earlier.begin(), Earlier.end(), record), Earlier.end());
    Earlier.push_back(record);
    if (Earlier.size() > Remembered)
        Earlier.erase(Earlier.begin());
    const QDateTime uploadedBy = QDateTime::currentDateTimeUtc();
    auto answered = [this, number, address, record, earlier, uploadedBy, then = std::move(then)](HttpResult reply) {
        if (number != Current)
            return;
        // Cleared before the callback, so that a check started from there finds nothing to cancel.
        Running = false;
        Last = judge(address, record, earlier, reply, uploadedBy, QDateTime::currentDateTimeUtc());
        if (then)
            then(Last);
    };
    Net.get(this, address, limits, std::move(answered));
}

void ReadBack::drop()
{
    if (!Running)
        return;
    Running = false;
    // The new number makes an answer that still arrives count for nothing; Last keeps the outcome
    // of the last finished check.
    ++Current;
    Net.cancel(this);
}
