/*
 * Turns pictures between decoded RGBA, Targa and PNG bytes, and brings their sides to powers of
 * two. Everything passes through the picture struct, whose rgba holds exactly width * height * 4
 * bytes, and the loops here index by that without checking. Both writers ask opaque first, to drop
 * an alpha channel that carries nothing. Decoding measures the claimed size before it allocates
 * pixels.
 */
#include "tools/gltf/images.h"

#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>

#include "io/reader.h"
#include "scene/image.h"
#include "tools/writer/writer.h"

// Distance is measured in log2, so 90 goes to 64 (0.49 away) and not 128 (0.51). A tie keeps the
// smaller power, and n = 0 yields 2.
int nearestpow2(int n, int most) {
    int best = 2;
    for (int p = 2; p <= most; p *= 2)
        if (std::fabs(std::log2(double(n) / p)) < std::fabs(std::log2(double(n) / best))) best = p;
    return best;
}

// Each side is rounded on its own, so the aspect ratio may change: with most at 512, 300 x 200
// becomes 256 x 256.
picture pow2picture(const picture& in, int most) {
    const int w = nearestpow2(in.width, most), h = nearestpow2(in.height, most);
    if (w == in.width && h == in.height) return in;
    picture out;
    out.width = w;
    out.height = h;
    out.rgba.resize(size_t(w) * size_t(h) * 4);
    // Strides of 0 mean tightly packed rows; 4 channels with alpha at index 3 keep alpha out of
    // the sRGB curve.
    stbir_resize_uint8_srgb(in.rgba.data(), in.width, in.height, 0, out.rgba.data(), w, h, 0, 4, 3, 0);
    return out;
}

bool opaque(const picture& p) {
    for (size_t i = 3; i < p.rgba.size(); i += 4)
        if (p.rgba[i] != 255) return false;
    return true;
}

std::vector<uint8_t> picturetga(const picture& p) {
    const bool alpha = !opaque(p);
    const size_t n = size_t(p.width) * size_t(p.height);
    std::vector<uint8_t> px;
    px.reserve(n * (alpha ? 4 : 3));
    for (size_t i = 0; i < n; i++) {
        const uint8_t* q = &p.rgba[4 * i];
        // Targa stores blue first, so red and blue swap places.
        px.push_back(q[2]);
        px.push_back(q[1]);
        px.push_back(q[0]);
        if (alpha) px.push_back(q[3]);
    }
    return writetga(p.width, p.height, alpha ? 32 : 24, px);
}

namespace {

// readimage hands the checked pixels to an upload function; this one keeps them.
thread_local picture* caught = nullptr;

// Depth is in bits: 24 gives a source step of 3 bytes and alpha 255, 32 a step of 4 with its own
// alpha.
void catchpixels(uint32_t, int32_t width, int32_t height, int32_t depth, const uint8_t* px) {
    picture& p = *caught;
    p.width = width;
    p.height = height;
    p.rgba.resize(size_t(width) * size_t(height) * 4);
    const int b = depth / 8;
    for (size_t i = 0; i < size_t(width) * size_t(height); i++) {
        for (int c = 0; c < 3; c++) p.rgba[4 * i + size_t(c)] = px[size_t(b) * i + size_t(c)];
        p.rgba[4 * i + 3] = b == 4 ? px[4 * i + 3] : 255;
    }
}

void pngappend(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

}  // namespace

bool tgapicture(const std::vector<uint8_t>& tga, picture& out, int32_t& code) {
    reader r;
    memreader(r, tga.data(), tga.size(), "image");
    out = picture();
    // The callback has no context argument, so the destination travels through caught, which must
    // be set before readimage runs. Being per thread, it keeps simultaneous calls apart.
    caught = &out;
    code = readimage(r, 0, catchpixels);
    caught = nullptr;
    return code == image_loaded;
}

std::vector<uint8_t> picturepng(const picture& p) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    const bool alpha = !opaque(p);
    // libpng reports an error by jumping back here; the bytes already appended are dropped, so a
    // caller gets a whole file or an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngappend, nullptr);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int b = alpha ? 4 : 3;
    std::vector<uint8_t> row(size_t(p.width) * size_t(b));
    for (int y = 0; y < p.height; y++) {
        const uint8_t* src = &p.rgba[size_t(y) * size_t(p.width) * 4];
        for (int x = 0; x < p.width; x++)
            for (int c = 0; c < b; c++) row[size_t(x * b + c)] = src[4 * x + c];
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool pngsides(const unsigned char* bytes, size_t size, uint64_t& width, uint64_t& height) {
    static const unsigned char head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of type, then two
    // big-endian sides at 16 and 20.
    if (size < 24 || !std::equal(head, head + sizeof head, bytes)) return false;
    const auto be32 = [&](size_t at) { return uint64_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
    width = be32(16);
    height = be32(20);
    return true;
}

bool decodepicture(const std::vector<uint8_t>& bytes, picture& out, std::string* why) {
    uint64_t pw = 0, ph = 0;
    // Each side is below 2^32, so the product fits 64 bits. This is the one refusal that fills
    // why; the later ones leave it as it was.
    if (pngsides(bytes.data(), bytes.size(), pw, ph) && pw * ph > maxpixels) {
        if (why) *why = std::to_string(pw) + " x " + std::to_string(ph) + " pixels, more than the " + std::to_string(maxpixels) + " it decodes";
        return false;
    }
    int w = 0, h = 0, comps = 0;
    if (bytes.size() > 0x7fffffff || !stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comps) || w <= 0 ||
        h <= 0 || uint64_t(w) * uint64_t(h) > maxpixels)
        return false;
    // Asking for 4 channels makes the buffer w * h * 4 bytes whatever comps reports.
    unsigned char* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comps, 4);
    if (!px) return false;
    out.width = w;
    out.height = h;
    out.rgba.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    return true;
}
