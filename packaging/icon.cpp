// mirewort_icon: the application icon cut from a still of the show that mirewort-render drew. The
// build runs it; it is not installed.
//   mirewort_icon STILL.png OUT.png X Y SIDE SIZE
// takes the SIDE x SIDE square at X,Y of the still and averages it down to SIZE x SIZE (SIDE a
// multiple of SIZE), in linear light so that thin bright edges keep their weight, and writes an 8-bit
// RGB PNG whole or not at all.
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/outfile.h"

namespace {

bool number(const char* s, long& out) {
    char* end = nullptr;
    out = std::strtol(s, &end, 10);
    return *s != '\0' && *end == '\0' && out >= 0 && out <= 65536;
}

double linear(uint8_t v) {
    static const auto table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table[v];
}

uint8_t encoded(double l) {
    const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return uint8_t(std::lround(std::fmin(std::fmax(c, 0.0), 1.0) * 255));
}

int fail(const std::string& why) {
    std::fprintf(stderr, "mirewort_icon: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    long x, y, side, size;
    if (argc != 7 || !number(argv[3], x) || !number(argv[4], y) || !number(argv[5], side) ||
        !number(argv[6], size) || size == 0 || side < size || side % size != 0)
        return fail("usage: mirewort_icon STILL.png OUT.png X Y SIDE SIZE (SIDE a multiple of SIZE)");

    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, argv[1])) return fail(std::string(argv[1]) + ": " + in.message);
    in.format = PNG_FORMAT_RGB;
    if (x + side > long(in.width) || y + side > long(in.height)) {
        png_image_free(&in);
        return fail(std::string(argv[1]) + " is " + std::to_string(in.width) + "x" + std::to_string(in.height) +
                    ": the square does not fit in it");
    }
    std::vector<uint8_t> still(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, still.data(), 0, nullptr))
        return fail(std::string(argv[1]) + ": " + in.message);

    const long k = side / size;
    std::vector<uint8_t> icon(size_t(size * size * 3));
    for (long r = 0; r < size; ++r)
        for (long c = 0; c < size; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                double sum = 0;
                for (long i = 0; i < k; ++i)
                    for (long j = 0; j < k; ++j)
                        sum += linear(still[((y + r * k + i) * in.width + (x + c * k + j)) * 3 + ch]);
                icon[(r * size + c) * 3 + ch] = encoded(sum / double(k * k));
            }

    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(size);
    out.height = png_uint_32(size);
    out.format = PNG_FORMAT_RGB;
    png_alloc_size_t bytes = 0;
    if (!png_image_write_get_memory_size(out, bytes, 0, icon.data(), 0, nullptr))
        return fail(std::string("cannot encode the icon: ") + out.message);
    std::vector<uint8_t> encodedpng(bytes);
    if (!png_image_write_to_memory(&out, encodedpng.data(), &bytes, 0, icon.data(), 0, nullptr))
        return fail(std::string("cannot encode the icon: ") + out.message);

    outfile f;
    std::string why;
    if (!openout(f, argv[2], why)) return fail(why);
    writeout(f, encodedpng.data(), bytes);  // a failed write is sticky: commitout tells it
    if (!commitout(f, why)) return fail(why);
    return 0;
}
