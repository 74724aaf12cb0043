// The call: starts Rozezizud with the selected friend's address, and chooses its program file.

#include "app/UnitMestrel.h"

#include "platform/Dialogs.h"
#include "platform/ProgramFiles.h"
#include "platform/Shell.h"
#include "presence/CallLauncher.h"
#include "platform/Text8.h"

#include <QLineEdit>

#include <chrono>
#include <thread>

void TFormMestrel::ButtonCallClick()
{
    const QString path = EditRozezizudPath->text();
    const int index = ItemIndex();
    if (path.isEmpty()) {
        Dialogs::plain(this, QStringLiteral("Please Locate Rozezizud"));
        return;
    }
    if (index < 0) {
        Dialogs::plain(this, QStringLiteral("Select some person to call"));
        return;
    }
    const std::string status = Sites.at(index).status;
    if (!CallLauncher::isCallable(status)) {
        Dialogs::plain(this, QStringLiteral("Person seems offline"));
        return;
    }
    // A Rozezizud that is running already is asked to go away, and given a second to do so.
    Shell::closeWindowByTitle(QString::fromLatin1(CallLauncher::RozezizudTitle));
    std::this_thread::sleep_for(std::chrono::milliseconds(CallLauncher::PauseMs));
    // Started directly, without a shell: the status is one argument whatever it holds.
    if (const auto failure = Shell::startProgram(path, fromText8(CallLauncher::callParameter(status)))) {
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
