#pragma once
// The friends list: one row per friend (the address of his presence file and what was last read
// from it), each found by an id that never changes and never returns, shown as the columns
// "Site", "Nickname" and "Status". The rows and the row rules of a fetch live here; what a page
// holds is the record's codec's to read (PresenceRecord), how fresh a row is FriendFreshness's to
// judge, its tooltip and the words a screen reader hears FriendTips', and the list's file
// FriendsFile's.

#include "platform/HttpClient.h"
#include "presence/Friend.h"

#include <QAbstractTableModel>
#include <QHash>

#include <functional>
#include <string>
#include <vector>

struct PresenceView;

class FriendsList : public QAbstractTableModel
{
    Q_OBJECT

public:
    using Id = Friend::Id;
    enum Column { SiteColumn, NicknameColumn, StatusColumn, ColumnCount };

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

    // Appends a row for each of `sites` (the list file's lines), each showing "?" and "?".
    void appendNotRead(std::vector<std::string> sites);

    // The sites of all rows, in list order.
    std::vector<std::string> sites() const;

    void setClock(Clock clock);
    QDateTime now() const;
    // A callable row whose record is older than this, or that has not been read for as long, is
    // stale. Every row is judged again.
    void setStaleAfter(int seconds);
    int staleAfter() const { return StaleAfterSeconds; }

private:
    // A fetch of row `id`: its outcome noted, its columns written from what the codec read (a
    // failed fetch leaves them as they were when `keptAfterFailure`), the row judged again and
    // views told.
    bool applyFetch(Id id, const HttpResult &result, bool keptAfterFailure);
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
    Clock Now;
    int StaleAfterSeconds = DefaultStaleAfterSeconds;
};
