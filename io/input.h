#pragma once
// How every program opens a file it reads. Without blocking and close-on-exec: a named pipe with no
// writer would otherwise wait forever, and a child (ffmpeg) would inherit the descriptor. Only a
// regular file is read: a device, pipe or folder in place of a data file is refused with one line
// that names it, and so is a file larger than its reader accepts.
#include <cstdint>
#include <string>

struct stat;

struct input {
    int fd = -1;
    uint64_t size = 0;     // from fstat, at the open
    std::string refusal;   // "data/1.plm: not a regular file"; empty when the open failed on error
    int error = 0;         // the errno of the failed open, taken where it failed

    input() = default;
    input(const input&) = delete;
    input& operator=(const input&) = delete;
    ~input();
};

// A path of any length: one the system takes whole is used as it is; a longer one (past PATH_MAX) is
// followed a stretch of components at a time. -1 (errno set) or the descriptor; 0 or -1 for statpath.
int openpath(const std::string& path, int flags);
int statpath(const std::string& path, struct stat& st);

// Opens hostpath for reading; maxsize bounds the file's size (0: no bound). False when it cannot be
// opened (error says why, refusal empty) or was refused (refusal holds the line, error 0).
bool openinput(input& in, const std::string& hostpath, const std::string& reportname, uint64_t maxsize);
void closeinput(input& in);
