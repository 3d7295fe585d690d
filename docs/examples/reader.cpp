/*
 * An example reader for Quintune: supplies the bytes of a file to our
 * Unpacker through the family's chain calls, ChainRead and ChainSeek, with
 * one pread per call and no buffer of its own. It replaces Feeder.tpx:
 *
 *   c++ -std=c++20 -shared -fPIC -fvisibility=hidden -fvisibility-inlines-hidden \
 *       -fno-gnu-unique -Wl,--no-undefined $(pkg-config --cflags tonepath) \
 *       -o Feeder.tpx reader.cpp -lpthread
 *
 * Put the result into a folder beside our Unpacker.tpx and Speaker.tpx and
 * check the three with tonepath-check, as the plug-in guide shows.
 */

#include <tonepath/plugin.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Everything one open file needs lives here, behind the record's Instance
// word: one loaded copy of the library serves every slot at once.
struct TReader {
    int Fd = -1;
    int64_t Offset = 0;  // where the next ChainRead reads
};

TReader *Of(TPluginRecord *self) { return static_cast<TReader *>(self->Instance); }

// ErrorCode carries the errno of the failure; its text is the C library's,
// static, so it stays valid after a failed OpenStream.
void Fail(TPluginRecord *self, int error) { self->ErrorCode = error ? error : EIO; }

void TP_CALL CloseStream(TPluginRecord *self)
{
    if (TReader *reader = Of(self)) {
        close(reader->Fd);
        delete reader;
    }
    self->Instance = nullptr;
    self->Opened = 0;
}

int32_t TP_CALL OpenStream(TPluginRecord *self)
{
    self->ErrorCode = 0;
    CloseStream(self);
    if (!self->FileName) {
        Fail(self, ENOENT);
        return 0;
    }
    const int fd = open(self->FileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(self, errno);
        return 0;
    }
    // A regular file only: a FIFO or a device has no length to seek in.
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error) {
        close(fd);
        Fail(self, error);
        return 0;
    }
    self->Instance = new TReader{fd, 0};
    self->Opened = 1;
    return 1;
}

int32_t TP_CALL ChainRead(TPluginRecord *self, void *buffer, int32_t size)
{
    TReader *reader = Of(self);
    if (!reader) {
        Fail(self, EBADF);
        return -1;
    }
    if (size <= 0)
        return 0;
    ssize_t got;
    do
        got = pread(reader->Fd, buffer, size_t(size), off_t(reader->Offset));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        Fail(self, errno);
        return -1;
    }
    reader->Offset += got;
    return int32_t(got);
}

int64_t TP_CALL ChainSeek(TPluginRecord *self, int64_t offset, int32_t whence)
{
    TReader *reader = Of(self);
    if (!reader)
        return -1;
    // As lseek, on the offset we keep ourselves: pread leaves the
    // descriptor's own offset alone.
    int64_t base;
    struct stat st;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = reader->Offset;
        break;
    case SEEK_END:
        if (fstat(reader->Fd, &st) != 0)
            return -1;
        base = st.st_size;
        break;
    default:
        return -1;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    reader->Offset = base + offset;
    return reader->Offset;
}

const char *TP_CALL GetErrorText(TPluginRecord *self)
{
    return self->ErrorCode ? std::strerror(int(self->ErrorCode)) : "";
}

// The host drives a chain only through its output, so a reader's other
// entry points are never called; GetInfo must fill them all the same.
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
    record->Name = "Example Reader 1.0";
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
