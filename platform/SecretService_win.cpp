// The Credential Manager, which every Windows session has (QtKeychain's CredWriteW/CredReadW).

#include "platform/SecretStore.h"

bool SecretStore::secretServiceRunning()
{
    return true;
}

std::string SecretStore::serviceName()
{
    return "the Credential Manager";
}
