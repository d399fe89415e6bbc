/*
 * Starts programs as child processes with their output captured through pipes, and reads what the
 * tests need to know of them and of their files. A run goes from the argument and environment
 * lists through fork and execve to one poll loop, which drains both pipes, calls the caller's
 * hooks and enforces the guard time. The child is reaped after both pipes have ended, and its
 * status, signal and peak memory are filled in then. The /proc readers at the end let a hook find
 * a running program's own children.
 */
#include "tests/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> slurpbytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

std::vector<std::string> saidlines(const std::string& text) {
    const std::string without = "; drawn without it";
    std::vector<std::string> v;
    // The length test comes first: for a shorter line the start position would wrap round and
    // compare() would throw.
    for (std::string& l : lines(text))
        if (l.size() < without.size() || l.compare(l.size() - without.size(), without.size(), without) != 0)
            v.push_back(std::move(l));
    return v;
}

namespace {

// The test's environment with vars laid over it.
std::vector<std::string> environment(const std::vector<std::string>& vars) {
    // Entries with a value go in first. A bare name adds nothing here but still matches in the
    // loop below, so {"PATH"} yields an environment without PATH.
    std::vector<std::string> env;
    for (const std::string& v : vars)
        if (v.find('=') != std::string::npos) env.push_back(v);
    for (char** e = environ; *e; e++) {
        const std::string name(*e, std::strcspn(*e, "="));
        bool named = false;
        // For a bare name find() gives npos, and compare() then takes the whole string, so both
        // forms match on the name alone.
        for (const std::string& v : vars) named = named || v.compare(0, v.find('='), name) == 0;
        if (!named) env.push_back(*e);
    }
    return env;
}

// The pointers lead into the strings, which must stay alive and unchanged until the exec. The null
// at the end is what execve needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

}  // namespace

ran run(const std::vector<std::string>& args, const runopts& opts) {
    ran r;
    // Everything the child needs is made before the fork: it only redirects and execs.
    std::vector<std::string> a = args, env = environment(opts.vars);
    std::vector<char*> argv = pointers(a), envp = pointers(env);

    // Pipes rather than files: nothing is left in the folder the program works in.
    int outp[2], errp[2];
    // The flag closes these descriptors at the exec. The copies dup2 makes on 1 and 2 do not carry
    // it, so those stay open in the new program.
    if (pipe2(outp, O_CLOEXEC) != 0) return r;
    if (pipe2(errp, O_CLOEXEC) != 0) {
        close(outp[0]);
        close(outp[1]);
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (opts.group) setpgid(0, 0);
        if ((!opts.dir.empty() && chdir(opts.dir.c_str()) != 0) || dup2(outp[1], 1) < 0 || dup2(errp[1], 2) < 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid > 0 && opts.group) setpgid(pid, pid);  // before either side could signal the group
    // While the parent held its own write ends, read() would never report the end of the output.
    close(outp[1]);
    close(errp[1]);
    if (pid < 0) {
        close(outp[0]);
        close(errp[0]);
        return r;
    }

    // Not a measurement: a guard that ends a run that would never end by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.guard);
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (opts.guard > 0 && !r.hung && std::chrono::steady_clock::now() > deadline) {
            r.hung = true;
            kill(pid, SIGKILL);
        }
        if (opts.tick) opts.tick(pid, r.err);
        const bool held = opts.hold && opts.hold();
        fds[0].events = held ? 0 : POLLIN;
        // The timeout lets the guard and the hooks run while the child is silent. A finished pipe
        // has its descriptor set to -1, which poll skips.
        if (poll(fds, 2, opts.tick ? 2 : 200) < 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || (i == 0 && held) || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
                if (i == 1 && opts.watch) opts.watch(pid, r.err);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    int ws = 0;
    rusage use{};
    pid_t got;
    // wait4 rather than waitpid, for the resource usage it also returns.
    while ((got = wait4(pid, &ws, 0, &use)) < 0 && errno == EINTR) {
    }
    if (got != pid) return r;
    r.maxrsskb = use.ru_maxrss;
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    return r;
}

namespace {

// A file of /proc: read by hand, since a process that ends meanwhile fails the read, and the stream
// library throws on that.
std::string procfile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fd);
    return text;
}

}  // namespace

std::vector<pid_t> childrenof(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto e = std::filesystem::directory_iterator("/proc", ec); !ec && e != std::filesystem::directory_iterator(); e.increment(ec)) {
        const std::string n = e->path().filename().string();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = procfile(e->path().string() + "/stat");
        // The command name stands in parentheses and may hold spaces or a ')' itself, so parsing
        // starts after the last one: "12 (a) b) S 7" gives state S and parent 7.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
            out.push_back(pid_t(std::atoi(n.c_str())));
    }
    return out;
}

std::string commof(pid_t pid) {
    // Linux keeps 15 characters of a command name, so a longer program name comes back cut;
    // "mirewort-render" just fits.
    std::string c = procfile("/proc/" + std::to_string(pid) + "/comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}
