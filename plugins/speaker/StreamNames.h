#pragma once

// The names of this process's streams on a sound server, each unique, so
// that a mixer tells two slots apart even when they play the same file.

#include <tonepath/plugin.h>

#include <string>

namespace speaker {

// The most bytes of a name before its " (n)".
constexpr size_t kStreamNameBytes = 200;

// What a stream of this chain is called: "title - artist" from the
// decoder's tags ("title - one, two" for two artists), the title alone
// without an artist, else the name of the
// reader's file (its path after the last slash), else "Quintune"; always
// valid UTF-8 (a file name that is not becomes a lossy copy), at most
// kStreamNameBytes.
std::string BaseStreamName(TPluginRecord *decoder);

// One stream's name, held from its open to its close: base itself, or
// "base (2)", "base (3)", ..., the first that no other open stream of the
// process holds. An output knows neither its slot nor the other outputs,
// so the names taken live in one table for the process, under a lock (the
// five slots open from the window's thread, but a host may do otherwise);
// the table is empty again once every stream is closed. Throws
// std::bad_alloc.
class TStreamName {
public:
    explicit TStreamName(const std::string &base);
    ~TStreamName();
    TStreamName(const TStreamName &) = delete;
    TStreamName &operator=(const TStreamName &) = delete;

    const std::string &Text() const { return Name; }

private:
    std::string Name;
};

} // namespace speaker
