#pragma once
// The project's programs run from the tests as child processes, their output captured.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A built program by its name.
inline std::string bin(const std::string& name) { return std::string(MIREWORT_BIN_DIR) + "/" + name; }

// A whole file; empty when it cannot be read.
std::string slurp(const std::string& path);
std::vector<uint8_t> slurpbytes(const std::string& path);

// A text's lines, without their line ends.
std::vector<std::string> lines(const std::string& text);
// The same less mirewort-render's lines of the fixed images a production is drawn without, which the
// tests' small productions mostly are.
std::vector<std::string> saidlines(const std::string& text);

struct ran {
    int status = -1;   // exit status; -1 when it did not exit
    int signal = 0;    // the signal that ended it, if any
    bool hung = false;  // killed at the guard time
    long maxrsskb = 0;  // the child's peak resident memory, from wait4
    std::string out, err;
};

struct runopts {
    std::string dir;                // the working directory; empty: the test's own
    std::vector<std::string> vars;  // NAME=value replaces or adds a variable; NAME alone removes it
    int guard = 0;                  // seconds before the run is killed as hung; 0: no limit
    // Called each time standard error grows, with all of it so far; the child is not yet reaped.
    std::function<void(pid_t, const std::string&)> watch;
    // Called every few milliseconds while it runs, with standard error so far.
    std::function<void(pid_t, const std::string&)> tick;
    bool group = false;  // the child leads a process group of its own, as a shell's job does
    // While it says so, standard output is left unread: a child that writes much of it waits there.
    std::function<bool()> hold;
};

// Runs args[0] (a path, not looked up on PATH) with args as its argument vector.
ran run(const std::vector<std::string>& args, const runopts& opts = {});

// The processes whose parent is pid, and a process's command name.
std::vector<pid_t> childrenof(pid_t pid);
std::string commof(pid_t pid);
