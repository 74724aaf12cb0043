// A generic credential of the user's Credential Manager, as QtKeychain keeps Dorvane's password
// there (its target name the entry's id), for the installer's test:
//
//   credential_tool write TARGET SECRET   0 once written
//   credential_tool exists TARGET         0 when there, 1 when not found, 2 on another error
#include <windows.h>
#include <wincred.h>

#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        CREDENTIALA credential = {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = argv[2];
        credential.CredentialBlobSize = static_cast<DWORD>(std::strlen(argv[3]));
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(argv[3]);
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        return CredWriteA(&credential, 0) ? 0 : 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "exists") == 0) {
        PCREDENTIALA found = nullptr;
        if (CredReadA(argv[2], CRED_TYPE_GENERIC, 0, &found)) {
            CredFree(found);
            return 0;
        }
        return GetLastError() == ERROR_NOT_FOUND ? 1 : 2;
    }
    return 3;
}
