#include "app/UnitMestrel.h"

void TFormMestrel::JvCaptionButton1Click() {}
void TFormMestrel::TrayIconActivated(int) {}
