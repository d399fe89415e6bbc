#pragma once
// How every program opens a file it reads. Without blocking and close-on-exec: a named pipe with no
// writer would otherwise wait forever, and a child (ffmpeg) would inherit the descriptor. Only a
// regular file is read: a device, pipe or folder in place of a data file is refused with one line
// that names it, and so is a file larger than its reader accepts.
#include <cstdint>
#include <string>

struct stat;
struct archivestream;

struct input {
    int fd = -1;
    archivestream* member = nullptr;  // a member of an archive (io/archive.h) in place of fd
    int64_t (*readmember)(archivestream*, uint8_t*, size_t, std::string&) = nullptr;
    void (*endmember)(archivestream*) = nullptr;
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
// statpath answers for a path inside an open archive too: the archive and its folders as folders, its
// members as regular files of their size; openpath gives no descriptor inside it (ENOTDIR).
int openpath(const std::string& path, int flags);
int statpath(const std::string& path, struct stat& st);

// Opens hostpath for reading; maxsize bounds the file's size (0: no bound). False when it cannot be
// opened (error says why, refusal empty) or was refused (refusal holds the line, error 0). A path
// inside an open archive opens its member, fd staying -1; its size is the one the archive states.
bool openinput(input& in, const std::string& hostpath, const std::string& reportname, uint64_t maxsize);
void closeinput(input& in);
inline bool isopen(const input& in) { return in.fd >= 0 || in.member; }
