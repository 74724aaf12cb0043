#include "app/FormStorage.h"
#include "app/UnitMestrel.h"

void TFormMestrel::RestoreSettings()
{
    if (JvFormStorage)
        JvFormStorage->RestoreSettings();
}

void TFormMestrel::SaveSettings()
{
    if (JvFormStorage)
        JvFormStorage->SaveSettings();
}
