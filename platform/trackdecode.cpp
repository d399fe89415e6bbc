// The whole track decoded at once, frame by frame as the stream's decoder thread does it, for clocks
// that play it back without a device.
#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/hostpath.h"
#include "platform/sound.h"
#include "platform/streampos.h"
#include "scene/reader.h"

namespace {

struct memfile {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

mpg123_ssize_t memread(void* handle, void* buf, size_t n) {
    memfile* m = static_cast<memfile*>(handle);
    n = std::min(n, m->bytes->size() - m->pos);
    if (n) std::memcpy(buf, m->bytes->data() + m->pos, n);
    m->pos += n;
    return mpg123_ssize_t(n);
}

off_t memseek(void* handle, off_t offset, int whence) {
    memfile* m = static_cast<memfile*>(handle);
    int64_t size = int64_t(m->bytes->size());
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : size;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if (offset < -base || offset > size - base) return -1;
    m->pos = size_t(base + offset);
    return off_t(m->pos);
}

struct handle {
    mpg123_handle* mh = nullptr;
    ~handle() {
        if (mh) mpg123_delete(mh);
    }
};

}  // namespace

int32_t decodetrack(const char* path, int32_t rate, decodedtrack& out) {
    out = decodedtrack{};
    out.rate = rate;
    if (!path || rate < 8000 || rate > 192000) return sounderr_argument;
    reader r;
    if (!openreader(r, hostpath(path), path))
        return errno == ENOENT || errno == ENOTDIR ? sounderr_nofile : errno == ENOMEM ? sounderr_memory : sounderr_read;
    out.filesize = int64_t(r.bytes.size());
    if (mpg123_init() != MPG123_OK) return sounderr_device;

    handle h;
    int err = MPG123_OK;
    h.mh = mpg123_new(nullptr, &err);
    if (!h.mh) return sounderr_memory;
    // The stream's settings: quiet, gapless where the file tells its encoder delay, 16-bit stereo at the rate.
    mpg123_param(h.mh, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO, 0);
    mpg123_param(h.mh, MPG123_VERBOSE, 0, 0);
    mpg123_param(h.mh, MPG123_FORCE_RATE, rate, 0);
    mpg123_format_none(h.mh);
    memfile m{&r.bytes};
    if (mpg123_format(h.mh, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_replace_reader_handle(h.mh, memread, memseek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h.mh, &m) != MPG123_OK)
        return mpg123_errcode(h.mh) == MPG123_OUT_OF_MEM ? sounderr_memory : sounderr_format;

    try {
        for (;;) {
            off_t num;
            unsigned char* audio;
            size_t bytes;
            int rc = mpg123_decode_frame(h.mh, &num, &audio, &bytes);
            if (rc == MPG123_NEW_FORMAT) continue;
            if (rc != MPG123_OK) break;
            // Each frame's samples start where the ones before it end; the position is the decoder's.
            out.marks.push_back({out.frames, int64_t(mpg123_framepos(h.mh))});
            size_t frames = bytes / (sizeof(int16_t) * 2);
            const int16_t* src = reinterpret_cast<const int16_t*>(audio);
            out.pcm.insert(out.pcm.end(), src, src + frames * 2);
            out.frames += frames;
        }
    } catch (const std::bad_alloc&) {
        return sounderr_memory;
    }
    // Only a decoded frame proves the file is MPEG audio.
    if (out.marks.empty()) return mpg123_errcode(h.mh) == MPG123_OUT_OF_MEM ? sounderr_memory : sounderr_format;
    return 0;
}
