#include "io/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

input::~input() { closeinput(*this); }

void closeinput(input& in) {
    if (in.fd >= 0) ::close(in.fd);
    in.fd = -1;
}

bool openinput(input& in, const std::string& hostpath, const std::string& reportname, uint64_t maxsize) {
    closeinput(in);
    in.size = 0;
    in.refusal.clear();
    in.error = 0;
    in.fd = ::open(hostpath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in.fd < 0) {
        in.error = errno;
        return false;
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0) {
        in.error = errno;
        closeinput(in);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        in.refusal = reportname + ": not a regular file";
    } else if (maxsize && uint64_t(st.st_size) > maxsize) {
        in.refusal = reportname + ": " + std::to_string(st.st_size) + " bytes, more than the " +
                     std::to_string(maxsize) + " this file may hold";
    }
    if (!in.refusal.empty()) {
        closeinput(in);
        return false;
    }
    in.size = uint64_t(st.st_size);
    return true;
}
