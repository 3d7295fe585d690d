// Feeder: the reader of our chain. Supplies the bytes of Reader.FileName to
// the decoder through ChainRead/ChainSeek, with a read-ahead buffer.
//
// The read-ahead (ReaderOption) is asked of the kernel, into its page
// cache, one whole span at a time; the process itself holds only a small
// window of it, refilled from that cache as the decoder reads on. A slow
// disk sees the same large reads it always did, while a playing stream
// keeps a few pages of its own instead of megabytes.
//
// pread only, never a mapping of the file: a file truncated or replaced
// while it plays must give short reads, not SIGBUS. Every bit of state
// lives behind Instance.

#include <tonepath/plugin.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr int64_t MinReadAhead = 4 * 1024;
constexpr int64_t MaxReadAhead = 64 * 1024 * 1024;
constexpr int64_t DefaultReadAhead = 4 * 1024 * 1024;
// A read at least this large gains nothing from the read-ahead: it goes
// straight to the caller's memory, one copy instead of two.
constexpr int64_t DirectRead = 64 * 1024;
// The most of the read-ahead the process holds at once: a refill from the
// page cache costs microseconds, so a larger window buys nothing but
// resident memory. Matches DirectRead, so that no read is copied twice.
constexpr int64_t WindowSize = DirectRead;
// What one request of the read-ahead asks the kernel for: about what a
// device takes in one go, the most the kernel reads for one request.
constexpr int64_t AskPiece = 1024 * 1024;

struct TFeeder {
    int Fd = -1;
    char *Buffer = nullptr;
    int64_t BufferSize = 0;
    void *Mapping = nullptr;  // Buffer, between two inaccessible pages
    size_t MappingSize = 0;
    int64_t BufferStart = 0;  // file offset of Buffer[0]
    int64_t BufferFill = 0;   // valid bytes in Buffer
    int64_t ReadAhead = 0;    // span the kernel is asked to read ahead
    int64_t AskedStart = 0;   // the span last asked for
    int64_t AskedEnd = 0;
    int64_t Offset = 0;       // where the next ChainRead reads
    // The file as it was opened. Each read from the file and each seek
    // finds out whether it has been written to since: what it holds is then
    // no longer the stream the decoder found, and its offsets are wrong.
    int64_t OpenedSize = 0;
    struct timespec OpenedChange {};
    bool Changed = false;     // found so: every later call fails

    ~TFeeder()
    {
        if (Fd >= 0)
            close(Fd);
        if (Mapping)
            munmap(Mapping, MappingSize);
    }
};

TFeeder *Of(TPluginRecord *self) { return static_cast<TFeeder *>(self->Instance); }

const char *ReasonOf(int error)
{
    const char *text = strerrordesc_np(error);
    return text ? text : "Unknown system error";
}

// ErrorCode holds an errno (positive) or one of ours (negative);
// GetErrorText maps it to static text, which stays valid after a failed
// OpenStream freed the instance.
enum : TPluginWord {
    NotRegular = -1,
    ChangedWhilePlaying = -2,
};

// Written to (truncated, overwritten in place, grown) since it was opened.
// One that was replaced or deleted is not: the descriptor still reads the
// file that was opened.
bool WrittenSinceOpen(TFeeder *feeder)
{
    struct stat st;
    if (fstat(feeder->Fd, &st) != 0)
        return false; // the read that follows tells what is wrong
    return st.st_size != feeder->OpenedSize || st.st_mtim.tv_sec != feeder->OpenedChange.tv_sec
        || st.st_mtim.tv_nsec != feeder->OpenedChange.tv_nsec;
}

// False, with the error set, once the file has changed: from then on every
// read and seek fails, until the next open.
bool StillTheSame(TPluginRecord *self, TFeeder *feeder)
{
    feeder->Changed = feeder->Changed || WrittenSinceOpen(feeder);
    if (feeder->Changed)
        self->ErrorCode = ChangedWhilePlaying;
    return !feeder->Changed;
}

void Fail(TPluginRecord *self, TPluginWord error)
{
    self->ErrorCode = error ? error : EIO;
}

int32_t CloseAndFail(TPluginRecord *self, TFeeder *feeder, TPluginWord error)
{
    delete feeder;
    self->Instance = nullptr;
    self->Opened = 0;
    Fail(self, error);
    return 0;
}

void TP_CALL CloseStream(TPluginRecord *self)
{
    delete Of(self);
    self->Instance = nullptr;
    self->Opened = 0;
}

int32_t TP_CALL OpenStream(TPluginRecord *self)
{
    self->ErrorCode = 0;
    if (self->Instance)
        CloseStream(self);
    if (!self->FileName || !*self->FileName)
        return CloseAndFail(self, nullptr, ENOENT);

    auto *feeder = new (std::nothrow) TFeeder;
    if (!feeder)
        return CloseAndFail(self, nullptr, ENOMEM);

    // O_NONBLOCK only keeps a FIFO from hanging the window's thread here;
    // it changes nothing for the regular files we accept.
    feeder->Fd = open(self->FileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (feeder->Fd < 0)
        return CloseAndFail(self, feeder, errno);
    struct stat st;
    if (fstat(feeder->Fd, &st) != 0)
        return CloseAndFail(self, feeder, errno);
    if (S_ISDIR(st.st_mode))
        return CloseAndFail(self, feeder, EISDIR);
    // A FIFO, socket or character device: no length and no seeks.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return CloseAndFail(self, feeder, NotRegular);
    feeder->OpenedSize = st.st_size;
    feeder->OpenedChange = st.st_mtim;

    int64_t size = self->ReaderOption;
    if (size == 0)
        size = DefaultReadAhead;
    if (size < MinReadAhead)
        size = MinReadAhead;
    if (size > MaxReadAhead)
        size = MaxReadAhead;
    // The kernel holds the read-ahead; the process, a window of it.
    feeder->ReadAhead = size;
    if (size > WindowSize)
        size = WindowSize;
    // A mapping of its own, not the heap: the C library serves blocks of
    // this size from its heap, and the pages a stream touched there stay
    // with the process after the stream is closed; over hours of opening
    // files the program's memory only grows. Unmapped, the pages go back at
    // once. An inaccessible page on either side, ending
    // the buffer exactly, keeps an overrun as loud as the heap's sanitizer
    // made it.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t mapped = (size_t(size) + page - 1) / page * page + 2 * page;
    void *mapping = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return CloseAndFail(self, feeder, ENOMEM);
    feeder->Mapping = mapping;
    feeder->MappingSize = mapped;
    char *usable = static_cast<char *>(mapping) + page;
    if (mprotect(usable, mapped - 2 * page, PROT_READ | PROT_WRITE) != 0)
        return CloseAndFail(self, feeder, ENOMEM);
    feeder->Buffer = static_cast<char *>(mapping) + mapped - page - size;
    feeder->BufferSize = size;

    self->Instance = feeder;
    self->Opened = 1;
    return 1;
}

// Reads at most size bytes at offset, retrying interrupted and partial
// reads; returns the count (short at end of file) or -1 with errno.
int64_t ReadFully(int fd, char *to, int64_t size, int64_t offset)
{
    int64_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, to + done, size_t(size - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? done : -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// Asks the kernel for the read-ahead span from offset, unless the window
// there lies inside the span last asked for, or the window is the whole
// span. The requests return at once; the refill that follows waits only
// for its own pages. Asked in pieces: for one request the kernel reads at
// most what the device takes in one go, about a megabyte, and would leave
// the rest to its own read-ahead, which reads in small steps.
void AskReadAhead(TFeeder *feeder, int64_t offset)
{
    if (feeder->ReadAhead <= feeder->BufferSize)
        return;
    if (offset >= feeder->AskedStart && feeder->AskedEnd - offset >= feeder->BufferSize)
        return;
    feeder->AskedStart = offset;
    feeder->AskedEnd = offset > INT64_MAX - feeder->ReadAhead ? INT64_MAX : offset + feeder->ReadAhead;
    // Advice only: where it is refused, the refill reads all the same.
    for (int64_t at = offset; at < feeder->AskedEnd; at += std::min(AskPiece, feeder->AskedEnd - at))
        (void)posix_fadvise(feeder->Fd, off_t(at), off_t(std::min(AskPiece, feeder->AskedEnd - at)), POSIX_FADV_WILLNEED);
}

int32_t TP_CALL ChainRead(TPluginRecord *self, void *buffer, int32_t size)
{
    TFeeder *feeder = Of(self);
    if (!feeder) {
        Fail(self, EBADF);
        return -1;
    }
    if (feeder->Changed) {
        Fail(self, ChangedWhilePlaying);
        return -1;
    }
    // The error tells of the last read: one from an earlier run must not
    // be reported again at the end of a later one that read well.
    self->ErrorCode = 0;
    if (size <= 0)
        return 0;
    char *to = static_cast<char *>(buffer);
    int64_t copied = 0;
    while (copied < size) {
        int64_t want = size - copied;
        int64_t inBuffer = feeder->BufferStart + feeder->BufferFill - feeder->Offset;
        if (feeder->Offset >= feeder->BufferStart && inBuffer > 0) {
            int64_t n = inBuffer < want ? inBuffer : want;
            memcpy(to + copied, feeder->Buffer + (feeder->Offset - feeder->BufferStart), size_t(n));
            copied += n;
            feeder->Offset += n;
            continue;
        }
        // What the buffer held was read before any change; the file itself
        // is read only while it is still the one opened.
        if (!StillTheSame(self, feeder)) {
            if (copied > 0)
                break; // the error shows on the next call
            return -1;
        }
        int64_t got;
        if (want >= feeder->BufferSize || want >= DirectRead) {
            got = ReadFully(feeder->Fd, to + copied, want, feeder->Offset);
            if (got > 0) {
                copied += got;
                feeder->Offset += got;
            }
        } else {
            AskReadAhead(feeder, feeder->Offset);
            feeder->BufferStart = feeder->Offset;
            feeder->BufferFill = 0;
            got = ReadFully(feeder->Fd, feeder->Buffer, feeder->BufferSize, feeder->Offset);
            if (got > 0)
                feeder->BufferFill = got;
        }
        if (got < 0) {
            if (copied > 0)
                break;  // the error shows on the next call
            Fail(self, errno);
            return -1;
        }
        if (got == 0)
            break;
    }
    return int32_t(copied);
}

int64_t TP_CALL ChainSeek(TPluginRecord *self, int64_t offset, int32_t whence)
{
    TFeeder *feeder = Of(self);
    if (!feeder) {
        Fail(self, EBADF);
        return -1;
    }
    // As for a read: the error tells of the last call.
    self->ErrorCode = 0;
    if (!StillTheSame(self, feeder))
        return -1;
    int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = feeder->Offset;
        break;
    case SEEK_END: {
        struct stat st;
        if (fstat(feeder->Fd, &st) != 0) {
            Fail(self, errno);
            return -1;
        }
        base = st.st_size;
        break;
    }
    default:
        // A caller's mistake, not a fault of the file: refused like lseek
        // refuses it, without marking the record.
        return -1;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    feeder->Offset = base + offset;
    return feeder->Offset;
}

const char *TP_CALL GetErrorText(TPluginRecord *self)
{
    if (self->ErrorCode == NotRegular)
        return "Not a regular file";
    if (self->ErrorCode == ChangedWhilePlaying)
        return "The file changed while playing";
    return self->ErrorCode ? ReasonOf(int(self->ErrorCode)) : "";
}

// The host drives the chain only through the output, so the reader's other
// entry points are never called; they do nothing and report nothing.
const TPluginFormat *TP_CALL GetFormat(TPluginRecord *) { return nullptr; }
void TP_CALL GetInfoText(TPluginRecord *, char *buffer, int32_t size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
}
void TP_CALL SetVolume(TPluginRecord *, int32_t, int32_t) {}
int32_t TP_CALL GetLength(TPluginRecord *) { return 0; }
int32_t TP_CALL GetPosition(TPluginRecord *) { return 0; }
void TP_CALL SetPosition(TPluginRecord *, int32_t) {}
void TP_CALL PauseStream(TPluginRecord *) {}
void TP_CALL ResumeStream(TPluginRecord *) {}
void TP_CALL StopStream(TPluginRecord *) {}
void TP_CALL PlayStream(TPluginRecord *, int32_t, int32_t) {}

} // namespace

extern "C" TP_EXPORT void TP_CALL GetInfo(TPluginRecord *record)
{
    record->Name = "Quintune Feeder 1.0";
    record->OpenStream = OpenStream;
    record->CloseStream = CloseStream;
    record->GetFormat = GetFormat;
    record->GetInfoText = GetInfoText;
    record->GetErrorText = GetErrorText;
    record->SetVolume = SetVolume;
    record->GetLength = GetLength;
    record->GetPosition = GetPosition;
    record->SetPosition = SetPosition;
    record->PauseStream = PauseStream;
    record->ResumeStream = ResumeStream;
    record->StopStream = StopStream;
    record->PlayStream = PlayStream;
    record->ChainRead = ChainRead;
    record->ChainSeek = ChainSeek;
}
