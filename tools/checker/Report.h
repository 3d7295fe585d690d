#pragma once

// The checker's report. The checks run in a child process that sends every
// line, and the step under way, through a pipe to the parent; the parent
// prints the lines, counts them, and names the step a crash ended, since a
// crash in a plug-in's thread of its own (one that blocks signals, say)
// leaves the child no chance to say anything itself.

#include <string>
#include <vector>

// Child: send lines through this descriptor from now on.
void ReportTo(int fd);

// The step under way; a crash is reported against it.
void SetStep(const std::string &step);

void Pass(const std::string &step);
void Fail(const std::string &step, const std::string &message);
void Skip(const std::string &step, const std::string &why);
void Info(const std::string &text);
// Something that works but that the guide advises against: counted, yet no
// reason to fail.
void Warn(const std::string &step, const std::string &message);

// Pass when messages is empty, else one FAIL line with all of them.
bool Verdict(const std::string &step, const std::vector<std::string> &messages);

std::string Joined(const std::vector<std::string> &parts);

// Ends the child: tells the parent the note for the SUMMARY line, then
// leaves at once. Stuck calls may still run inside the plug-ins, so neither
// destructors nor unloading run under their feet.
[[noreturn]] void Finish(const char *note = nullptr);

// Text from a plug-in: bounded, control characters replaced, never used as
// a format string.
std::string Printable(const char *text, size_t limit = 200);

// Parent: reads the child's lines from fd until it ends, prints them and the
// SUMMARY line ("N passed, N failed, N skipped", then ", N warnings" when
// there are any), and returns the exit status: 0 when nothing failed, 1
// otherwise.
int Supervise(int fd, int child);
