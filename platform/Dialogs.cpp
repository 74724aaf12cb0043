#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <memory>

namespace {
struct SeamState {
    bool automatic = false;
    int holdMs = 0;
    std::deque<Dialogs::Answer> answers;
    std::deque<std::optional<QString>> fileNames;
    QList<Dialogs::Shown> shown;
    // Counts the clears of `shown`, so a box answered after one records nothing.
    quint64 clears = 0;
    std::function<void(const Dialogs::Shown &)> onShow;
    QElapsedTimer clock;
};

SeamState &seam()
{
    static SeamState state;
    return state;
}

// The boxes and file dialogs open now, real or automatic.
int openBoxes = 0;

// Counts a box as open for as long as it lives.
struct OpenBox {
    OpenBox() { ++openBoxes; }
    ~OpenBox() { --openBoxes; }
    OpenBox(const OpenBox &) = delete;
    OpenBox &operator=(const OpenBox &) = delete;
};
} // namespace

QString Dialogs::appTitle()
{
    const QString path = QCoreApplication::applicationFilePath();
    // Only the last suffix is dropped: "prog.v2.exe" gives "prog.v2". The fixed name serves when
    // Qt knows no program path.
    return path.isEmpty() ? QStringLiteral("dorvane") : QFileInfo(path).completeBaseName();
}

namespace {

qint64 seamNow()
{
    auto &s = seam();
    if (!s.clock.isValid())
        s.clock.start();
    return s.clock.elapsed();
}

// In automatic mode: the box recorded as shown; returns where, to record its answer.
std::pair<quint64, qsizetype> record(const Dialogs::Shown &box)
{
    auto &s = seam();
    Dialogs::Shown shown = box;
    shown.shownAtMs = seamNow();
    shown.alsoOpen = openBoxes;
    s.shown.append(shown);
    return {s.clears, s.shown.size() - 1};
}

void recordClosed(std::pair<quint64, qsizetype> at)
{
    auto &s = seam();
    if (at.first == s.clears && at.second < s.shown.size())
        s.shown[at.second].closedAtMs = seamNow();
}

// In automatic mode: the answer from the queue, else OK for an OK box and No for a question.
Dialogs::Answer automaticAnswer(const Dialogs::Shown &box)
{
    auto &s = seam();
    if (s.onShow)
        s.onShow(box);
    if (!s.answers.empty()) {
        const Dialogs::Answer a = s.answers.front();
        s.answers.pop_front();
        return a;
    }
    return box.buttons == Dialogs::Buttons::Ok ? Dialogs::Answer::Ok : Dialogs::Answer::No;
}

void dress(QMessageBox &mb, const Dialogs::Shown &box)
{
    mb.setWindowTitle(box.caption);
    mb.setText(box.text);
    mb.setTextFormat(Qt::PlainText);
    switch (box.icon) {
    case Dialogs::Icon::None: mb.setIcon(QMessageBox::NoIcon); break;
    case Dialogs::Icon::Information: mb.setIcon(QMessageBox::Information); break;
    case Dialogs::Icon::Warning: mb.setIcon(QMessageBox::Warning); break;
    case Dialogs::Icon::Error: mb.setIcon(QMessageBox::Critical); break;
    }
    if (box.buttons == Dialogs::Buttons::Choice) {
        // The caller adds the choice's own buttons.
    } else if (box.buttons == Dialogs::Buttons::Ok) {
        mb.setStandardButtons(QMessageBox::Ok);
    } else {
        mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        mb.setDefaultButton(QMessageBox::Yes);
    }
}

// In automatic mode, a box that is not waited for: answered from the queue, the answer handed
// to `then` when the event loop next turns (after the seam's hold).
void answerLater(QWidget *parent, const Dialogs::Shown &box, std::function<void(Dialogs::Answer)> then)
{
    const auto at = record(box);
    auto open = std::make_shared<OpenBox>();
    const Dialogs::Answer answer = automaticAnswer(box);
    const QPointer<QObject> context(parent ? static_cast<QObject *>(parent) : QCoreApplication::instance());
    QTimer::singleShot(seam().holdMs, QCoreApplication::instance(),
                       [open = std::move(open), at, context, then = std::move(then), answer]() mutable {
                           open.reset();
                           recordClosed(at);
                           if (context)
                               then(answer);
                       });
}

// A box that is not waited for, dressed, to be opened window-modal over `parent`; it goes once
// closed, and is open for as long as it lives (closed, or gone with its parent).
QMessageBox *openLater(QWidget *parent, const Dialogs::Shown &box)
{
    auto *mb = new QMessageBox(parent);
    mb->setAttribute(Qt::WA_DeleteOnClose);
    dress(*mb, box);
    auto *open = new OpenBox;
    QObject::connect(mb, &QObject::destroyed, [open]() { delete open; });
    return mb;
}

QString withPeriod(const QString &text)
{
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

} // namespace

Dialogs::Answer Dialogs::show(QWidget *parent, const Shown &box)
{
    if (seam().automatic) {
        const auto at = record(box);
        const OpenBox open;
        const Answer answer = automaticAnswer(box);
        if (seam().holdMs > 0) {
            // As a real box's exec() does, the event loop turns while it waits for its answer.
            QEventLoop loop;
            QTimer::singleShot(seam().holdMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        recordClosed(at);
        return answer;
    }
    QMessageBox mb(parent);
    dress(mb, box);
    const OpenBox open;
    const int clicked = mb.exec();
    if (box.buttons == Buttons::Ok)
        return Answer::Ok;
    return clicked == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

void Dialogs::askLater(QWidget *parent, const QString &caption, const QString &text, Icon icon,
                       std::function<void(Answer)> then, Answer byDefault)
{
    const Shown box{icon, Buttons::YesNo, caption, text};
    if (seam().automatic)
        return answerLater(parent, box, std::move(then));
    QMessageBox *mb = openLater(parent, box);
    // No unless asked otherwise: Enter must not accept what the user has not read.
    mb->setDefaultButton(byDefault == Answer::Yes ? QMessageBox::Yes : QMessageBox::No);
    QObject::connect(mb, &QMessageBox::finished, mb, [mb, then = std::move(then)]() {
        then(mb->standardButton(mb->clickedButton()) == QMessageBox::Yes ? Answer::Yes : Answer::No);
    });
    mb->open();
}

void Dialogs::chooseLater(QWidget *parent, const QString &caption, const QString &text, Icon icon,
                          const QString &first, const QString &second, std::function<void(bool)> then)
{
    const Shown box{icon, Buttons::Choice, caption, text, {first, second}};
    if (seam().automatic)
        return answerLater(parent, box, [then = std::move(then)](Answer answer) { then(answer == Answer::Yes); });
    QMessageBox *mb = openLater(parent, box);
    // Neither button has the reject role, so Escape and the close button leave the box open.
    QPushButton *firstButton = mb->addButton(first, QMessageBox::AcceptRole);
    mb->addButton(second, QMessageBox::DestructiveRole);
    mb->setDefaultButton(firstButton);
    QObject::connect(mb, &QMessageBox::finished, mb, [mb, firstButton, then = std::move(then)]() {
        // Only a button ends the box; should it end otherwise, that is not the second choice.
        then(!mb->clickedButton() || mb->clickedButton() == firstButton);
    });
    mb->open();
}

namespace {

// A box with one OK button that is not waited for: `then()` once it is closed.
void okLater(QWidget *parent, const Dialogs::Shown &box, std::function<void()> then)
{
    if (seam().automatic)
        return answerLater(parent, box, [then = std::move(then)](Dialogs::Answer) { then(); });
    QMessageBox *mb = openLater(parent, box);
    QObject::connect(mb, &QMessageBox::finished, mb, [then = std::move(then)]() { then(); });
    mb->open();
}

} // namespace

void Dialogs::plainLater(QWidget *parent, const QString &text, std::function<void()> then)
{
    okLater(parent, {Icon::None, Buttons::Ok, appTitle(), text}, std::move(then));
}

void Dialogs::informationLater(QWidget *parent, const QString &text, std::function<void()> then)
{
    okLater(parent, {Icon::Information, Buttons::Ok, QStringLiteral("Information"), text}, std::move(then));
}

void Dialogs::errorReportLater(QWidget *parent, const QString &text, std::function<void()> then)
{
    okLater(parent, {Icon::Error, Buttons::Ok, appTitle(), withPeriod(text)}, std::move(then));
}

int Dialogs::openNow() { return openBoxes; }

void Dialogs::plain(QWidget *parent, const QString &text)
{
    show(parent, {Icon::None, Buttons::Ok, appTitle(), text});
}

void Dialogs::information(QWidget *parent, const QString &text)
{
    show(parent, {Icon::Information, Buttons::Ok, QStringLiteral("Information"), text});
}

Dialogs::Answer Dialogs::ask(QWidget *parent, const QString &caption, const QString &text,
                             Icon icon)
{
    return show(parent, {icon, Buttons::YesNo, caption, text});
}

void Dialogs::errorReport(QWidget *parent, const QString &text)
{
    show(parent, {Icon::Error, Buttons::Ok, appTitle(), withPeriod(text)});
}

std::optional<QString> Dialogs::openFileName(QWidget *parent, const QStringList &filters)
{
    auto &s = seam();
    if (s.automatic) {
        recordClosed(record({Icon::None, Buttons::Ok, QStringLiteral("Open"), filters.join(";;")}));
        if (s.fileNames.empty())
            return std::nullopt;
        auto name = s.fileNames.front();
        s.fileNames.pop_front();
        return name;
    }
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    const OpenBox open;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void Dialogs::setAutomatic(bool on) { seam().automatic = on; }
void Dialogs::setHoldMs(int milliseconds) { seam().holdMs = milliseconds; }
void Dialogs::setNextAnswer(Answer answer) { seam().answers.push_back(answer); }
void Dialogs::setNextFileName(const std::optional<QString> &fileName)
{
    seam().fileNames.push_back(fileName);
}
QList<Dialogs::Shown> Dialogs::shown() { return seam().shown; }
void Dialogs::clearShown()
{
    seam().shown.clear();
    ++seam().clears;
    seam().answers.clear();
    seam().fileNames.clear();
}
void Dialogs::setOnShow(std::function<void(const Shown &)> hook) { seam().onShow = std::move(hook); }
