// mirewort-fuzz-seeds OUTDIR [PRODUCTION]: writes the seed corpora, one folder a target, from the shared
// writer and, when given, the sample production's files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fixtures.h"

namespace {

std::string out;
int written = 0;

void seed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    if (!writefile(out + "/" + target + "/" + name, bytes)) {
        std::fprintf(stderr, "mirewort-fuzz-seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
        std::exit(1);
    }
    written++;
}

std::vector<uint8_t> slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: mirewort-fuzz-seeds OUTDIR [PRODUCTION]\n");
        return 2;
    }
    out = argv[1];

    seed("mesh", "fixture.plm", writemesh(fixture::mesh()));
    wmesh one;
    one.objects = {fixture::triangle("box", 0, true)};
    one.materials.resize(1);
    seed("mesh", "one.plm", writemesh(one));
    seed("mesh", "empty.plm", writemesh(wmesh()));
    // No material to fall back on; a material index past the list.
    wmesh nomat;
    nomat.objects = {fixture::triangle("leaf", -1, false)};
    seed("mesh", "nomaterial.plm", writemesh(nomat));
    nomat.materials.resize(1);
    nomat.objects[0].material = 1;
    seed("mesh", "pastmaterials.plm", writemesh(nomat));
    // Two more images than the pool has slots, all found in the harness's gfx/.
    wmesh many;
    many.materials.resize(130);
    for (int i = 0; i < 130; i++) many.materials[size_t(i)].image = "t" + std::to_string(i) + ".tga";
    many.objects = {fixture::triangle("box", 129, true)};
    seed("mesh", "manyimages.plm", writemesh(many));

    seed("anim", "fixture.plm", writeanim(fixture::anim()));
    wanim bare;
    seed("anim", "bare.plm", writeanim(bare));

    for (int depth : {24, 32}) {
        const int bpp = depth / 8;
        const std::string d = std::to_string(depth);
        seed("tga", "square" + d + ".tga", writetga(8, 8, depth, fixture::pixels(8, 8, bpp)));
        seed("tga", "wide" + d + ".tga", writetga(16, 2, depth, fixture::pixels(16, 2, bpp)));
        seed("image", "square" + d + ".tga", writetga(8, 8, depth, fixture::pixels(8, 8, bpp)));
        seed("image", "tall" + d + ".tga", writetga(2, 32, depth, fixture::pixels(2, 32, bpp)));
    }
    seed("tga", "grey.tga", writetga(4, 4, 8, fixture::pixels(4, 4, 1), 3));
    seed("tga", "short.tga", writetga(8, 8, 24, fixture::pixels(8, 3, 3)));
    seed("image", "id.tga", writetga(4, 4, 24, fixture::pixels(4, 4, 3), 2, 0, 3));
    seed("image", "rle.tga", writetga(4, 4, 24, fixture::pixels(4, 4, 3), 10));
    seed("image", "mapped.tga", writetga(4, 4, 24, fixture::pixels(4, 4, 3), 1, 1));

    seed("sound", "stereo.mp3", fixture::track(0.3));
    seed("sound", "mono22k.mp3", fixture::track(0.3, 1, 22050, 32));
    seed("sound", "48k.mp3", fixture::track(0.2, 2, 48000, 128, false));

    // The sample production, as made by mirewort-make.
    if (argc == 3) {
        namespace fs = std::filesystem;
        const fs::path prod = argv[2];
        const std::pair<const char*, const char*> files[] = {
            {"data/1.plm", "mesh"}, {"data/1a.plm", "anim"}, {"data/track.mp3", "sound"}};
        for (const auto& [file, target] : files)
            if (fs::exists(prod / file)) seed(target, "production-" + fs::path(file).filename().string(), slurp(prod / file));
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(prod / "gfx", ec)) {
            std::vector<uint8_t> bytes = slurp(e.path());
            seed("image", "production-" + e.path().filename().string(), bytes);
            seed("tga", "production-" + e.path().filename().string(), bytes);
        }
    }
    std::printf("mirewort-fuzz-seeds: %d seeds in %s\n", written, out.c_str());
    return 0;
}
