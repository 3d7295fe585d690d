#include "plugin/PluginName.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t NameBufferSize = MaxPluginNameLength + 1;
// A range of NameBufferSize bytes crosses at most one page boundary.
constexpr size_t MaxPieces = 2;
static_assert(NameBufferSize <= 4096, "the smallest page holds a whole name");

// The range split at page boundaries, so that an unmapped page ends a read
// where it begins, whatever the kernel's granularity for a partial read.
size_t SplitAtPages(const char *at, size_t size, iovec (&pieces)[MaxPieces])
{
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    size_t count = 0;
    for (size_t done = 0; done < size && count < MaxPieces; ++count) {
        const uintptr_t start = uintptr_t(at) + done;
        const size_t toPageEnd = size_t(page - start % page);
        const size_t length = toPageEnd < size - done ? toPageEnd : size - done;
        pieces[count] = {reinterpret_cast<void *>(start), length};
        done += length;
    }
    return count;
}

// The bytes read front first, or -1 with errno when the call itself is
// refused rather than the memory.
ssize_t ReadByProcessVm(const char *at, char *to, size_t size)
{
    iovec remote[MaxPieces];
    const size_t count = SplitAtPages(at, size, remote);
    iovec local{to, size};
    ssize_t read;
    do
        read = process_vm_readv(getpid(), &local, 1, remote, count, 0);
    while (read < 0 && errno == EINTR);
    return read < 0 && errno == EFAULT ? 0 : read;
}

// A byte at a time, up to the terminator: a fallback needs no speed, and
// nothing past the terminator is read, which a checker of memory accesses
// would call an overrun where the kernel's own read is not seen.
ssize_t ReadByPipe(const char *at, char *to, size_t size)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t moved;
        do
            moved = write(ends[1], at + done, 1);
        while (moved < 0 && errno == EINTR);
        if (moved != 1)
            break;
        do
            moved = read(ends[0], to + done, 1);
        while (moved < 0 && errno == EINTR);
        if (moved != 1)
            break;
        if (to[done++] == '\0')
            break;
    }
    close(ends[0]);
    close(ends[1]);
    return ssize_t(done);
}

TNameCopy Judge(const char *buffer, ssize_t read, std::string &out)
{
    if (read <= 0)
        return TNameCopy::Unreadable;
    const void *end = std::memchr(buffer, '\0', size_t(read));
    if (end == nullptr)
        return TNameCopy::Unterminated;
    out.assign(buffer, size_t(static_cast<const char *>(end) - buffer));
    return TNameCopy::Copied;
}

} // namespace

TNameCopy CopyPluginNameBy(TSafeRead how, const char *name, std::string &out)
{
    out.clear();
    char buffer[NameBufferSize];
    const ssize_t read = how == TSafeRead::ProcessVm ? ReadByProcessVm(name, buffer, sizeof buffer)
                                                     : ReadByPipe(name, buffer, sizeof buffer);
    return Judge(buffer, read, out);
}

TNameCopy CopyPluginName(const char *name, std::string &out)
{
    out.clear();
    char buffer[NameBufferSize];
    ssize_t read = ReadByProcessVm(name, buffer, sizeof buffer);
    if (read < 0)
        read = ReadByPipe(name, buffer, sizeof buffer);
    return Judge(buffer, read, out);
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
