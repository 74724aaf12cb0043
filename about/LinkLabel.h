#pragma once
// A label (text or picture) that opens something when clicked: hand cursor, reachable with Tab,
// pressed with Space or Enter, and announced to screen readers as a link.

#include <QLabel>

class TLinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TLinkLabel(QWidget *parent = nullptr);

    // What a press does, as a screen reader would run it.
    void activate();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool Pressed = false;
};
