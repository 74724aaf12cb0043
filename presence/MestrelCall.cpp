// The call: starts Rozezizud with the selected friend's address, and chooses its program file.

#include "app/UnitMestrel.h"

#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "platform/ProgramFiles.h"
#include "platform/Shell.h"
#include "presence/CallLauncher.h"
#include "platform/Text8.h"

#include <QLineEdit>
#include <QTimer>

void TFormMestrel::ButtonCallClick()
{
    placeCall({});
}

bool TFormMestrel::placeCall(std::function<void()> started)
{
    // One call at a time: a click while a call waits its pause starts no second one.
    if (CallPending)
        return false;
    const QString path = EditRozezizudPath->text();
    const int index = ItemIndex();
    if (path.isEmpty()) {
        Dialogs::plain(this, QStringLiteral("Please Locate Rozezizud"));
        return false;
    }
    if (index < 0) {
        Dialogs::plain(this, QStringLiteral("Select some person to call"));
        return false;
    }
    const std::string status = Sites.at(index).status;
    if (!CallLauncher::isCallable(status)) {
        Dialogs::plain(this, QStringLiteral("Person seems offline"));
        return false;
    }
    // A Rozezizud that is running already is asked to go away, and given a second to do so; the
    // window and every transfer go on meanwhile.
    Shell::closeWindowByTitle(QString::fromLatin1(CallLauncher::RozezizudTitle));
    CallPending = true;
    const QString parameter = fromText8(CallLauncher::callParameter(status));
    QTimer::singleShot(CallLauncher::PauseMs, this, [this, path, parameter, started = std::move(started)]() {
        CallPending = false;
        ErrorReport::guard(this, [&]() { startRozezizud(path, parameter); });
        if (started)
            started();
    });
    return true;
}

bool TFormMestrel::callPending() const
{
    return CallPending;
}

void TFormMestrel::startRozezizud(const QString &path, const QString &parameter)
{
    // Started directly, without a shell: the status is one argument whatever it holds.
    if (const auto failure = Shell::startProgram(path, parameter, internalWinId())) {
        Dialogs::errorReport(this, QStringLiteral("Rozezizud could not be started from \"%1\": %2.\n\n"
                                                  "Choose its program file with the \"...\" button "
                                                  "beside \"Rozezizud Path\"")
                                       .arg(path, *failure));
    }
}

void TFormMestrel::ButtonRozezizudPathClick()
{
    const QStringList filters = ProgramFiles::rozezizudFilters();
    const auto chosen = Dialogs::openFileName(this, filters);
    if (chosen && !chosen->isEmpty())
        OpenDialogFileName = *chosen;
    // The dialog remembers its last confirmed file, also when it is cancelled afterwards.
    if (!OpenDialogFileName.isEmpty())
        EditRozezizudPath->setText(OpenDialogFileName);
}
