#pragma once
// The friends list's three columns: they share the list's whole width, each with at least the
// room it needs to show what matters in it (its caption; an address's host and file; a typical
// nickname beside its mark; a whole address and port), until the user drags a column's edge; from then on his widths stay (the
// last column still fills what is left), and userSet() says they are worth keeping.

#include <QObject>
#include <QString>

#include <array>

class QTreeView;
class QWidget;

class SitesColumns : public QObject
{
    Q_OBJECT
public:
    using Widths = std::array<int, 3>;

    // Lays out `view`'s header; the view must show the three columns of a FriendsList. The view
    // is made at least as wide as the columns' needs, with a vertical scroll bar.
    explicit SitesColumns(QTreeView *view);

    // Widths the user set in an earlier run: applied now and kept from then on.
    void restore(const Widths &widths);
    // Whether the user has set the widths, by dragging (or double-clicking) a column's edge in
    // this run, or before (restore()).
    bool userSet() const { return UserSet; }
    Widths widths() const;

    // What each column needs, in the view's font and style: its caption whole, and in the Site
    // typicalSite() whole, in the Nickname TypicalNicknameLength characters of average width
    // (KeptTextDelegate::widthShowingCharacters()) after the row's mark, in the Status
    // LongestStatus whole. Measured again when the font changes.
    Widths needs() const { return Needs; }
    // How many characters a nickname the list shows whole has, at least ("Friend12" has 8).
    static constexpr int TypicalNicknameLength = 12;
    // An address as the Site column shows it cut, its host and file in sight.
    static QString typicalSite();
    // The longest address and port a Status holds.
    static constexpr char LongestStatus[] = "255.255.255.255:65535";

    // What each column gets of a list `total` pixels wide: Site a half, Nickname a fifth, Status
    // the rest; then a column short of its need (the Status first, then the Nickname, then the
    // Site) takes from those beyond theirs, from the Nickname first. When the needs do not all
    // fit, the Status has its need first, then the Nickname, and the Site what is left.
    static Widths shares(int total, const Widths &needs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void measure();
    void share();
    void lay(const Widths &widths);

    QTreeView *View;
    QWidget *ViewViewport;
    QWidget *HeaderViewport;
    Widths Needs{};
    bool UserSet = false;
    // A mouse button is down on the header, and whether a column's width changed meanwhile.
    bool Pressed = false;
    bool ChangedWhilePressed = false;
};
