#include "app/UnitMestrel.h"

std::string TFormMestrel::GetPageByHost(const std::string &) { return "ERROR"; }
std::string TFormMestrel::DiscoverWanIp() { return "OFFLINE"; }
