// The main window's WAN address discovery: the address-echo services from the settings, asked by
// the window's WanDiscovery; its outcome is shown in LabelStatusWANIp.
#include "app/UnitMestrel.h"

#include "platform/Text8.h"

#include <QLabel>

std::vector<WanAddress::Source> TFormMestrel::wanSources() const
{
    return WanAddress::titleSources(toText8(wanService1()), toText8(wanService2()));
}

void TFormMestrel::GetPageByHost(const std::string &host, std::function<void(const std::string &)> then)
{
    Discovery.fetch(WanAddress::rootUrl(host), std::move(then));
}

void TFormMestrel::DiscoverWanIp(std::function<void(const std::string &)> then)
{
    Discovery.discover(std::move(then));
}
