#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <deque>

namespace {
struct SeamState {
    bool automatic = false;
    std::deque<Dialogs::Answer> answers;
    std::deque<std::optional<QString>> fileNames;
    QList<Dialogs::Shown> shown;
    std::function<void(const Dialogs::Shown &)> onShow;
};

SeamState &seam()
{
    static SeamState state;
    return state;
}
} // namespace

QString Dialogs::appTitle()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? QStringLiteral("dorvane") : QFileInfo(path).completeBaseName();
}

namespace {

// In automatic mode: the box recorded and answered from the queue.
Dialogs::Answer automaticAnswer(const Dialogs::Shown &box)
{
    auto &s = seam();
    s.shown.append(box);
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
// to `then` when the event loop next turns.
void answerLater(QWidget *parent, const Dialogs::Shown &box, std::function<void(Dialogs::Answer)> then)
{
    const Dialogs::Answer answer = automaticAnswer(box);
    QObject *context = parent ? static_cast<QObject *>(parent) : QCoreApplication::instance();
    QMetaObject::invokeMethod(context, [then = std::move(then), answer]() { then(answer); }, Qt::QueuedConnection);
}

// A box that is not waited for, dressed, to be opened window-modal over `parent`; it goes once closed.
QMessageBox *openLater(QWidget *parent, const Dialogs::Shown &box)
{
    auto *mb = new QMessageBox(parent);
    mb->setAttribute(Qt::WA_DeleteOnClose);
    dress(*mb, box);
    return mb;
}

} // namespace

Dialogs::Answer Dialogs::show(QWidget *parent, const Shown &box)
{
    if (seam().automatic)
        return automaticAnswer(box);
    QMessageBox mb(parent);
    dress(mb, box);
    const int clicked = mb.exec();
    if (box.buttons == Buttons::Ok)
        return Answer::Ok;
    return clicked == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

void Dialogs::askLater(QWidget *parent, const QString &caption, const QString &text, Icon icon,
                       std::function<void(Answer)> then)
{
    const Shown box{icon, Buttons::YesNo, caption, text};
    if (seam().automatic)
        return answerLater(parent, box, std::move(then));
    QMessageBox *mb = openLater(parent, box);
    // The default button is No here: Enter must not accept what the user has not read.
    mb->setDefaultButton(QMessageBox::No);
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
    QString shownText = text;
    if (!shownText.endsWith(QLatin1Char('.')))
        shownText += QLatin1Char('.');
    show(parent, {Icon::Error, Buttons::Ok, appTitle(), shownText});
}

std::optional<QString> Dialogs::openFileName(QWidget *parent, const QStringList &filters)
{
    auto &s = seam();
    if (s.automatic) {
        s.shown.append({Icon::None, Buttons::Ok, QStringLiteral("Open"), filters.join(";;")});
        if (s.fileNames.empty())
            return std::nullopt;
        auto name = s.fileNames.front();
        s.fileNames.pop_front();
        return name;
    }
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void Dialogs::setAutomatic(bool on) { seam().automatic = on; }
void Dialogs::setNextAnswer(Answer answer) { seam().answers.push_back(answer); }
void Dialogs::setNextFileName(const std::optional<QString> &fileName)
{
    seam().fileNames.push_back(fileName);
}
QList<Dialogs::Shown> Dialogs::shown() { return seam().shown; }
void Dialogs::clearShown()
{
    seam().shown.clear();
    seam().answers.clear();
    seam().fileNames.clear();
}
void Dialogs::setOnShow(std::function<void(const Shown &)> hook) { seam().onShow = std::move(hook); }
