#include "plugin/PluginName.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Reads as many of size bytes from at as are mapped, front first. The range
// is split at page boundaries so that an unmapped page ends the read where
// it begins, whatever the kernel's granularity for a partial transfer.
size_t ReadMapped(const char *at, char *to, size_t size)
{
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    constexpr size_t MaxPieces = (MaxPluginNameLength + 1) / 64 + 2;
    iovec remote[MaxPieces];
    size_t pieces = 0;
    for (size_t done = 0; done < size && pieces < MaxPieces; ++pieces) {
        const uintptr_t start = uintptr_t(at) + done;
        const size_t toPageEnd = size_t(page - start % page);
        const size_t length = toPageEnd < size - done ? toPageEnd : size - done;
        remote[pieces] = {reinterpret_cast<void *>(start), length};
        done += length;
    }
    iovec local{to, size};
    ssize_t read;
    do
        read = process_vm_readv(getpid(), &local, 1, remote, pieces, 0);
    while (read < 0 && errno == EINTR);
    return read > 0 ? size_t(read) : 0;
}

} // namespace

TNameCopy CopyPluginName(const char *name, std::string &out)
{
    out.clear();
    char buffer[MaxPluginNameLength + 1];
    const size_t read = ReadMapped(name, buffer, sizeof buffer);
    if (read == 0)
        return TNameCopy::Unreadable;
    const void *end = std::memchr(buffer, '\0', read);
    if (end == nullptr)
        return TNameCopy::Unterminated;
    out.assign(buffer, size_t(static_cast<const char *>(end) - buffer));
    return TNameCopy::Copied;
}

const char *NameRefusal(TNameCopy result)
{
    static_assert(MaxPluginNameLength + 1 == 256, "the text below names the bound");
    switch (result) {
    case TNameCopy::Unterminated:
        return "its Name is not terminated within 256 bytes";
    case TNameCopy::Unreadable:
        return "its Name points to memory that cannot be read";
    case TNameCopy::Copied:
        break;
    }
    return "";
}
