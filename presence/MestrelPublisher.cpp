#include "app/UnitMestrel.h"

void TFormMestrel::ButtonOnlineOfflineClick() {}
void TFormMestrel::Transmitter() {}
