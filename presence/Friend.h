#pragma once
// One friend of the friends list: the address of his presence file as read or typed, what was
// last read from it, how its fetches went and what the row tells of him.

#include <QDateTime>
#include <QString>

#include <string>

struct Friend {
    using Id = quint64;

    // How the last fetch of the row went.
    enum class Outcome { NotFetched, Answered, Failed };

    // What the row tells of the friend: never read; callable (an address with a port); offline
    // (his record says so, or holds no address to call); stale (callable, but not published again
    // or not read for longer than the list's limit, so the address may be dead); cannot read (the
    // last fetch failed: whatever the row still shows is from an earlier read, if any).
    enum class Mark { NeverRead, Callable, Offline, Stale, CannotRead };

    Id id = 0;
    std::string site; // exactly as read or typed, byte for byte
    std::string nickname;
    std::string status; // address and port
    Outcome lastOutcome = Outcome::NotFetched;
    std::string lastReason;  // why the last fetch failed
    QString lastWhy;         // the same in plain words ("the web server has no file at this address")
    QDateTime lastAnswered;  // when a fetch last gave a page (UTC)
    QDateTime lastFetched;   // when the last fetch ended, whatever its outcome (UTC)
    // When the record was last published: the page's Last-Modified, moved by the difference
    // between the server's clock (its Date) and ours. Invalid when the page had no Last-Modified.
    QDateTime published;
    Mark mark = Mark::NeverRead; // as judged when the row was last fetched, or since
    // The record the row keeps is stale (as a stale row's is), judged with the mark: true for
    // every stale row, and for a row that cannot be read whose last record has grown as old.
    bool stale = false;
    int failuresInARow = 0;      // fetches that failed since the last that gave a page
    // When a receive pass next tries a row whose last fetch failed (UTC), and the wait that led
    // there; invalid: the next pass tries it.
    QDateTime nextTry;
    qint64 waitMs = 0;
};
