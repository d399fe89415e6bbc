#include "tools/render/pngout.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

namespace {

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A chunk: its length, type, data and the CRC of type and data.
void chunk(outfile& f, const char type[4], const uint8_t* data, size_t size) {
    uint8_t head[8], tail[4];
    put32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    // Given no data, libdeflate_crc32 returns its starting value (0), not crc: an empty chunk keeps the type's.
    if (size > 0) crc = libdeflate_crc32(crc, data, size);
    put32(tail, crc);
    writeout(f, head, 8);
    writeout(f, data, size);
    writeout(f, tail, 4);
}

struct freer {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor a thread and level, kept: making one costs more than a small frame.
libdeflate_compressor* compressor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, freer> c;
    thread_local int made = -1;
    if (!c || made != level) {
        c.reset(libdeflate_alloc_compressor(level));
        made = level;
    }
    return c.get();
}

}  // namespace

bool writepng(outfile& f, const uint8_t* rgb, int32_t width, int32_t height, int level, std::string& why) {
    // Every row filtered by Sub (each byte less the one a pixel left of it): on rendered pictures it leaves
    // the runs the coder needs, and it is the cheapest filter to work out.
    const size_t row = size_t(width) * 3;
    std::vector<uint8_t> filtered((row + 1) * size_t(height));
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* in = rgb + size_t(y) * row;
        uint8_t* out = filtered.data() + size_t(y) * (row + 1);
        out[0] = 1;
        std::memcpy(out + 1, in, row < 3 ? row : 3);
        for (size_t x = 3; x < row; x++) out[1 + x] = uint8_t(in[x] - in[x - 3]);
    }
    libdeflate_compressor* c = compressor(level < 0 ? 1 : level);
    if (!c) {
        why = f.path + ": out of memory";
        abandonout(f);
        return false;
    }
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(c, filtered.size()));
    const size_t n = libdeflate_zlib_compress(c, filtered.data(), filtered.size(), packed.data(), packed.size());
    if (n == 0) {
        why = f.path + ": the frame could not be compressed";
        abandonout(f);
        return false;
    }
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t ihdr[13] = {0};
    put32(ihdr, uint32_t(width));
    put32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;  // bits a channel
    ihdr[9] = 2;  // RGB; compression, filter method and interlacing 0
    writeout(f, signature, sizeof signature);
    chunk(f, "IHDR", ihdr, sizeof ihdr);
    chunk(f, "IDAT", packed.data(), n);
    chunk(f, "IEND", nullptr, 0);
    // A full disk shows at a write, the flush or the close: commitout tells which.
    return commitout(f, why);
}

bool writepng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, int level,
              std::string& why) {
    outfile f;
    return openout(f, path, why) && writepng(f, rgb, width, height, level, why);
}
