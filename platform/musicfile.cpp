/*
 * Maps the soundtrack's system path into the root and reads the file whole into the caller's
 * reader; a failed open or fill comes back as a sound code chosen by openfailure.
 */
#include "platform/musicfile.h"

#include <cerrno>
#include <cstdio>

#include "platform/hostpath.h"
#include "platform/sound.h"

int32_t openfailure(const loadctx& c, const std::string& refusal, int error) {
    if (!refusal.empty()) {
        reportline(c, report_failure, refusal);
        return sounderr_read;
    }
    // A path running through something that is no directory counts as a missing file.
    return error == ENOENT || error == ENOTDIR ? sounderr_nofile : error == ENOMEM ? sounderr_memory : sounderr_read;
}

int32_t readmusic(const loadctx& c, reader& r, const char* path) {
    const std::string host = hostpath(c.root, path);
    // Read whole: the decoder walks the bytes as one run.
    if (!openreader(r, inroot(c.root, host), host, maxmusicfile) || !fillreader(r, r.end))
        return openfailure(c, r.refusal, r.error);
    return sounderr_none;
}
