#pragma once
// The friends list: one row per friend (the address of his presence file and what was last read
// from it), each found by an id that never changes and never returns, shown as the columns
// "Site", "Nickname" and "Status". The row rules of a fetch and of the list file live here.

#include "platform/HttpClient.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

struct PresenceView;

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

class FriendsList : public QAbstractTableModel
{
    Q_OBJECT

public:
    using Id = Friend::Id;
    enum Column { SiteColumn, NicknameColumn, StatusColumn, ColumnCount };

    // What became of the list file when it was loaded.
    enum class FileState { NotLoaded, ReadWhole, Missing, NotReadWhole };

    // Reads the list file's lines into `lines`; throws FileError (lines read before a failure
    // part-way stay in `lines`).
    using Reader = std::function<void(const std::string &path, std::vector<std::string> &lines)>;

    // The time now (UTC); tests set their own.
    using Clock = std::function<QDateTime()>;
    // How long a callable row may go without a new record before it is stale, by default.
    static constexpr int DefaultStaleAfterSeconds = 10 * 60;

    explicit FriendsList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    int size() const { return static_cast<int>(Rows.size()); }
    const Friend &at(int row) const { return Rows[static_cast<size_t>(row)]; }
    // The row's position, -1 once it has been removed. Constant time.
    int rowOf(Id id) const;
    const Friend *find(Id id) const;

    // Appends a row at the end; returns its id.
    Id append(std::string site, std::string nickname, std::string status);
    // Removes the row at `row`; false when there is none.
    bool remove(int row);

    // A receive pass's fetch of row `id`: a failed fetch (no 2xx reply whose body arrived whole,
    // or a body of exactly "ERROR") leaves Nickname and Status as they were; any other page
    // overwrites both with what it holds, empty where a marker is missing. False when the row has
    // gone, which is then left alone.
    bool applyRefresh(Id id, const HttpResult &result);
    // The Add Site dialog's fetch of its new row: both columns from the page, whatever it was, so
    // a failed fetch leaves them empty. False when the row has gone.
    bool applyAdded(Id id, const HttpResult &result);
    // The row, whose last fetch failed, is tried again by the first receive pass from `when` on,
    // after a wait of `waitMs`. False when the row has gone.
    bool setNextTry(Id id, const QDateTime &when, qint64 waitMs);
    // Judges again, at the clock's time, a row that a receive pass did not fetch: only time has
    // passed for it, so only a callable row can change (it turns stale). Views are told.
    void judgeAgain(Id id);

    // Appends a row for every line of the list file, each showing "?" and "?". Throws the
    // FileError of a file that cannot be read; the rows read before a failure stay. A list that
    // was there and could not be read whole is never written over (see save()), and the error
    // says so, naming the file.
    void load(const std::string &path, const Reader &read = {});
    FileState fileState() const { return State; }

    // Replaces the list file by the rows' sites, one a line. Returns false, writing nothing, when
    // the file was there at load and could not be read whole; throws FileError when the file
    // cannot be written (the old file then stays whole).
    bool save(const std::string &path) const;

    // The sites of all rows, in list order.
    std::vector<std::string> sites() const;

    // A row's tooltip (every column's) is, for a row that cannot be read, cannotReadLine() first;
    // then its full Site, its freshness lines, then these: how its last fetch went and when ("404
    // Not Found at 14:02:11", "read at 14:02:11"), and after a failure when it was last read and
    // when it is tried again ("failed 3 times in a row: next try after 14:02:31 (waits 20 s)", or
    // "... to be tried again since 14:02:31 ..." once the wait is over). Times are local; a day
    // other than `nowUtc`'s shows its date too.
    static QStringList toolTipLines(const Friend &row, const QDateTime &nowUtc);
    // "cannot read: " and why the last fetch failed in plain words, for a row whose last fetch
    // failed (empty for any other): the first line of its tooltip, and with the fetch's own
    // reason after it ("... (404 Not Found)") the accessible description of its cells.
    static QString cannotReadLine(const Friend &row);
    // Why a fetch of a friend's presence file failed, in plain words for its user, with what to
    // look at where that helps ("the host name is not known: check the address for a typo").
    static QString failureWords(const HttpResult &result);
    // "14:02:11", or "2024-05-01 14:02:11" on another day than `nowUtc`'s (local time).
    static QString clockText(const QDateTime &utc, const QDateTime &nowUtc);

    void setClock(Clock clock);
    QDateTime now() const;
    // A callable row whose record is older than this, or that has not been read for as long, is
    // stale. Every row is judged again.
    void setStaleAfter(int seconds);
    int staleAfter() const { return StaleAfterSeconds; }

    // What `row` tells of the friend at `now`: cannot read after a failed fetch, whatever it
    // read before; otherwise what its record says (never read, offline, stale or callable).
    static Friend::Mark markAt(const Friend &row, const QDateTime &now, int staleAfterSeconds);
    // Whether the record `row` keeps is stale at `now`: callable, and published (or, without a
    // publication time, read) longer ago than the limit. A row that cannot be read may keep one.
    static bool staleAt(const Friend &row, const QDateTime &now, int staleAfterSeconds);

    // The state in words, as the Nickname column's mark stands for it ("online", "offline", ...).
    static QString markWords(Friend::Mark mark);
    // How fresh the row is at `now`, one line per fact: what its state (as judged at its last
    // fetch) means, for a stale row why, for an offline one without a record that there is none,
    // for a row that cannot be read what its last record read said ("last record read: online")
    // or that it is stale, and when the record was last published ("published 2 min ago");
    // nothing for a row not fetched yet, or never read.
    static QStringList freshnessLines(const Friend &row, const QDateTime &now);
    // "40 s", "2 min", "3 h", "2 days": how long `seconds` is, in the largest whole unit.
    static QString spanText(qint64 seconds);

private:
    // Writes the row's two columns; returns whether either changed.
    bool writeColumns(int row, const PresenceView &view);
    // The fetch's outcome, as it ended `at`.
    void noteOutcome(int row, const HttpResult &result, bool answered, const QDateTime &at);
    // Judges the row again at `at` (the clock's time); returns whether its state changed.
    bool judge(int row, const QDateTime &at);
    // Tells a view of a fetch that changed what the row shows: its columns, or its state (the
    // mark and greying); a fetch that changed neither tells nothing.
    void tellFetched(int row, bool columnsChanged, bool marked);
    static QVariant markIcon(Friend::Mark mark);

    std::vector<Friend> Rows;
    QHash<Id, int> Positions;
    Id NextId = 1;
    FileState State = FileState::NotLoaded;
    Clock Now;
    int StaleAfterSeconds = DefaultStaleAfterSeconds;
};
