#pragma once
// Outputs whole or absent: a file is written under a temporary name and renamed over its name only when
// complete, so a reader sees the old file or the new one, never a part. The temporary sits in a private
// folder (mode 0700) made in the folder the file goes to, where no other user can reach or replace it.
// A failed or abandoned output leaves nothing behind and an existing file of that name as it was.
// A device or pipe at the name cannot be replaced (and replacing /dev/null would be worse than writing
// to it): it is written as it is. A link is followed where the kernel would follow it: not when another
// user owns it in a folder that is sticky and writable by all (fs.protected_symlinks).
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

struct outfile {
    std::string path;  // where it goes: the target of a link, so a link output stays a link
    std::string temp;  // the temporary, same name in its private folder (a program that writes it may go by it)
    std::string folder;  // that private folder
    int folderfd = -1;   // held, so the rename moves our file even if the folder's name was moved
    int fd = -1;         // a reserved output's temporary, open for another program to write (reserveout)
    bool direct = false;  // path is a device or pipe, written as it is
    FILE* stream = nullptr;
    bool failed = false;  // sticky: a write failed
    int err = 0;          // errno of the first failure

    outfile() = default;
    outfile(const outfile&) = delete;
    outfile& operator=(const outfile&) = delete;
    ~outfile();  // abandons an output that was not committed
};

// Makes the temporary. The folder must exist (it is never created); a folder at path is refused.
// False with one line in why ("out/a.png: no such folder 'out'").
bool openout(outfile& o, const std::string& path, std::string& why);
// The temporary for an output another program writes (ffmpeg): made empty and left open read-write in
// o.fd, to be handed over as a descriptor. commitout and abandonout work on it the same way.
bool reserveout(outfile& o, const std::string& path, std::string& why);
// The name to write: the temporary, or the device or pipe itself.
inline const std::string& outname(const outfile& o) { return o.direct ? o.path : o.temp; }
bool writeout(outfile& o, const void* data, size_t size);
// Flushes, closes and renames; false with why when any write, the close or the rename failed (the
// temporary is removed then).
bool commitout(outfile& o, std::string& why);
// Closes and removes the temporary; the named file is untouched.
void abandonout(outfile& o);
// Removes every temporary of this process that is not yet committed or abandoned, and every folder
// makefolder listed that is empty then, for a process about to end on a signal (called from any thread).
// No output opens or commits after it.
void abandonall();
// Whether some output was made whole yet (committed, or moved into place after notekept).
bool keptany();
void notekept();

// An output folder made for this run (mkdir; false with errno set), listed until it is kept or dropped.
bool makefolder(const std::string& path, mode_t mode);
void keepfolder(const std::string& path);  // it now holds an output: it stays
void dropfolder(const std::string& path);  // removed when empty, after a failure


// A private folder (mode 0700) of our own inside dir, for many outputs made whole together; it and all it
// holds go at abandonall or dropprivate. False with why ("out: Permission denied").
bool makeprivate(const std::string& dir, std::string& made, std::string& why);
// Removes it with everything in it (it was emptied already when its files were kept).
void dropprivate(const std::string& made);
// Runs f with abandonall held off until it returns: moves out of a private folder, or commits, are never
// cut half-way, and what f makes in a private folder is there for abandonall to take. f may commit.
void undisturbed(const std::function<void()>& f);

// The link rule alone: the file or folder path names once its links are followed, or false with why when
// a link is one the kernel's rule for shared folders would not follow.
bool followlinks(const std::string& path, std::string& target, std::string& why);
