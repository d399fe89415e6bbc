/*
 * Maps the soundtrack into a reader and turns a failed open into a sound error code, from the
 * refusal's text or errno.
 */
#include "platform/trackfile.h"

#include <cerrno>
#include <cstdio>

#include "platform/hostpath.h"
#include "platform/sound.h"

int32_t openfailure(const std::string& refusal) {
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return sounderr_read;
    }
    // Reads errno as the failed open left it, so no call that may change it can come in between.
    return errno == ENOENT || errno == ENOTDIR ? sounderr_nofile : errno == ENOMEM ? sounderr_memory : sounderr_read;
}

int32_t readtrack(reader& r, const char* path) {
    const std::string host = hostpath(path);
    return openreader(r, host, host, maxtrackfile) ? int32_t(sounderr_none) : openfailure(r.refusal);
}
