/*
 * Starts the checker with posix_spawn, reads its output through a pipe until the output ends or
 * the deadline passes, then reaps it and fills a TCheckerRun. Tests look at the result through
 * Find and Has, which search the collected lines. A failure to start is reported in the same
 * struct, with ExitStatus left at -1, so callers have one thing to check.
 */
#pragma once

// Runs tonepath-check as a child process with a hard deadline and collects
// what it printed, so that a checker that hangs fails the test instead.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

struct TCheckerRun {
    int ExitStatus = -1;     // -1: killed or did not exit normally
    bool TimedOut = false;
    std::string Output;

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(Output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The first line that starts with prefix and contains text, or "".
    std::string Find(const std::string &prefix, const std::string &text = {}) const
    {
        for (const auto &line : Lines())
            if (line.rfind(prefix, 0) == 0 && line.find(text) != std::string::npos)
                return line;
        return {};
    }

    bool Has(const std::string &prefix, const std::string &text = {}) const { return !Find(prefix, text).empty(); }
};

inline TCheckerRun RunChecker(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                              std::chrono::milliseconds deadline = std::chrono::seconds(60))
{
    TCheckerRun run;
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the checker; the copies made by dup2
    // below stay open there.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;

    const std::string program = std::string(QUINTUNE_BIN_DIR) + "/tonepath-check";
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // The pointers refer into argStrings, which must not change from here until the spawn. The
    // null at the end is how the child finds the end of the list.
    std::vector<char *> argv;
    for (auto &a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings(extraEnv);
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool overridden = false;
        for (const auto &x : extraEnv)
            overridden = overridden || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        if (!overridden)
            envStrings.push_back(entry);
    }
    std::vector<char *> envp;
    for (auto &e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams go into one pipe, so Output holds errors and normal output together.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would never report the end of the output.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        // posix_spawn returns the error number itself instead of setting errno.
        run.Output = "spawn failed: " + std::string(std::strerror(spawned));
        return run;
    }

    const auto end = std::chrono::steady_clock::now() + deadline;
    char buffer[4096];
    for (;;) {
        // Worked out anew in each round, so the deadline covers the whole run and steady output
        // cannot extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.TimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline test above.
        if (poll(&fd, 1, int(left.count())) <= 0)
            continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.Output.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // Also needed after the kill, or the child would remain as a zombie.
    waitpid(pid, &status, 0);
    // Death by a signal is not a normal exit and leaves -1, as a timeout does.
    if (!run.TimedOut && WIFEXITED(status))
        run.ExitStatus = WEXITSTATUS(status);
    return run;
}
