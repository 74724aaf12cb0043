#pragma once
// The friends list's three columns: they share the list's whole width, the Site column the
// largest part, until the user drags a column's edge; from then on his widths stay (the last
// column still fills what is left), and userSet() says they are worth keeping.

#include <QObject>

#include <array>

class QTreeView;
class QWidget;

class SitesColumns : public QObject
{
    Q_OBJECT
public:
    using Widths = std::array<int, 3>;

    // Lays out `view`'s header; the view must show the three columns of a FriendsList.
    explicit SitesColumns(QTreeView *view);

    // Widths the user set in an earlier run: applied now and kept from then on.
    void restore(const Widths &widths);
    // Whether the user has set the widths, by dragging (or double-clicking) a column's edge in
    // this run, or before (restore()).
    bool userSet() const { return UserSet; }
    Widths widths() const;

    // What each column gets of a list `total` pixels wide: Site a half (a long address shows its
    // host and its file around an ellipsis), Nickname a fifth (the state's mark and a short
    // name), Status the rest.
    static Widths shares(int total);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void share();
    void lay(const Widths &widths);

    QTreeView *View;
    QWidget *ViewViewport;
    QWidget *HeaderViewport;
    bool UserSet = false;
    // A mouse button is down on the header, and whether a column's width changed meanwhile.
    bool Pressed = false;
    bool ChangedWhilePressed = false;
};
