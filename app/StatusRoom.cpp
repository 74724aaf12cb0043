#include "app/StatusRoom.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>

#include <algorithm>

StatusRoom::StatusRoom(QWidget *panel, std::vector<QLabel *> labels)
    : QObject(panel), Panel(panel), Labels(std::move(labels)), Probe(std::make_unique<QLabel>())
{
    Probe->setWordWrap(true);
    Probe->setTextFormat(Qt::PlainText);
    for (QLabel *label : Labels)
        Shares.push_back(label->minimumHeight());
    // A label's new text or its showing asks the panel's layout for a new layout: its height
    // is set just before.
    Panel->installEventFilter(this);
}

StatusRoom::~StatusRoom() = default;

std::vector<int> StatusRoom::heights(const std::vector<int> &needs, const std::vector<int> &shares, int more)
{
    std::vector<int> given(needs.size());
    int spare = std::max(more, 0);
    for (size_t i = 0; i < needs.size(); ++i) {
        given[i] = std::min(needs[i], shares[i]);
        spare += shares[i] - given[i];
    }
    for (size_t i = 0; i < needs.size() && spare > 0; ++i) {
        const int extra = std::min(needs[i] - given[i], spare);
        given[i] += extra;
        spare -= extra;
    }
    return given;
}

int StatusRoom::need(const QLabel &label) const
{
    // A label's own heightForWidth is never less than its fixed height: a hidden one without it
    // lays the text out as the label does.
    Probe->setFont(label.font());
    Probe->setAlignment(label.alignment());
    Probe->setContentsMargins(label.contentsMargins());
    Probe->setMargin(label.margin());
    Probe->setIndent(label.indent());
    Probe->setTextInteractionFlags(label.textInteractionFlags());
    Probe->setText(label.text());
    return Probe->heightForWidth(label.width());
}

void StatusRoom::fit()
{
    // Before the first show the labels have no width of their own yet.
    if (!Panel->isVisible())
        return;
    std::vector<int> needs;
    // The panel's room beyond what its rows take now: the labels' heights as they are, and what
    // the rest of the panel leaves (the window keeps one size).
    int more = Panel->height() - Panel->layout()->totalMinimumSize().height();
    for (size_t i = 0; i < Labels.size(); ++i) {
        needs.push_back(Labels[i]->isHidden() ? 0 : need(*Labels[i]));
        if (!Labels[i]->isHidden())
            more += Labels[i]->minimumHeight() - Shares[i];
    }
    const std::vector<int> given = heights(needs, Shares, more);
    for (size_t i = 0; i < Labels.size(); ++i) {
        if (!Labels[i]->isHidden() && Labels[i]->height() != given[i])
            Labels[i]->setFixedHeight(given[i]);
    }
}

bool StatusRoom::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        fit();
    return QObject::eventFilter(watched, event);
}
