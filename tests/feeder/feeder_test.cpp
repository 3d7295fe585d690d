// The real Feeder.tpx: reads, seeks, errors, and files that change under it.

#include "support/Fixtures.h"
#include "support/PluginChain.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <string>

namespace {

class TReader {
public:
    explicit TReader(TPluginWord option = 4194304)
    {
        Library.Fill(Record);
        Record.ReaderOption = option;
    }
    ~TReader()
    {
        if (Record.Instance)
            Record.CloseStream(&Record);
    }
    bool Open(const std::string &path)
    {
        Path = path;
        Record.FileName = Path.c_str();
        return Record.OpenStream(&Record) != 0;
    }
    int32_t Read(void *buffer, int32_t size) { return Record.ChainRead(&Record, buffer, size); }
    int64_t Seek(int64_t offset, int whence) { return Record.ChainSeek(&Record, offset, whence); }
    // Reads of chunk bytes, or of chunk and then bytes in turn.
    std::vector<char> ReadToEnd(int32_t chunk, int32_t then = 0)
    {
        std::vector<char> all, buffer(static_cast<size_t>(std::max(chunk, then)));
        for (int64_t i = 0;; ++i) {
            const int32_t size = then > 0 && i % 2 ? then : chunk;
            int32_t got = Read(buffer.data(), size);
            EXPECT_GE(got, 0);
            if (got <= 0)
                break;
            EXPECT_LE(got, size);
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        }
        return all;
    }

    TLoadedPlugin Library{"Feeder.tpx"};
    TPluginRecord Record{};
    std::string Path;
};

// The thirteen entry points are the loader's and the checker's to check;
// the words our decoder reads through are ours.
TEST(Feeder, FillsItsNameAndTheWordsOurDecoderReadsThrough)
{
    TReader reader;
    const TPluginRecord &r = reader.Record;
    EXPECT_STREQ(r.Name, "Quintune Feeder 1.0");
    EXPECT_NE(r.ChainRead, nullptr);
    EXPECT_NE(r.ChainSeek, nullptr);
    EXPECT_EQ(r.Instance, nullptr);
}

// The C library serves a block of the read-ahead's size from its heap once
// one has been freed, and keeps the pages a stream touched there after it
// closed: hours of opening files would only grow the program. The buffer is
// a mapping of its own, outside the heap.
TEST(Feeder, TheReadAheadBufferStaysOutsideTheHeap)
{
    const auto heapInUse = [] {
        const struct mallinfo2 heap = mallinfo2();
        return heap.uordblks + heap.hblkhd;
    };
    // The first stream frees a block of that size, which is what moves the
    // C library to serve the next ones from its heap.
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE(stream);
        TReader reader;
        const size_t before = heapInUse();
        ASSERT_TRUE(reader.Open(FixturePath("cbr192.mp3")));
        EXPECT_LT(heapInUse(), before + 1024 * 1024) << "a read-ahead of " << TP_READER_OPTION << " bytes";
        EXPECT_FALSE(reader.ReadToEnd(65536).empty());
    }
}

// How many of the first bytes of the file at path the page cache holds,
// counted in whole pages (the test's own view: a mapping that is never
// touched, only asked which of its pages are in memory).
int64_t CachedFromStart(const std::string &path, int64_t bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    void *view = mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED)
        return -1;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size_t(bytes) + page - 1) / page);
    int64_t cached = -1;
    if (mincore(view, size_t(bytes), resident.data()) == 0)
        cached = int64_t(std::find_if(resident.begin(), resident.end(), [](unsigned char r) { return !(r & 1); })
                         - resident.begin()) * int64_t(page);
    munmap(view, size_t(bytes));
    return std::min(cached, bytes);
}

// The read-ahead the host asks for is read by the kernel into its page
// cache, ahead of the decoder, while the Feeder itself holds only a small
// window of it: a slow disk still sees large reads. One small read of a
// file that is not in the cache brings in the whole span, in time.
TEST(Feeder, TheKernelReadsTheWholeReadAheadAfterOneSmallRead)
{
    constexpr int64_t span = 4194304;
    TScratchCopy copy("bigtag.mp3");
    ASSERT_GT(int64_t(FileBytes(copy.Path).size()), span);
    {
        const int fd = open(copy.Path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fdatasync(fd), 0);
        ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        close(fd);
    }
    if (CachedFromStart(copy.Path, span) >= span)
        GTEST_SKIP() << "the scratch folder's file system keeps every file in memory";

    TReader reader(TPluginWord{span});
    ASSERT_TRUE(reader.Open(copy.Path));
    char head[100];
    ASSERT_EQ(reader.Read(head, sizeof head), int32_t(sizeof head));
    int64_t cached = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (cached = CachedFromStart(copy.Path, span)) < span && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cached, span);
}

TEST(Feeder, EntryPointsTheHostNeverCallsDoNothing)
{
    TReader reader;
    ASSERT_TRUE(reader.Open(FixturePath("cbr192.mp3")));
    TPluginRecord *r = &reader.Record;
    EXPECT_EQ(r->GetFormat(r), nullptr);
    EXPECT_EQ(r->GetLength(r), 0);
    EXPECT_EQ(r->GetPosition(r), 0);
    char text[8] = "XXXXXXX";
    r->GetInfoText(r, text, sizeof text);
    EXPECT_STREQ(text, "");
    r->SetVolume(r, -100, 0);
    r->SetPosition(r, 1000);
    r->PauseStream(r);
    r->ResumeStream(r);
    r->StopStream(r);
    r->PlayStream(r, 0, 0);
    // None of them disturbed the stream.
    std::vector<char> all = reader.ReadToEnd(65536);
    EXPECT_EQ(all, FileBytes(FixturePath("cbr192.mp3")));
    EXPECT_EQ(r->ErrorCode, 0);
}

struct TReadCase {
    const char *Fixture;
    TPluginWord Option;
    int32_t Chunk;
    int32_t Then = 0;  // read in turn with Chunk
};

class FeederReads : public ::testing::TestWithParam<TReadCase> {};

TEST_P(FeederReads, DeliverTheFileByteForByte)
{
    const TReadCase &c = GetParam();
    TReader reader(c.Option);
    ASSERT_TRUE(reader.Open(FixturePath(c.Fixture))) << reader.Record.GetErrorText(&reader.Record);
    EXPECT_NE(reader.Record.Opened, 0);
    EXPECT_EQ(reader.Record.ErrorCode, 0);
    std::vector<char> all = reader.ReadToEnd(c.Chunk, c.Then);
    EXPECT_EQ(all, FileBytes(FixturePath(c.Fixture)));
    char byte;
    EXPECT_EQ(reader.Read(&byte, 1), 0) << "stays at the end";
    reader.Record.CloseStream(&reader.Record);
    EXPECT_EQ(reader.Record.Instance, nullptr);
    EXPECT_EQ(reader.Record.Opened, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FeederReads, ::testing::Values(
    TReadCase{"cbr192.mp3", 4194304, 1},        // byte by byte
    TReadCase{"cbr192.mp3", 4194304, 4093},     // odd chunks across buffer ends
    TReadCase{"cbr192.mp3", 4096, 1000},        // smallest read-ahead
    TReadCase{"cbr192.mp3", 1, 777},            // clamped up to the smallest
    TReadCase{"cbr192.mp3", 0, 65536},          // 0: the default size
    TReadCase{"cbr192.mp3", 4096, 100000},      // chunks larger than the buffer
    TReadCase{"bigtag.mp3", 4194304, 1 << 20},
    TReadCase{"bigtag.mp3", TPluginWord(1) << 40, 3 << 20},  // clamped down
    // Large reads past the read-ahead, each after a small one from it.
    TReadCase{"bigtag.mp3", 4194304, 1000, 300000},
    TReadCase{"bigtag.mp3", 4096, 3000, 65536},
    TReadCase{"empty.mp3", 4194304, 4096}));

TEST(Feeder, SeeksLikeLseek)
{
    const std::vector<char> file = FileBytes(FixturePath("cbr192.mp3"));
    const int64_t size = int64_t(file.size());
    TReader reader(4096);
    ASSERT_TRUE(reader.Open(FixturePath("cbr192.mp3")));

    struct TSeek {
        int64_t Offset;
        int Whence;
        int64_t Expected;  // -1: refused
    };
    const TSeek seeks[] = {
        {1000, SEEK_SET, 1000}, {500, SEEK_CUR, 1500 + 16}, {-16, SEEK_END, size - 16},
        {0, SEEK_SET, 0}, {size - 1, SEEK_SET, size - 1}, {-20000, SEEK_CUR, size - 20000},
        {10, SEEK_END, size + 10}, {-1, SEEK_SET, -1}, {-size - 1, SEEK_END, -1}, {0, 12345, -1},
        {70000, SEEK_SET, 70000},
    };
    for (const TSeek &s : seeks) {
        SCOPED_TRACE(testing::Message() << "seek " << s.Offset << " whence " << s.Whence);
        int64_t before = reader.Seek(0, SEEK_CUR);
        int64_t at = reader.Seek(s.Offset, s.Whence);
        EXPECT_EQ(at, s.Expected);
        EXPECT_EQ(reader.Record.ErrorCode, 0) << "a refused seek is no file error";
        if (at < 0) {
            EXPECT_EQ(reader.Seek(0, SEEK_CUR), before) << "a refused seek moves nothing";
            continue;
        }
        // Read 16 bytes at the new offset and compare.
        char got[16];
        int32_t n = reader.Read(got, sizeof got);
        int64_t expectedCount = std::max<int64_t>(0, std::min<int64_t>(16, size - at));
        ASSERT_EQ(n, expectedCount);
        EXPECT_EQ(0, std::memcmp(got, file.data() + at, size_t(n)));
    }
}

struct TOpenFailure {
    const char *Name;
    std::string Path;
    int Errno;
    const char *Text;
};

TEST(Feeder, OpenFailuresSetTheSystemsReason)
{
    const TOpenFailure failures[] = {
        {"missing file", FixturePath("no-such-file.mp3"), ENOENT, "No such file or directory"},
        {"directory", std::string(FIXTURE_DIR), EISDIR, "Is a directory"},
        {"empty path", "", ENOENT, "No such file or directory"},
        {"below a file", FixturePath("cbr192.mp3") + "/x.mp3", ENOTDIR, "Not a directory"},
    };
    for (const TOpenFailure &f : failures) {
        SCOPED_TRACE(f.Name);
        TReader reader;
        EXPECT_FALSE(reader.Open(f.Path));
        EXPECT_EQ(reader.Record.ErrorCode, f.Errno);
        EXPECT_STREQ(reader.Record.GetErrorText(&reader.Record), f.Text);
        EXPECT_EQ(reader.Record.Instance, nullptr);
        EXPECT_EQ(reader.Record.Opened, 0);
        // The next open clears the error.
        EXPECT_TRUE(reader.Open(FixturePath("cbr192.mp3")));
        EXPECT_EQ(reader.Record.ErrorCode, 0);
        EXPECT_STREQ(reader.Record.GetErrorText(&reader.Record), "");
    }
}

// Paths that open but are no regular file. A FIFO without a writer would
// block a plain open for ever; with one it would deliver bytes that cannot
// be seeked. Both are refused at once.
TEST(Feeder, RefusesWhatIsNoRegularFile)
{
    TWatchdog watchdog;
    TScratchCopy scratch("text.mp3");
    const std::string fifo = (scratch.Temp.Path / "fifo.mp3").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct TCase {
        const char *Name;
        std::string Path;
        bool Writer;
    };
    const TCase cases[] = {
        {"character device", "/dev/zero", false},
        {"FIFO nobody writes", fifo, false},
        {"FIFO with a writer", fifo, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        int writer = -1;
        if (c.Writer) {
            // Opening the write end alone would block; read-write does not.
            writer = open(c.Path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, "\xff\xfb\x90\x64", 4), 4);
        }
        TReader reader;
        EXPECT_FALSE(reader.Open(c.Path));
        EXPECT_NE(reader.Record.ErrorCode, 0);
        EXPECT_STREQ(reader.Record.GetErrorText(&reader.Record), "Not a regular file");
        EXPECT_EQ(reader.Record.Instance, nullptr);
        EXPECT_EQ(reader.Record.Opened, 0);
        if (writer >= 0)
            close(writer);
        EXPECT_TRUE(reader.Open(FixturePath("cbr192.mp3")));
        EXPECT_EQ(reader.Record.ErrorCode, 0);
    }
}

// The process's own memory file fails a read at address 0 with EIO: a real
// read error from the kernel, after a successful open.
TEST(Feeder, ReadErrorSetsTheSystemsReason)
{
    TReader reader(4096);
    ASSERT_TRUE(reader.Open("/proc/self/mem"));
    char buffer[64];
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(reader.Record.ErrorCode, EIO);
    EXPECT_STREQ(reader.Record.GetErrorText(&reader.Record), "Input/output error");

    // The error tells of that read only: a later run that reads well, here
    // from a page of our own, reports nothing.
    static const char page[64] = "a later run";
    ASSERT_EQ(reader.Seek(reinterpret_cast<intptr_t>(page), SEEK_SET), reinterpret_cast<intptr_t>(page));
    ASSERT_EQ(reader.Read(buffer, sizeof buffer), int32_t(sizeof buffer));
    EXPECT_STREQ(buffer, "a later run");
    EXPECT_EQ(reader.Record.ErrorCode, 0);
    EXPECT_STREQ(reader.Record.GetErrorText(&reader.Record), "");
}

TEST(Feeder, ClosedRecordRefusesReads)
{
    TReader reader;
    char buffer[16];
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(reader.Record.ErrorCode, EBADF);
    EXPECT_EQ(reader.Seek(0, SEEK_SET), -1);
    reader.Record.CloseStream(&reader.Record);  // harmless when closed
    EXPECT_EQ(reader.Record.Instance, nullptr);
}

struct TTruncateCase {
    int64_t ReadBefore;
    int64_t TruncateTo;
};

class FeederTruncated : public ::testing::TestWithParam<TTruncateCase> {};

// With the smallest read-ahead, everything past the buffered window comes
// from the file as it is now: a read stops where the file now ends.
// A file cut short while it plays: what the read-ahead already held still
// comes, as it was; the next read of the file itself, or any seek, tells
// that the file changed, and so does every call after it.
TEST_P(FeederTruncated, GivesWhatItHeldThenTellsTheFileChanged)
{
    const TTruncateCase &c = GetParam();
    TScratchCopy copy("cbr192.mp3");
    const std::vector<char> original = FileBytes(copy.Path);
    TReader reader(4096);
    ASSERT_TRUE(reader.Open(copy.Path));
    std::vector<char> head(size_t(c.ReadBefore));
    ASSERT_EQ(reader.Read(head.data(), int32_t(head.size())), int32_t(head.size()));
    ASSERT_EQ(truncate(copy.Path.c_str(), off_t(c.TruncateTo)), 0);

    std::vector<char> all = head;
    char chunk[1000];
    int32_t got = 0;
    while ((got = reader.Read(chunk, int32_t(sizeof chunk))) > 0)
        all.insert(all.end(), chunk, chunk + got);
    EXPECT_EQ(got, -1) << "not a silent end";
    EXPECT_STREQ(reader.Record.GetErrorText(&reader.Record), "The file changed while playing");
    const int64_t windowEnd = (c.ReadBefore / 4096 + 1) * 4096;
    EXPECT_LE(int64_t(all.size()), windowEnd) << "nothing read from the changed file";
    EXPECT_EQ(0, std::memcmp(all.data(), original.data(), all.size()));

    EXPECT_EQ(reader.Seek(0, SEEK_SET), -1);
    EXPECT_EQ(reader.Read(chunk, 1), -1);
    EXPECT_STREQ(reader.Record.GetErrorText(&reader.Record), "The file changed while playing");
    // Opened again, it is a file like any other.
    ASSERT_TRUE(reader.Open(copy.Path));
    EXPECT_EQ(int64_t(reader.ReadToEnd(1000).size()), c.TruncateTo);
    EXPECT_EQ(reader.Record.ErrorCode, 0);
}

TEST(Feeder, AFileOverwrittenInPlaceIsToldAtTheNextReadOfIt)
{
    TScratchCopy copy("cbr192.mp3");
    TReader reader(4096);
    ASSERT_TRUE(reader.Open(copy.Path));
    char chunk[4096];
    ASSERT_EQ(reader.Read(chunk, 100), 100);
    // The same size, other bytes, and a later change time.
    const std::vector<char> other(FileBytes(copy.Path).size(), 'x');
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    std::ofstream(copy.Path, std::ios::binary | std::ios::in | std::ios::out).write(other.data(), std::streamsize(other.size()));
    ASSERT_EQ(utimensat(AT_FDCWD, copy.Path.c_str(), times, 0), 0);
    EXPECT_EQ(reader.Read(chunk, sizeof chunk), 3996) << "what the read-ahead held";
    EXPECT_EQ(reader.Read(chunk, sizeof chunk), -1);
    EXPECT_STREQ(reader.Record.GetErrorText(&reader.Record), "The file changed while playing");
}
INSTANTIATE_TEST_SUITE_P(Table, FeederTruncated, ::testing::Values(
    TTruncateCase{10000, 20000}, TTruncateCase{10000, 0}, TTruncateCase{1, 5000},
    TTruncateCase{30000, 30000}, TTruncateCase{40000, 10000}));

TEST(Feeder, DeletedFileKeepsPlaying)
{
    TScratchCopy copy("cbr192.mp3");
    const std::vector<char> original = FileBytes(copy.Path);
    TReader reader(4096);
    ASSERT_TRUE(reader.Open(copy.Path));
    char first[100];
    ASSERT_EQ(reader.Read(first, sizeof first), int32_t(sizeof first));
    ASSERT_EQ(unlink(copy.Path.c_str()), 0);
    std::vector<char> rest = reader.ReadToEnd(3000);
    std::vector<char> all(first, first + sizeof first);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, original);
}

TEST(Feeder, ReplacedFileKeepsTheOldContent)
{
    TScratchCopy copy("cbr192.mp3");
    const std::vector<char> original = FileBytes(copy.Path);
    TReader reader(4096);
    ASSERT_TRUE(reader.Open(copy.Path));
    char first[100];
    ASSERT_EQ(reader.Read(first, sizeof first), int32_t(sizeof first));
    std::string other = (copy.Temp.Path / "other.mp3").string();
    std::filesystem::copy_file(FixturePath("text.mp3"), other);
    ASSERT_EQ(rename(other.c_str(), copy.Path.c_str()), 0);
    std::vector<char> rest = reader.ReadToEnd(3000);
    std::vector<char> all(first, first + sizeof first);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, original);
}

// Two records of one loaded library never share state.
TEST(Feeder, RecordsAreIndependent)
{
    TReader a(4096), b(4096);
    ASSERT_TRUE(a.Open(FixturePath("cbr192.mp3")));
    ASSERT_TRUE(b.Open(FixturePath("text.mp3")));
    const std::vector<char> fileA = FileBytes(FixturePath("cbr192.mp3"));
    const std::vector<char> fileB = FileBytes(FixturePath("text.mp3"));
    std::vector<char> gotA, gotB;
    char buffer[333];
    for (;;) {
        int32_t na = a.Read(buffer, sizeof buffer);
        gotA.insert(gotA.end(), buffer, buffer + std::max(na, 0));
        int32_t nb = b.Read(buffer, sizeof buffer);
        gotB.insert(gotB.end(), buffer, buffer + std::max(nb, 0));
        if (na <= 0 && nb <= 0)
            break;
    }
    EXPECT_EQ(gotA, fileA);
    EXPECT_EQ(gotB, fileB);
    EXPECT_FALSE(b.Open(FixturePath("missing.mp3")));
    EXPECT_EQ(a.Record.ErrorCode, 0) << "an error on one record stays there";
}

} // namespace
