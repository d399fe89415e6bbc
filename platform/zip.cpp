/*
 * Compares a lowercased copy of the last four characters; shorter names are refused.
 */
#include "platform/zip.h"

bool iszipname(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".zip";
}
