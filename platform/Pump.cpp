#include "platform/Pump.h"

#include <QTimer>

namespace Pump {

namespace detail {
void postToUi(std::function<void()> fn)
{
    // The application object outlives every wait, so it is a safe target from any thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}
} // namespace detail

void waitUntil(const std::function<bool()> &done)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (done())
            loop.quit();
    });
    poll.start();
    loop.exec();
}

} // namespace Pump
