#pragma once
// Every message box and file dialog of the program goes through here, so tests can answer them.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

class Dialogs
{
public:
    enum class Icon { None, Information, Warning, Error };
    enum class Buttons { Ok, YesNo, Choice };
    enum class Answer { Ok, Yes, No };

    struct Shown {
        Icon icon;
        Buttons buttons;
        QString caption;
        QString text;
        // A choice's two buttons, as captioned (with their "&" keys).
        QStringList choices = {};
        // In automatic mode: when it was shown and answered (milliseconds on one steady clock;
        // -1 while it is open), and how many other boxes were open when it was shown.
        qint64 shownAtMs = 0;
        qint64 closedAtMs = -1;
        int alsoOpen = 0;
    };

    // The application's title: the program file's name without its extension.
    static QString appTitle();

    // Plain box: the text, one OK button, the application's title as caption, no icon.
    static void plain(QWidget *parent, const QString &text);
    // Information dialog: caption "Information", information icon, OK.
    static void information(QWidget *parent, const QString &text);
    // Yes/No question with the given caption and icon.
    static Answer ask(QWidget *parent, const QString &caption, const QString &text,
                      Icon icon = Icon::None);
    // The same question without waiting for it: shown window-modal over `parent`, and
    // `then(answer)` runs on the event loop once it is answered (not at all when `parent` goes
    // first). Closing the box answers No. Enter answers `byDefault`: No, unless the question
    // offers what the user asked for (Yes, as ask() has it).
    static void askLater(QWidget *parent, const QString &caption, const QString &text, Icon icon,
                         std::function<void(Answer)> then, Answer byDefault = Answer::No);
    // A choice between two actions named by their buttons' captions ("&" marks a button's Alt
    // key), without waiting for it: shown window-modal over `parent`, the first the default
    // (Enter); `then(true)` for the first, `then(false)` for the second runs on the event loop
    // once one is chosen (not at all when `parent` goes first). Escape and the box's close
    // button choose nothing: the box stays until a button is chosen. The test seam answers Yes
    // for the first and No for the second.
    static void chooseLater(QWidget *parent, const QString &caption, const QString &text, Icon icon,
                            const QString &first, const QString &second, std::function<void(bool first)> then);
    // The default error report: the text with a period appended when it lacks one, the
    // application's title as caption, an error icon, OK.
    static void errorReport(QWidget *parent, const QString &text);
    // The plain box, the information dialog and the error report without waiting for them:
    // shown window-modal over `parent`, and `then()` runs on the event loop once closed (not at
    // all when `parent` goes first).
    static void plainLater(QWidget *parent, const QString &text, std::function<void()> then);
    static void informationLater(QWidget *parent, const QString &text, std::function<void()> then);
    static void errorReportLater(QWidget *parent, const QString &text, std::function<void()> then);
    // How many boxes and file dialogs of these are open now (also in automatic mode).
    static int openNow();
    // An open-file dialog; nothing when cancelled.
    static std::optional<QString> openFileName(QWidget *parent, const QStringList &filters);

    // --- Test seam ---------------------------------------------------------------------------
    // When automatic, no real dialog is ever shown: answers come from the queue below, else
    // OK for an OK box, No for a question, and cancel for a file dialog. A box shown without
    // waiting (askLater, chooseLater, plainLater, informationLater, errorReportLater) gets its
    // answer when the
    // event loop next turns.
    static void setAutomatic(bool on);
    // In automatic mode, each box stays open this long before it is answered, as a person takes
    // a while: a box that waits turns the event loop meanwhile, as a real one does (0, the
    // default: answered at once).
    static void setHoldMs(int milliseconds);
    static void setNextAnswer(Answer answer);
    static void setNextFileName(const std::optional<QString> &fileName);
    // Everything shown since the last clear, oldest first.
    static QList<Shown> shown();
    static void clearShown();
    // Called as each box is shown in automatic mode, before it is answered.
    static void setOnShow(std::function<void(const Shown &)> hook);

private:
    static Answer show(QWidget *parent, const Shown &box);
};
