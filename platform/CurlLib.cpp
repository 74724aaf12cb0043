/*
 * Finds libcurl's functions at run time and hands them out as a table of pointers. The first call
 * to api() or loadError() runs load() under a shared once-flag, so one attempt decides the outcome
 * for the rest of the run. Easy takes its table from api() and makes and cleans up its handle
 * through it.
 */
#include "platform/CurlLib.h"

#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace CurlLib {
namespace {

std::once_flag Once;
Api Table{};
// Set only as load()'s last step. A failed load can leave Table partly filled, so api() tests this
// flag and not the slots.
bool Loaded = false;
std::string Error;

#ifdef _WIN32
void *openLibrary()
{
    for (const char *name : {"libcurl-x64.dll", "libcurl.dll"}) {
        if (HMODULE module = LoadLibraryA(name))
            return module;
    }
    Error = "libcurl could not be loaded";
    return nullptr;
}
void *symbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
void *openLibrary()
{
    // The soname of libcurl 7 and 8; the development link name as a last resort.
    for (const char *name : {"libcurl.so.4", "libcurl.so"}) {
        if (void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL))
            return library;
    }
    const char *why = dlerror();
    // dlerror() describes the latest failure, here that of the last name tried. Its text is copied
    // because later dl calls may overwrite it.
    Error = why ? why : "libcurl could not be loaded";
    return nullptr;
}
void *symbol(void *library, const char *name)
{
    return dlsym(library, name);
}
#endif

// F is deduced from the slot, so each symbol is cast to exactly the pointer type the slot
// declares.
template <typename F>
bool bind(void *library, F &slot, const char *name)
{
    slot = reinterpret_cast<F>(symbol(library, name));
    if (!slot)
        Error = std::string("libcurl lacks ") + name;
    return slot != nullptr;
}

void load()
{
    void *library = openLibrary();
    if (!library)
        return;
    CURLcode (*globalInit)(long) = nullptr;
    // The chain stops at the first missing function, so Error names that one.
    const bool complete = bind(library, globalInit, "curl_global_init")
                          && bind(library, Table.easy_init, "curl_easy_init")
                          && bind(library, Table.easy_setopt, "curl_easy_setopt")
                          && bind(library, Table.easy_perform, "curl_easy_perform")
                          && bind(library, Table.easy_getinfo, "curl_easy_getinfo")
                          && bind(library, Table.easy_cleanup, "curl_easy_cleanup")
                          && bind(library, Table.easy_strerror, "curl_easy_strerror")
                          && bind(library, Table.slist_append, "curl_slist_append")
                          && bind(library, Table.slist_free_all, "curl_slist_free_all");
    if (!complete)
        return;
    // Runs once, before any handle exists, under the once-flag: libcurl's global set-up is
    // then safe even though transfers start on worker threads.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        Error = "libcurl could not be initialised";
        return;
    }
    Loaded = true; // the library stays loaded for the rest of the run
}

} // namespace

const Api *api()
{
    std::call_once(Once, load);
    return Loaded ? &Table : nullptr;
}

const char *loadError()
{
    std::call_once(Once, load);
    // The pointer stays valid: Error is written only inside load(), which has finished by now.
    return Loaded ? "" : Error.c_str();
}

Easy::Easy(const char *failure) : Lib(api())
{
    if (!Lib) {
        Why = loadError();
        return;
    }
    Handle = Lib->easy_init();
    if (!Handle)
        Why = failure;
}

Easy::~Easy()
{
    // A handle exists only if Lib was found, so Lib needs no test of its own.
    if (Handle)
        Lib->easy_cleanup(Handle);
}

} // namespace CurlLib
