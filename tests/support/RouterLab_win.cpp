// A router lab under Wine: none. The lab's LAN host is the test program itself, moved into a
// network namespace with setns(), which a Windows program cannot call; tests that need a lab skip
// with skipReason().
#include "RouterLab.h"

namespace TestSupport {

bool inLabNamespace() { return false; }

QString RouterLab::skipReason()
{
    return QStringLiteral("a router lab moves the test program into Linux network namespaces (setns), which a "
                          "Windows program under Wine cannot enter");
}

RouterLab::RouterLab() : RouterLab(Options{}) {}
RouterLab::RouterLab(const Options &options) : Opt(options), Why(skipReason()) {}
RouterLab::~RouterLab() = default;

QString RouterLab::netns(Host) const { return {}; }
bool RouterLab::make() { return false; }
void RouterLab::writeRules() {}
bool RouterLab::enterLan() { return false; }
void RouterLab::leave() {}

std::unique_ptr<QProcess> RouterLab::start(Host, const QString &, const QStringList &, const QProcessEnvironment &)
{
    return {};
}

QString RouterLab::run(Host, const QString &, const QStringList &) const { return {}; }
void RouterLab::stopProcess(std::unique_ptr<QProcess> &process) { process.reset(); }
bool RouterLab::startMiniupnpd(bool, bool) { return false; }
void RouterLab::stopMiniupnpd() {}
bool RouterLab::restartMiniupnpd() { return false; }
bool RouterLab::startResponder(const QString &) { return false; }
int RouterLab::startOutsideWeb(const QString &) { return 0; }
void RouterLab::stopResponder() {}
QStringList RouterLab::responderLog() const { return {}; }
QStringList RouterLab::forwards() const { return {}; }
int RouterLab::routerRequests() const { return 0; }
bool RouterLab::datagramReaches(int, int, int) { return false; }

} // namespace TestSupport
