#include "presence/ReadBack.h"

#include "platform/TransferText.h"
#include "presence/FetchResult.h"
#include "presence/PresenceRecord.h"

#include <QPointer>

#include <algorithm>

namespace {

bool sameView(const PresenceView &a, const PresenceView &b)
{
    return a.addressWithPort == b.addressWithPort && a.nickname == b.nickname;
}

// Server text as one short line: control characters shown as "?", cut after 64 bytes.
std::string shown(const std::string &text)
{
    return TransferText::printable(text, 64);
}

} // namespace

ReadBack::ReadBack(Network &network, QObject *parent) : QObject(parent), Net(network)
{
}

ReadBack::Outcome ReadBack::judge(const std::string &address, const std::vector<Upload> &uploads,
                                  const HttpResult &reply, const QDateTime &receivedAt)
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
    static const std::string NotServed = "the address does not serve the file just uploaded: ";
    static const std::string CheckPath = "; check Path and File Name against \"My address for friends\"";
    static const std::string Cached = "the record read back is older: a cache between you and your friends may delay them";
    // What a friend's row shows is what the record splits into; bytes around it (a line end
    // changed, a page around it) change nothing for him.
    const PresenceView seen = ReadPresenceRecord(reply).view;
    const QDateTime changed = Presence::publishedAt(reply, receivedAt);
    // A file changed before `upload` first went up is none of its uploads.
    const auto before = [&changed](const Upload &upload) {
        return changed.isValid() && changed < upload.firstAt.addSecs(-ClockSlackSeconds);
    };
    const Upload &just = uploads.back();
    if (sameView(seen, SplitPresenceRecord(just.record))) {
        if (reply.fromCache.empty() && before(just)) {
            outcome.verdict = Verdict::NotServed;
            outcome.text = NotServed + "it serves an older file with the same record" + CheckPath;
        } else {
            outcome.verdict = Verdict::Agrees;
            outcome.text = "friends can read your record at " + address;
        }
        return outcome;
    }
    if (!reply.fromCache.empty()) {
        outcome.verdict = Verdict::Cached;
        outcome.text = Cached + " (the reply says \"" + reply.fromCache + "\")";
        return outcome;
    }
    if (uploads.size() > 1) {
        const Upload &previous = uploads[uploads.size() - 2];
        if (sameView(seen, SplitPresenceRecord(previous.record)) && !before(previous)) {
            outcome.verdict = Verdict::Cached;
            outcome.text = Cached + " (it is the record you uploaded before this one)";
            return outcome;
        }
    }
    outcome.verdict = Verdict::NotServed;
    if (seen.addressWithPort.empty() && seen.nickname.empty())
        outcome.text = NotServed + "friends see empty columns" + CheckPath;
    else
        outcome.text = NotServed + "friends see " + shown(seen.nickname) + " at " + shown(seen.addressWithPort) + CheckPath;
    return outcome;
}

void ReadBack::uploaded(const std::string &record)
{
    const auto same = std::find_if(Uploads.begin(), Uploads.end(), [&](const Upload &u) { return u.record == record; });
    Upload upload{record, QDateTime::currentDateTimeUtc()};
    if (same != Uploads.end()) {
        // The same record again: last, still dated from its first upload.
        upload.firstAt = same->firstAt;
        Uploads.erase(same);
    }
    Uploads.push_back(std::move(upload));
    if (Uploads.size() > Remembered)
        Uploads.erase(Uploads.begin());
}

void ReadBack::check(const std::string &address, const std::string &record, const HttpLimits &limits,
                     std::function<void(const Outcome &)> then)
{
    uploaded(record);
    check(address, limits, std::move(then));
}

void ReadBack::check(const std::string &address, const HttpLimits &limits, std::function<void(const Outcome &)> then)
{
    drop();
    if (Uploads.empty())
        return;
    Running = true;
    const quint64 number = ++Current;
    auto answered = [this, number, address, uploads = Uploads, then = std::move(then)](HttpResult reply) {
        if (number != Current)
            return;
        Running = false;
        Last = judge(address, uploads, reply, QDateTime::currentDateTimeUtc());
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
