#pragma once

#include <cstddef>
#include <string>

// The longest display name the host takes from a plug-in, terminator not
// counted.
constexpr size_t MaxPluginNameLength = 255;

enum class TNameCopy { Copied, Unterminated, Unreadable };

// Copies a plug-in's Name into out without ever faulting: the text is read
// through the kernel, which reports an unmapped page as an error where a
// plain read would crash. Copied when a terminator comes within
// MaxPluginNameLength + 1 bytes; Unterminated when the readable bytes hold
// none; Unreadable when not even the first byte can be read. out is
// cleared unless the name was copied.
TNameCopy CopyPluginName(const char *name, std::string &out);

// The two ways the kernel reads for us: process_vm_readv on this very
// process, and, where a sandbox refuses that call, a write into a pipe,
// which fails on a bad address the same way. CopyPluginName takes the
// first and falls back on the second.
enum class TSafeRead { ProcessVm, Pipe };
TNameCopy CopyPluginNameBy(TSafeRead how, const char *name, std::string &out);

// Why a name was refused, for the load failure's log line.
const char *NameRefusal(TNameCopy result);
