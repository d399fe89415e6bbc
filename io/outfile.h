#pragma once
// Outputs whole or absent: a file is written under a temporary name in the folder it goes to and
// renamed over its name only when complete, so a reader sees the old file or the new one, never a part.
// A failed or abandoned output leaves nothing behind and an existing file of that name as it was.
// A device or pipe at the name cannot be replaced (and replacing /dev/null would be worse than writing
// to it): it is written as it is.
#include <cstddef>
#include <cstdio>
#include <string>

struct outfile {
    std::string path;  // where it goes: the target of a link, so a link output stays a link
    std::string temp;  // the temporary beside it, same extension (a program that writes it may go by that)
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
// Only the name of a temporary, for an output another program writes (ffmpeg); the file is not made.
// commitout and abandonout work on it the same way.
bool reserveout(outfile& o, const std::string& path, std::string& why);
// The name to write: the temporary, or the device or pipe itself.
inline const std::string& outname(const outfile& o) { return o.direct ? o.path : o.temp; }
bool writeout(outfile& o, const void* data, size_t size);
// Flushes, closes and renames; false with why when any write, the close or the rename failed (the
// temporary is removed then).
bool commitout(outfile& o, std::string& why);
// Closes and removes the temporary; the named file is untouched.
void abandonout(outfile& o);
// Removes every temporary of this process that is not yet committed or abandoned, for a process about to
// end on a signal (called from any thread). No output opens or commits after it.
void abandonall();
