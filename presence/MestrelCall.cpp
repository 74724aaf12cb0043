#include "app/UnitMestrel.h"

void TFormMestrel::ButtonCallClick() {}
void TFormMestrel::ButtonRozezizudPathClick() {}
