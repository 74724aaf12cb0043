#include "app/UnitMestrel.h"

void TFormMestrel::LoadSitesList() {}
void TFormMestrel::SaveSitesList() {}
std::string TFormMestrel::GetSitePage(const std::string &) { return "ERROR"; }
void TFormMestrel::RefreshSites() {}
void TFormMestrel::Receiver() { RefreshSites(); ReceiveElapsed = 0; }
void TFormMestrel::ButtonAddSiteClick() {}
void TFormMestrel::ButtonRemoveClick() {}
void TFormMestrel::AddSiteAndFetch(const QString &) {}
