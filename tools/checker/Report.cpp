/*
 * Carries the report from the checking process to the process that prints it, as lines with a
 * one-letter tag over a pipe. In the child, SetStep, the line functions and Finish all end in
 * Send; in the parent, Supervise splits the stream back into lines, keeps the latest step, counts
 * the results and adds the summary. ReportTo must come before the first line, since Pipe starts as
 * -1. A stream that ends without an E line means the child died, and the last S line tells where.
 */
#include "Report.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Lines on the pipe: "S <step>", "L <report line>", "E <note>".
int Pipe = -1;
// Held for a whole line, so that lines sent from different threads cannot mix when a write is cut
// into parts.
std::mutex Lock;

void Send(char kind, const std::string &text)
{
    std::string line;
    line += kind;
    line += ' ';
    line += text;
    line += '\n';
    std::lock_guard guard(Lock);
    // A write may take only part of the line; done counts what has gone out, and the loop goes on
    // from there.
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = write(Pipe, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(1); // the parent is gone; no one to report to
        done += size_t(n);
    }
}

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
    }
}

void Print(const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

void ReportTo(int fd)
{
    Pipe = fd;
}

void SetStep(const std::string &step)
{
    Send('S', step);
}

void Pass(const std::string &step)
{
    Send('L', "PASS " + step);
}

void Fail(const std::string &step, const std::string &message)
{
    Send('L', "FAIL " + step + ": " + message);
}

void Skip(const std::string &step, const std::string &why)
{
    Send('L', "SKIP " + step + ": " + why);
}

void Info(const std::string &text)
{
    Send('L', "INFO " + text);
}

void Warn(const std::string &step, const std::string &message)
{
    Send('L', "WARN " + step + ": " + message);
}

std::string Joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const auto &p : parts)
        out += (out.empty() ? "" : "; ") + p;
    return out;
}

bool Verdict(const std::string &step, const std::vector<std::string> &messages)
{
    if (messages.empty()) {
        Pass(step);
        return true;
    }
    Fail(step, Joined(messages));
    return false;
}

void Finish(const char *note)
{
    // The E line goes out even without a note, because Supervise takes its absence for a crash.
    Send('E', note != nullptr ? note : "");
    std::_Exit(0);
}

std::string Printable(const char *text, size_t limit)
{
    if (text == nullptr)
        return "(null)";
    std::string out;
    // One byte past the limit is looked at to tell a text that just fits from a longer one: with
    // limit 200, a text of 200 characters stays whole and one of 201 becomes its first 200 and
    // "...".
    const size_t n = strnlen(text, limit + 1);
    for (size_t i = 0; i < std::min(n, limit); ++i) {
        // Unsigned, so bytes from 0x80 up, as in UTF-8 text, are kept; as negative values they
        // would compare below 0x20 and turn into question marks.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c < 0x20 || c == 0x7f) ? '?' : char(c);
    }
    if (n > limit)
        out += "...";
    return out;
}

int Supervise(int fd, int child)
{
    int passed = 0, failed = 0, skipped = 0, warned = 0;
    std::string step = "start", note, pending;
    bool ended = false;
    const auto take = [&](const std::string &line) {
        // Two characters are the tag and its space, so the E line of an empty note still counts as
        // an end.
        if (line.size() < 2)
            return;
        const std::string text = line.substr(2);
        switch (line[0]) {
        case 'S':
            step = text;
            break;
        case 'E':
            note = text;
            ended = true;
            break;
        case 'L':
            Print(text);
            passed += text.rfind("PASS ", 0) == 0;
            failed += text.rfind("FAIL ", 0) == 0;
            skipped += text.rfind("SKIP ", 0) == 0;
            warned += text.rfind("WARN ", 0) == 0;
            break;
        default:
            break;
        }
    };
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A read can end in the middle of a line; the rest waits in pending for the next one.
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            take(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        // The child could not finish its report: name the step it was in.
        const std::string how = WIFSIGNALED(status)
            ? "the process crashed (" + SignalName(WTERMSIG(status)) + ") inside this step"
            : "the process ended (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                  ") inside this step";
        Print("FAIL " + step + ": " + how);
        ++failed;
        note = "gave up: the process died";
    }
    std::string summary = "SUMMARY " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
                          std::to_string(skipped) + " skipped";
    if (warned > 0)
        summary += ", " + std::to_string(warned) + (warned == 1 ? " warning" : " warnings");
    if (!note.empty())
        summary += " (" + note + ")";
    Print(summary);
    return failed == 0 ? 0 : 1;
}
