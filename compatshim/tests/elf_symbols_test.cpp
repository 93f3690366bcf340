// The dynamic-symbol reader against objects of this process: the loader, the
// C library, and a library of the test's own with each hash-table style.
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>

#include "elf_symbols.h"

namespace compatshim {
namespace {

// A loaded object's handle and load bias; the handle is closed again.
class Opened {
public:
    explicit Opened(const char* path, int flags = RTLD_NOW | RTLD_LOCAL) : handle_(dlopen(path, flags)) {}
    ~Opened()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    void* handle() const { return handle_; }
    std::uintptr_t base() const
    {
        link_map* map = nullptr;
        return handle_ != nullptr && dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 ? map->l_addr : 0;
    }

private:
    void* handle_;
};

TEST(ElfSymbols, LoaderBaseIsTheLoadersLoadBias)
{
    Opened loader(LD_SO, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(loader.handle(), nullptr) << dlerror();
    EXPECT_NE(loaderBase(), 0u);
    EXPECT_EQ(loaderBase(), loader.base());
}

// Each system definition the shim relies on, found where the loader finds it
// (through the C library's handle: its scope holds the loader as well, and
// the loader's own handle does not answer versioned look-ups).
TEST(ElfSymbols, FindsTheLoadersAndTheCLibrarysDefinitions)
{
    Opened libc(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(libc.handle(), nullptr) << dlerror();
    struct Case {
        const char* object;
        const char* name;
        const char* version;
    };
    const Case cases[] = {
        {LD_SO, "_dl_find_dso_for_object", "GLIBC_PRIVATE"},
        {LD_SO, "_rtld_global", "GLIBC_PRIVATE"},
        {LD_SO, "_r_debug", "GLIBC_2.2.5"},
        {LIBC_SO, "__cxa_thread_atexit_impl", "GLIBC_2.18"},
        {LIBC_SO, "__call_tls_dtors", "GLIBC_PRIVATE"},
        {LIBC_SO, "gnu_get_libc_version", "GLIBC_2.2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.object) + " " + c.name);
        Opened object(c.object, RTLD_LAZY | RTLD_NOLOAD);
        ASSERT_NE(object.handle(), nullptr) << dlerror();
        void* expected = dlvsym(libc.handle(), c.name, c.version);
        ASSERT_NE(expected, nullptr) << dlerror();
        EXPECT_EQ(findDynamicSymbol(object.base(), c.name), expected);
    }
}

// Functions, data, thread data (not an address), imports (not definitions)
// and absent names, through each hash-table style.
TEST(ElfSymbols, ReadsBothHashTableStyles)
{
    for (const char* path : {COMPATSHIM_HASHLIB_GNU, COMPATSHIM_HASHLIB_SYSV}) {
        SCOPED_TRACE(path);
        Opened library(path);
        ASSERT_NE(library.handle(), nullptr) << dlerror();
        for (const char* name : {"hashlib_value", "hashlib_first", "hashlib_second", "hashlib_third", "hashlib_say"}) {
            SCOPED_TRACE(name);
            void* expected = dlsym(library.handle(), name);
            ASSERT_NE(expected, nullptr);
            EXPECT_EQ(findDynamicSymbol(library.base(), name), expected);
        }
        for (const char* name : {"hashlib_per_thread", "puts", "hashlib_fourth", "", "hashlib_firs"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(findDynamicSymbol(library.base(), name), nullptr);
        }
    }
}

TEST(ElfSymbols, NothingWithoutAnElfObjectAtTheAddress)
{
    static const unsigned char notElf[64] = {0x7f, 'E', 'L', 'G'};
    EXPECT_EQ(findDynamicSymbol(0, "puts"), nullptr);
    EXPECT_EQ(findDynamicSymbol(reinterpret_cast<std::uintptr_t>(notElf), "puts"), nullptr);
}

}  // namespace
}  // namespace compatshim
