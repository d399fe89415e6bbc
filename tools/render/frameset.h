#pragma once
// A --frames folder: numbered PNG files, made whole in a private folder inside it and moved out only
// once every frame is written, so that the folder holds the old set or exactly the new one.
#include <cstdint>
#include <string>

// NNNNNN.png, six digits or more: the names a frame set is made of.
bool isframefile(const std::string& name);
// Frame i of count in dir, zero-padded to the widest index (six digits at least), so names sort in order.
std::string framefile(const std::string& dir, int64_t i, int64_t count);

struct frameset {
    std::string dir;      // where the frames go
    std::string staging;  // the private folder they are made in
    bool made = false;    // dir was made by this run
    frameset() = default;
    frameset(const frameset&) = delete;
    frameset& operator=(const frameset&) = delete;
    ~frameset();  // a set not kept: its frames go, and the folder when this run made it
};

// The folder's parent must exist; the folder itself is made when missing. One that already holds frame
// files is refused unless they may be replaced. False with one line in why.
bool openframes(frameset& f, const std::string& dir, bool overwrite, std::string& why);
// Moves the count frames out, then removes the old frame files the set did not replace; nothing else in
// the folder is touched, and a signal waits for the end.
bool keepframes(frameset& f, int64_t count, std::string& why);
