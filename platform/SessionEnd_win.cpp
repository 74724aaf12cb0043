// Ending on the console's control events: the handler, which the system runs on a thread of its
// own, notes the event and sets an event object that a notifier reads on the event loop. For the
// console closed, log-off and shut-down the system ends the process as soon as the handler
// returns, so the handler waits while the program ends (it exits from main, which ends this
// thread with it; the system gives up waiting after its own limit).

#include "platform/SessionEnd.h"

#include <QWinEventNotifier>

#include <atomic>

#include <windows.h>

namespace {

HANDLE Requested = nullptr;
// The event that came, plus one (Ctrl+C is 0); 0 when none waits.
std::atomic<DWORD> Event{0};
std::atomic<bool> Ending{false};
bool Installed = false;

const char *nameOf(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
        return "the console's close";
    case CTRL_LOGOFF_EVENT:
        return "the log-off";
    case CTRL_SHUTDOWN_EVENT:
        return "the shut-down";
    default:
        return "a console event";
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    // The program is ending already: the system's own handler ends it at once.
    if (Ending.exchange(true))
        return FALSE;
    Event = event + 1;
    SetEvent(Requested);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning would end the process now; the program's own end ends this wait.
        for (;;)
            Sleep(INFINITE);
    }
    return TRUE;
}

} // namespace

SessionEnd::SessionEnd(QObject *parent) : QObject(parent)
{
    Ending = false;
    Event = 0;
    Requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (Requested)
        Installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

SessionEnd::~SessionEnd()
{
    if (Installed)
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    Installed = false;
    delete Notifier;
    Notifier = nullptr;
    if (Requested)
        CloseHandle(Requested);
    Requested = nullptr;
}

void SessionEnd::listen()
{
    if (Requested && !Notifier) {
        auto *notifier = new QWinEventNotifier(Requested, this);
        connect(notifier, &QWinEventNotifier::activated, this, &SessionEnd::deliver);
        Notifier = notifier;
    }
}

void SessionEnd::deliver()
{
    if (const DWORD event = Event.exchange(0))
        emit requested(QString::fromLatin1(nameOf(event - 1)));
}

void SessionEnd::markEnding()
{
    Ending = true;
}
