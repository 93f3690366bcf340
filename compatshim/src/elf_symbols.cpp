/*
 * Finds a symbol's run-time address in an ELF object already mapped in memory by reading that
 * object's own dynamic section. findDynamicSymbol checks the ELF header and gathers the symbol,
 * string, hash and version tables from the PT_DYNAMIC entries. It then walks the GNU hash table
 * when there is one, and the SysV table otherwise. loaderBase gives the address where the dynamic
 * loader itself is mapped.
 */
#include "elf_symbols.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <cerrno>
#include <cstring>

namespace compatshim {
namespace {

// The DT_VERSYM bit that marks a hidden version; such a definition is not returned.
constexpr std::uint16_t kHiddenVersion = 0x8000;

struct DynamicTables {
    const Elf64_Sym* symbols = nullptr;
    const char* strings = nullptr;
    const std::uint32_t* gnuHash = nullptr;
    const std::uint32_t* sysvHash = nullptr;
    const std::uint16_t* versions = nullptr;  // DT_VERSYM, one entry per symbol
};

// The loader rewrites some of an object's dynamic entries to run-time
// addresses and leaves others as offsets from the load bias.
template <typename T>
const T* dynamicPointer(std::uintptr_t base, Elf64_Addr value)
{
    // A value below the base is an offset. With base 0x7f0000000000, 0x3a0 becomes 0x7f00000003a0,
    // while an address that is already rebased is kept as it is.
    return reinterpret_cast<const T*>(value < base ? base + value : value);
}

bool readDynamicTables(std::uintptr_t base, DynamicTables& tables)
{
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    // Only 64-bit objects with the ELF magic are read, and a zero base fails at once.
    if (base == 0 || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    const auto* programHeaders = reinterpret_cast<const Elf64_Phdr*>(base + header->e_phoff);
    const Elf64_Dyn* dynamic = nullptr;
    // If there are several PT_DYNAMIC headers, the last one is used.
    for (std::size_t i = 0; i < header->e_phnum; ++i) {
        if (programHeaders[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const Elf64_Dyn*>(base + programHeaders[i].p_vaddr);
    }
    if (dynamic == nullptr)
        return false;
    for (; dynamic->d_tag != DT_NULL; ++dynamic) {
        switch (dynamic->d_tag) {
            case DT_SYMTAB: tables.symbols = dynamicPointer<Elf64_Sym>(base, dynamic->d_un.d_ptr); break;
            case DT_STRTAB: tables.strings = dynamicPointer<char>(base, dynamic->d_un.d_ptr); break;
            case DT_GNU_HASH: tables.gnuHash = dynamicPointer<std::uint32_t>(base, dynamic->d_un.d_ptr); break;
            case DT_HASH: tables.sysvHash = dynamicPointer<std::uint32_t>(base, dynamic->d_un.d_ptr); break;
            case DT_VERSYM: tables.versions = dynamicPointer<std::uint16_t>(base, dynamic->d_un.d_ptr); break;
            default: break;
        }
    }
    // A lookup needs the symbols, the names and at least one hash table; the version table is
    // optional.
    return tables.symbols != nullptr && tables.strings != nullptr &&
           (tables.gnuHash != nullptr || tables.sysvHash != nullptr);
}

// The symbol's address when it is a default-version definition of that name.
void* definitionAt(std::uintptr_t base, const DynamicTables& tables, std::uint32_t index, const char* name)
{
    const Elf64_Sym& symbol = tables.symbols[index];
    // Undefined entries are references to other objects, not definitions, so they are skipped.
    if (symbol.st_shndx == SHN_UNDEF || std::strcmp(tables.strings + symbol.st_name, name) != 0)
        return nullptr;
    unsigned type = ELF64_ST_TYPE(symbol.st_info);
    if (type != STT_FUNC && type != STT_OBJECT)
        return nullptr;
    // Without a version table, every matching definition is accepted.
    if (tables.versions != nullptr && (tables.versions[index] & kHiddenVersion) != 0)
        return nullptr;
    return reinterpret_cast<void*>(base + symbol.st_value);
}

void* lookupGnuHash(std::uintptr_t base, const DynamicTables& tables, const char* name)
{
    // This is the GNU hash: starting from 5381, h = h * 33 + c for each character, in 32 bits.
    std::uint32_t hash = 5381;
    for (const char* c = name; *c != '\0'; ++c)
        hash = hash * 33 + static_cast<unsigned char>(*c);
    const std::uint32_t* table = tables.gnuHash;
    std::uint32_t bucketCount = table[0];
    std::uint32_t firstSymbol = table[1];
    std::uint32_t bloomWords = table[2];
    if (bucketCount == 0)
        return nullptr;
    // Each Bloom filter word is 64 bits, or two uint32s, so the buckets start at 4 + 2 *
    // bloomWords. The filter itself is never consulted.
    const std::uint32_t* buckets = table + 4 + bloomWords * (sizeof(Elf64_Addr) / sizeof(std::uint32_t));
    const std::uint32_t* chain = buckets + bucketCount;
    std::uint32_t index = buckets[hash % bucketCount];
    // A bucket holds the first symbol index of its chain. Indices below firstSymbol are not
    // hashed, so such a bucket is empty.
    if (index < firstSymbol)
        return nullptr;
    for (;; ++index) {
        std::uint32_t entry = chain[index - firstSymbol];
        // Chain entries store the hash with the low bit reused as an end marker, so both sides are
        // compared with that bit set.
        if ((entry | 1) == (hash | 1)) {
            if (void* found = definitionAt(base, tables, index, name))
                return found;
        }
        // A set low bit ends the chain. A candidate rejected by definitionAt keeps the walk going
        // until that point.
        if ((entry & 1) != 0)
            return nullptr;
    }
}

void* lookupSysvHash(std::uintptr_t base, const DynamicTables& tables, const char* name)
{
    std::uint32_t hash = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        // This is the SysV ELF hash: each character shifts in four bits, and the top nibble is
        // folded back in and then cleared.
        hash = (hash << 4) + static_cast<unsigned char>(*c);
        std::uint32_t high = hash & 0xf0000000u;
        hash ^= high >> 24;
        hash &= ~high;
    }
    const std::uint32_t* table = tables.sysvHash;
    std::uint32_t bucketCount = table[0];
    std::uint32_t chainCount = table[1];
    if (bucketCount == 0)
        return nullptr;
    const std::uint32_t* buckets = table + 2;
    const std::uint32_t* chain = buckets + bucketCount;
    // Bounded by the chain's length, whatever the table holds.
    std::uint32_t steps = 0;
    // chainCount is the number of symbols. An index at or past it ends the walk, and counting
    // steps also ends a chain that loops.
    for (std::uint32_t index = buckets[hash % bucketCount];
         index != STN_UNDEF && index < chainCount && steps < chainCount; index = chain[index], ++steps) {
        if (void* found = definitionAt(base, tables, index, name))
            return found;
    }
    return nullptr;
}

}  // namespace

void* findDynamicSymbol(std::uintptr_t base, const char* name)
{
    DynamicTables tables;
    if (!readDynamicTables(base, tables))
        return nullptr;
    // The GNU table is used when both hash tables exist.
    return tables.gnuHash != nullptr ? lookupGnuHash(base, tables, name) : lookupSysvHash(base, tables, name);
}

std::uintptr_t loaderBase()
{
    // The kernel names the interpreter it mapped; when the loader was started
    // as the program itself it records its own base in the debugger's record.
    int savedErrno = errno;  // getauxval sets it when the entry is missing
    std::uintptr_t base = getauxval(AT_BASE);
    errno = savedErrno;
    if (base == 0)
        base = _r_debug.r_ldbase;
    return base;
}

}  // namespace compatshim
