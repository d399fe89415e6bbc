#include "scene/texpool.h"

#include <GL/gl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "io/reader.h"
#include "platform/hostpath.h"

texpool::~texpool() {
    delete[] block;
    // Failed loads give their name back, so unused slots hold nothing; releasing every slot is the same.
    for (texslot& s : slots) {
        delete[] s.name;
        delete[] s.pixels;
    }
}

void reserve(texpool& pool, int32_t bytes) {
    if (bytes < 1) {
        pool.status = 3;
        return;
    }
    pool.size = bytes;
    uint8_t* b = new (std::nothrow) uint8_t[size_t(bytes)];
    if (!b) {
        pool.status = 1;
        return;
    }
    delete[] pool.block;
    pool.block = b;
    pool.left = pool.size;
    pool.status = 0;
}

std::string gfxpath(const char* name) {
    const char* slash = std::strrchr(name, '\\');
    return std::string("gfx\\") + (slash ? slash + 1 : name);
}

// Letters A to Z match either case; every other byte exactly.
static bool samename(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

texslot* gettexture(const loadctx& c, texpool& pool, const char* name) {
    std::string p = gfxpath(name);
    for (int32_t i = 0; i < pool.usedcount; i++) {
        texslot& s = pool.slots[i];
        if (s.used && s.name && samename(s.name, p.c_str())) return &s;
    }
    int32_t i = 0;
    while (i < 128 && pool.slots[i].used) i++;
    if (i == 128) {
        reportline(c, report_warning, "  shit... max texture number reached!");
        return nullptr;
    }
    texslot& s = pool.slots[i];
    if (loadtga(c, pool, p.c_str(), s, i) != tga_loaded) {
        reportline(c, report_warning, " (!)-- Texture '" + p + "' not found.");
        return nullptr;
    }
    s.used = 1;
    s.glname = i;
    pool.usedcount++;
    return &s;
}

void prefetchtexture(const loadctx& c, const char* name) { prefetchdata(c.root, gfxpath(name)); }

static void dropname(texslot& slot) {
    delete[] slot.name;
    slot.name = nullptr;
}

int32_t loadtga(const loadctx& c, texpool& pool, const char* path, texslot& slot, int32_t texname) {
    std::string host;
    reader r;
    // A name from the mesh file may not leave gfx/; refused, it reads like a missing file.
    if (!datapath(c.root, path, host)) {
        reportsys(c, "loadtga", ENOENT);
        return tga_unreadable;
    }
    if (!openprefix(r, inroot(c.root, host), host)) {
        reportopen(c, r, "loadtga");
        return tga_unreadable;
    }
    return readchecked(c, r, 1, [&](const loadctx& held) { return readtga(held, pool, r, path, slot, texname); });
}

int32_t readtga(const loadctx& c, texpool& pool, reader& r, const char* path, texslot& slot, int32_t texname) {
    const std::string& host = r.file;
    size_t len = std::strlen(path);
    slot.name = new (std::nothrow) char[len + 1];
    if (!slot.name) {
        reportsys(c, "new @ loadtga", ENOMEM);
        return tga_unreadable;
    }
    std::memcpy(slot.name, path, len + 1);

    // The header first; the pixels only once the budget has taken their cost.
    if (!fillreader(r, 18)) {
        reportopen(c, r, "loadtga");
        dropname(slot);
        return tga_unreadable;
    }
    // A header cut short leaves its missing bytes zero.
    uint8_t h[18] = {};
    readbytes(r, h, std::min<size_t>(sizeof h, bytesleft(r)), "the header");
    int32_t width = h[12] | h[13] << 8;
    int32_t height = h[14] | h[15] << 8;
    int32_t depth = h[16];

    // No upload format exists for other depths.
    if (depth != 24 && depth != 32) {
        reportline(c, report_failure, host + ": " + std::to_string(depth) + "-bit images are not supported (24 or 32)");
        dropname(slot);
        return tga_unreadable;
    }
    // Charged before the buffer exists, so a header claiming a huge image costs nothing.
    int64_t cost = int64_t(width) * height * 4;
    if (pool.left - cost < 0) {
        dropname(slot);
        reportsys(c, "pool empty!", 0);  // a matter of the budget, not of the system
        return tga_poolempty;
    }
    size_t bpp = size_t(depth / 8);
    size_t rowbytes = size_t(width) * bpp;
    uint8_t* pixels = new (std::nothrow) uint8_t[rowbytes * size_t(height)];
    if (!pixels) {
        dropname(slot);
        slot.width = slot.height = 0;
        reportsys(c, "tga2", ENOMEM);
        return tga_nomemory;
    }
    // A member's checksum is checked before its pixels are taken.
    if (!fillreader(r, r.pos + rowbytes * size_t(height)) || !readtoend(r)) {
        reportopen(c, r, "loadtga");
        delete[] pixels;
        dropname(slot);
        return tga_unreadable;
    }
    // The file's first row is the buffer's last; what a truncated file does not supply is zero.
    for (int32_t row = height - 1; row >= 0; row--) {
        uint8_t* to = pixels + size_t(row) * rowbytes;
        size_t n = std::min(rowbytes, bytesleft(r));
        readbytes(r, to, n, "the pixel rows");
        if (n < rowbytes) std::memset(to + n, 0, rowbytes - n);
    }
    slot.width = width;
    slot.height = height;
    slot.depth = depth;
    delete[] slot.pixels;
    slot.pixels = pixels;
    pool.left = int32_t(pool.left - cost);
    if (pool.upload) pool.upload(uint32_t(texname), slot, depth);
    return tga_loaded;
}

void gltexupload(uint32_t texname, const texslot& slot, int32_t depth) {
    GLenum format = depth == 32 ? GL_RGBA : GL_RGB;
    glBindTexture(GL_TEXTURE_2D, texname);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), slot.width, slot.height, 0, format, GL_UNSIGNED_BYTE,
                 slot.pixels);
}
