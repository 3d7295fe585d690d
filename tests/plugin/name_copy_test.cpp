// Copying a plug-in's name through the kernel: whatever the pointer, the
// copy reports instead of faulting.

#include "plugin/PluginName.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// Two pages, the second unmapped, and the first filled with 'x'.
class PageBeforeAHole {
public:
    PageBeforeAHole() : Size(size_t(sysconf(_SC_PAGESIZE)))
    {
        // One mapping covers both pages, which guarantees that they are adjacent and that the
        // second belongs to this object.
        void *pages = mmap(nullptr, 2 * Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::runtime_error("mmap");
        First = static_cast<char *>(pages);
        std::memset(First, 'x', Size);
        // PROT_NONE makes any access to the second page fail while its addresses stay reserved, so
        // no other mapping can fill the hole during a test.
        if (mprotect(First + Size, Size, PROT_NONE) != 0)
            throw std::runtime_error("mprotect");
    }
    ~PageBeforeAHole() { munmap(First, 2 * Size); }
    // A copy would unmap the same pages a second time.
    PageBeforeAHole(const PageBeforeAHole &) = delete;
    PageBeforeAHole &operator=(const PageBeforeAHole &) = delete;

    // A text of length bytes whose terminator (if any) is the page's last byte.
    const char *AtEnd(size_t length, bool terminated)
    {
        char *end = First + Size;
        // The last length bytes of the page, all 'x', so the text runs straight into the hole.
        if (!terminated)
            return end - length;
        // With a 4096-byte page and length 40, the terminator goes to offset 4095 and the text
        // starts at 4055. The write stays in the page, so a later unterminated text from the same
        // object would end in a zero.
        end[-1] = '\0';
        return end - 1 - length;
    }

    const char *Hole() const { return First + Size; }

private:
    size_t Size;
    char *First = nullptr;
};

} // namespace

// Each case goes through both of the kernel's ways and the default.
class NameCopy : public ::testing::TestWithParam<const char *> {
protected:
    static TNameCopy Copy(const char *name, std::string &out)
    {
        // Held as a std::string so that == compares the text; on the raw parameter it would
        // compare pointers.
        const std::string how = GetParam();
        if (how == "process_vm_readv")
            return CopyPluginNameBy(TSafeRead::ProcessVm, name, out);
        if (how == "pipe")
            return CopyPluginNameBy(TSafeRead::Pipe, name, out);
        // Reached for "default", and for any other value that matches neither name above.
        return CopyPluginName(name, out);
    }
};

TEST_P(NameCopy, TakesUpTo255BytesAndReportsTheRest)
{
    // The two sides of the limit: 255 characters plus the terminator make 256 bytes and fit, while
    // one more character leaves no terminator within them.
    const std::string longest(MaxPluginNameLength, 'n');
    const std::string tooLong(MaxPluginNameLength + 1, 'n');
    const struct {
        const char *label;
        const char *name;
        TNameCopy result;
        std::string copy;
    } cases[] = {
        {"short", "Fake output", TNameCopy::Copied, "Fake output"},
        {"empty", "", TNameCopy::Copied, ""},
        {"255 bytes", longest.c_str(), TNameCopy::Copied, longest},
        {"256 bytes", tooLong.c_str(), TNameCopy::Unterminated, ""},
        {"an address nothing is mapped at", reinterpret_cast<const char *>(uintptr_t(16)), TNameCopy::Unreadable, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Starts non-empty so that the failing rows prove the output is cleared, not merely left
        // alone.
        std::string copy = "stale";
        EXPECT_EQ(Copy(c.name, copy), c.result);
        EXPECT_EQ(copy, c.copy);
    }
}

TEST_P(NameCopy, StopsAtAnUnmappedPageWithoutFaulting)
{
    // One text a pair: the terminated one writes into its page.
    PageBeforeAHole open, closed;
    // Matches the fill of the page, so the terminated row must return exactly its 40 bytes.
    const std::string tail(40, 'x');
    const struct {
        const char *label;
        const char *name;
        TNameCopy result;
        std::string copy;
    } cases[] = {
        {"no terminator before the hole", open.AtEnd(40, false), TNameCopy::Unterminated, ""},
        {"terminated on the last byte", closed.AtEnd(40, true), TNameCopy::Copied, tail},
        {"the hole itself", open.Hole(), TNameCopy::Unreadable, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string copy;
        // A text cut off by the hole after 40 readable bytes counts as Unterminated. Unreadable is
        // the answer when not even the first byte can be read.
        EXPECT_EQ(Copy(c.name, copy), c.result);
        EXPECT_EQ(copy, c.copy);
    }
}

// The parameter doubles as the test's name suffix, so a new value may hold only letters, digits
// and underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(Reads, NameCopy, ::testing::Values("default", "process_vm_readv", "pipe"),
                         [](const ::testing::TestParamInfo<const char *> &read) { return std::string(read.param); });
