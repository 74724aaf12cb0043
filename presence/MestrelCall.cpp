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
    if (const auto refused = placeCall({}); refused && !refused->isEmpty())
        Dialogs::plain(this, *refused);
}

std::optional<QString> TFormMestrel::placeCall(std::function<void()> started)
{
    // One call at a time: a click while a call waits its pause starts no second one, and says
    // nothing.
    if (CallPending)
        return QString();
    const QString path = EditRozezizudPath->text();
    const int index = ItemIndex();
    if (path.isEmpty())
        return QStringLiteral("Please Locate Rozezizud");
    if (index < 0)
        return QStringLiteral("Select some person to call");
    const std::string status = Sites.at(index).status;
    if (!CallLauncher::isCallable(status))
        return QStringLiteral("Person seems offline");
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
    return std::nullopt;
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
