// Preloaded after the shim: its constructor runs before the shim's and finds
// the real puts with dlsym(RTLD_NEXT), to wrap it. What it saw there is kept
// for the program to print.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>

namespace {

using PutsFunction = int (*)(const char*);
using FindDsoFunction = void* (*)(const void*);
using DiagFunction = int (*)(const char*, ...);

PutsFunction gRealPuts = nullptr;
char gReport[1024] = "early: constructor did not run";

__attribute__((constructor)) void earlyInit()
{
    gRealPuts = reinterpret_cast<PutsFunction>(dlsym(RTLD_NEXT, "puts"));
    // Copied now: the next loader call frees the text.
    char nextError[256] = "";
    if (gRealPuts == nullptr) {
        const char* error = dlerror();
        std::snprintf(nextError, sizeof nextError, "%s", error != nullptr ? error : "no error");
    }

    Dl_info info{};
    link_map* own = nullptr;
    bool located =
        dladdr1(reinterpret_cast<void*>(&earlyInit), &info, reinterpret_cast<void**>(&own), RTLD_DL_LINKMAP) != 0 &&
        own != nullptr;

    // The shim's export when it is loaded, the loader's otherwise.
    auto findDso = reinterpret_cast<FindDsoFunction>(dlsym(RTLD_DEFAULT, "_dl_find_dso_for_object"));
    const char* found = "absent";
    if (findDso != nullptr)
        found = findDso(reinterpret_cast<const void*>(&earlyInit)) == own && own != nullptr ? "own link map" : "wrong";

    // With diagnostics asked for, the shim prints only once its constructor has run.
    auto diag = reinterpret_cast<DiagFunction>(dlsym(RTLD_DEFAULT, "dbg_printf"));
    const char* shimInitialised = "absent";
    if (diag != nullptr)
        shimInitialised = diag("early: probe\n") > 0 ? "yes" : "no";

    std::snprintf(gReport, sizeof gReport,
                  "early: next puts %s%s\nearly: dladdr %s\nearly: find dso %s\nearly: shim initialised %s",
                  gRealPuts != nullptr ? "found" : "missing: ", nextError, located ? "found" : "missing", found,
                  shimInitialised);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int puts(const char* text)
{
    if (gRealPuts == nullptr)
        return EOF;
    char line[512];
    std::snprintf(line, sizeof line, "wrapped: %s", text);
    return gRealPuts(line);
}

extern "C" __attribute__((visibility("default"))) const char* compatshim_early_report()
{
    return gReport;
}
