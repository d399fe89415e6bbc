// The page reads a .zip itself (?production=URL.zip, or one dropped onto it; platform/web/page/memory.js,
// held to the rules and caps of platform/zip.h) and hands the program its files by name, so the program
// in a page opens no archive.
#include "platform/zip.h"

bool openzip(const std::string& path, std::string& why) {
    why = path + ": a .zip is read by the page itself (?production=URL.zip, or dropped onto it)";
    return false;
}
