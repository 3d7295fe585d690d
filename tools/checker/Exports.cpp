/*
 * Lists the symbols a shared library offers for binding, by reading its ELF file as plain bytes
 * without loading it. ExportsBeyondGetInfo takes the whole file into memory, and ReadSymbols goes
 * from the ELF header through the section headers to the dynamic symbol table and its string
 * table. Offsets and sizes come from the file itself, so reads go through TImage::At or the bounds
 * test in NameIn.
 */
#include "Exports.h"

#include <tonepath/plugin.h>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// A view of the file that refuses every read beyond its end.
struct TImage {
    std::string Bytes;

    template <typename T>
    bool At(size_t offset, T &out) const
    {
        // The first test keeps the subtraction from wrapping below zero. In a file of 100 bytes,
        // an 8-byte read passes at offset 92 and fails at 93.
        if (offset > Bytes.size() || Bytes.size() - offset < sizeof(T))
            return false;
        std::memcpy(&out, Bytes.data() + offset, sizeof(T));
        return true;
    }
};

bool Exported(const ElfW(Sym) &symbol)
{
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
    // An undefined symbol is an import, and hidden or internal visibility keeps other objects from
    // binding to it.
    return symbol.st_shndx != SHN_UNDEF && symbol.st_shndx != SHN_ABS
        && (binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE)
        && (visibility == STV_DEFAULT || visibility == STV_PROTECTED) && type != STT_SECTION && type != STT_FILE;
}

// The name at offset in the string table, "" where it would run out of it.
std::string NameIn(const TImage &image, const ElfW(Shdr) &strings, size_t offset)
{
    if (offset >= strings.sh_size || strings.sh_offset > image.Bytes.size()
        || image.Bytes.size() - strings.sh_offset < strings.sh_size)
        return {};
    const char *begin = image.Bytes.data() + strings.sh_offset + offset;
    // The length stops at the end of the table: with sh_size 100 and offset 90, at most 10 bytes
    // are looked at.
    return std::string(begin, strnlen(begin, size_t(strings.sh_size - offset)));
}

bool ReadSymbols(const TImage &image, TExports &exports)
{
    ElfW(Ehdr) header;
    if (!image.At(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return false;
    if (header.e_shentsize != sizeof(ElfW(Shdr)))
        return false;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        ElfW(Shdr) section, strings;
        if (!image.At(header.e_shoff + i * sizeof section, section))
            return false;
        if (section.sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table, sh_link is the index of the section that holds its names.
        if (!image.At(header.e_shoff + section.sh_link * sizeof strings, strings))
            return false;
        // Entry 0 is the null symbol.
        for (size_t at = sizeof(ElfW(Sym)); at + sizeof(ElfW(Sym)) <= section.sh_size; at += sizeof(ElfW(Sym))) {
            ElfW(Sym) symbol;
            if (!image.At(section.sh_offset + at, symbol))
                return false;
            if (!Exported(symbol))
                continue;
            std::string name = NameIn(image, strings, symbol.st_name);
            if (!name.empty() && name != TP_GETINFO_EXPORT)
                exports.Others.push_back(std::move(name));
        }
        return true;
    }
    return false;
}

} // namespace

TExports ExportsBeyondGetInfo(const std::string &path)
{
    TExports exports;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    TImage image;
    if (!error)
        image.Bytes.resize(size_t(size));
    // A short read sets the stream's fail state too, so Bytes is complete past this point.
    if (error || !file.read(image.Bytes.data(), std::streamsize(image.Bytes.size()))) {
        exports.Error = "cannot be read";
        return exports;
    }
    exports.Read = ReadSymbols(image, exports);
    if (!exports.Read) {
        // ReadSymbols may have added names before it met an entry it could not read; a failed read
        // must not leave a partial list.
        exports.Others.clear();
        exports.Error = "has no dynamic symbol table this checker can read";
    }
    return exports;
}
