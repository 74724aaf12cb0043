// The main window's WAN address discovery: the two title services, then the plain-address
// services, from the settings, asked in turn by the window's WanDiscovery; its outcome is shown
// in LabelStatusWANIp.
#include "app/UnitMestrel.h"

#include "platform/Text8.h"

#include <QLabel>

std::vector<WanAddress::Source> TFormMestrel::wanSources() const
{
    return WanAddress::allSources(toText8(wanService1()), toText8(wanService2()), toText8(wanFallbacks()));
}

void TFormMestrel::DiscoverWanIp(std::function<void(const std::string &)> then)
{
    Discovery.discover(std::move(then));
}
