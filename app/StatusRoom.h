#pragma once
// The lines under the publisher's status (what the address services answered, why the upload
// failed or what a friend reads, what the router did) share the room the window keeps for them:
// each is given the height its text needs at its width, and the room one of them does not need
// goes to the next that needs more than its own share, in their order, so that five address
// services that did not answer show whole beside a short upload reason. A text longer than all
// the room together is cut at a line's end (its label's tooltip and description hold it whole).

#include <QObject>

#include <memory>
#include <vector>

class QLabel;
class QWidget;

class StatusRoom : public QObject
{
    Q_OBJECT
public:
    // `labels` lie in `panel`'s layout, each with its share of the room as its fixed height.
    StatusRoom(QWidget *panel, std::vector<QLabel *> labels);
    ~StatusRoom() override;

    // Each label's height for its text as it is now; a hidden label takes no room.
    void fit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The height `label`'s text takes at its width, as the label lays it out.
    int need(const QLabel &label) const;
    // For each label the height it needs (0 when hidden), within the shares and `more` pixels.
    static std::vector<int> heights(const std::vector<int> &needs, const std::vector<int> &shares, int more);

    QWidget *Panel;
    std::vector<QLabel *> Labels;
    std::vector<int> Shares;
    // Never shown: it lays out a label's text without the label's fixed height.
    std::unique_ptr<QLabel> Probe;
};
