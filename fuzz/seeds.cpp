// mirewort-fuzz-seeds OUTDIR [PRODUCTION]: writes the seed corpora, one folder a target, from the shared
// writer and, when given, the sample production's files.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fixtures.h"
#include "scene/showfacts.h"

namespace {

std::string out;
int written = 0;

// The first file that cannot be written ends the program with status 1, so the callers have no
// result to test.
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


// A small glTF document: a triangle with texture coordinates, a child node, a camera and an animation of
// each interpolation, its buffer a data URI; binary: the same as one .glb.
std::vector<uint8_t> gltfseed(bool binary) {
    bytewriter b;
    const float pos[9] = {-5, 0, 5, 5, 0, 5, 0, 0, -5}, uv[6] = {0, 0, 1, 0, 0.5f, 1};
    // The accessors in the JSON below address this buffer by fixed offsets, so order and sizes
    // must agree with them: positions at 0, texture coordinates at 36, indices at 60, times at 68,
    // vectors at 80, quaternions at 116, 164 bytes in all. A changed position must also be carried
    // into its accessor's min and max.
    for (float f : pos) b.f32(f);
    for (float f : uv) b.f32(f);
    // Three 2-byte indices would end at 66; the fourth brings the floats that follow to 68, a
    // multiple of their size as glTF demands.
    for (uint16_t i : {0, 1, 2, 0}) b.u16(i);  // three indices and padding
    for (float f : {0.0f, 1.0f, 2.0f}) b.f32(f);
    // Read in two ways: as three translations for the times 0, 1 and 2, and as the in-tangent,
    // value and out-tangent of the cubic spline's single key.
    for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) b.f32(f);
    // Unit quaternions in the order x, y, z, w: no turn, then 90 and 180 degrees about z.
    for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.7071f, 0.7071f, 0.0f, 0.0f, 1.0f, 0.0f}) b.f32(f);
    std::string bin(b.bytes.begin(), b.bytes.end());
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i < bin.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bin[i])) << 16 | (i + 1 < bin.size() ? uint32_t(uint8_t(bin[i + 1])) << 8 : 0) |
                     (i + 2 < bin.size() ? uint32_t(uint8_t(bin[i + 2])) : 0);
        const size_t have = std::min<size_t>(3, bin.size() - i);
        // A group of n bytes gives n + 1 digits and the rest is padding: the 164 bytes here end in
        // a group of two, written as three digits and one equals sign.
        for (size_t k = 0; k < 4; k++) b64 += k <= have ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    // In a .glb, a first buffer without a uri stands for the binary chunk.
    const std::string buffer = binary ? "{\"byteLength\": " + std::to_string(bin.size()) + "}"
                                      : "{\"byteLength\": " + std::to_string(bin.size()) +
                                            ", \"uri\": \"data:application/octet-stream;base64," + b64 + "\"}";
    std::string json = std::string(R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0, 2]}],
"nodes": [{"name": "bod", "mesh": 0, "children": [1], "scale": [1, 2, 1]}, {"name": "leaf", "mesh": 0, "translation": [1, 0, 0]},
          {"name": "Camera", "camera": 0, "translation": [0, 5, 20]}],
"cameras": [{"type": "perspective", "perspective": {"yfov": 1.0, "znear": 0.1}}],
"materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0.5, 0.2, 1]}}],
"meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
"accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [-5, 0, -5], "max": [5, 0, 5]},
  {"bufferView": 0, "byteOffset": 36, "componentType": 5126, "count": 3, "type": "VEC2"},
  {"bufferView": 0, "byteOffset": 60, "componentType": 5123, "count": 3, "type": "SCALAR"},
  {"bufferView": 0, "byteOffset": 68, "componentType": 5126, "count": 3, "type": "SCALAR", "min": [0], "max": [2]},
  {"bufferView": 0, "byteOffset": 80, "componentType": 5126, "count": 3, "type": "VEC3"},
  {"bufferView": 0, "byteOffset": 116, "componentType": 5126, "count": 3, "type": "VEC4"},
  {"bufferView": 0, "byteOffset": 68, "componentType": 5126, "count": 1, "type": "SCALAR", "min": [0], "max": [0]}],
"bufferViews": [{"buffer": 0, "byteLength": )") + std::to_string(bin.size()) + R"(}],
"animations": [{"samplers": [{"input": 3, "output": 4, "interpolation": "STEP"}, {"input": 3, "output": 5},
  {"input": 6, "output": 4, "interpolation": "CUBICSPLINE"}],
  "channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}}, {"sampler": 1, "target": {"node": 1, "path": "rotation"}},
               {"sampler": 2, "target": {"node": 2, "path": "scale"}}]}],
"buffers": [)" + buffer + "]}";
    if (!binary) return std::vector<uint8_t>(json.begin(), json.end());
    while (json.size() % 4) json += ' ';
    while (bin.size() % 4) bin += '\0';
    bytewriter g;
    g.raw("glTF", 4);
    // The file header's version and total length (12 bytes of header, 8 ahead of each chunk), then
    // the JSON chunk's length and type. The lengths include the padding just added. Each number
    // goes out as two halves, the low one first, for a little-endian 32-bit value.
    for (uint32_t v : {2u, uint32_t(12 + 8 + json.size() + 8 + bin.size()), uint32_t(json.size()), 0x4E4F534Au}) {
        g.u16(uint16_t(v));
        g.u16(uint16_t(v >> 16));
    }
    g.raw(json.data(), json.size());
    for (uint32_t v : {uint32_t(bin.size()), 0x004E4942u}) {
        g.u16(uint16_t(v));
        g.u16(uint16_t(v >> 16));
    }
    g.raw(bin.data(), bin.size());
    return g.bytes;
}

void meshseeds() {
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
    // The names t0.tga to t129.tga must match those harnessdir writes, or the files are not found.
    for (int i = 0; i < 130; i++) many.materials[size_t(i)].image = "t" + std::to_string(i) + ".tga";
    many.objects = {fixture::triangle("box", 129, true)};
    seed("mesh", "manyimages.plm", writemesh(many));
}

void animseeds() {
    // The fixture's track names (box, leaf, abcdefghijk) are also in the object table of the anim
    // target; a name changed in one place must change in the other for the track to find its
    // object.
    seed("anim", "fixture.plm", writeanim(fixture::anim()));
    wanim bare;
    seed("anim", "bare.plm", writeanim(bare));
}

// Images for the TGA reader alone and for the image loader that picks a format.
void imageseeds() {
    for (int depth : {24, 32}) {
        const int bpp = depth / 8;
        const std::string d = std::to_string(depth);
        seed("tga", "square" + d + ".tga", writetga(8, 8, depth, fixture::pixels(8, 8, bpp)));
        seed("tga", "wide" + d + ".tga", writetga(16, 2, depth, fixture::pixels(16, 2, bpp)));
        // Sides are powers of two, which the image target's upload check demands.
        seed("image", "square" + d + ".tga", writetga(8, 8, depth, fixture::pixels(8, 8, bpp)));
        seed("image", "tall" + d + ".tga", writetga(2, 32, depth, fixture::pixels(2, 32, bpp)));
    }
    seed("tga", "grey.tga", writetga(4, 4, 8, fixture::pixels(4, 4, 1), 3));
    // The size given is 8 rows but the pixels are for 3: 72 bytes of 192.
    seed("tga", "short.tga", writetga(8, 8, 24, fixture::pixels(8, 3, 3)));
    seed("image", "id.tga", writetga(4, 4, 24, fixture::pixels(4, 4, 3), 2, 0, 3));
    // 10 and 1 are TGA's types for run-length-coded and colour-mapped images, where 2 is plain
    // true colour.
    seed("image", "rle.tga", writetga(4, 4, 24, fixture::pixels(4, 4, 3), 10));
    seed("image", "mapped.tga", writetga(4, 4, 24, fixture::pixels(4, 4, 3), 1, 1));
}

void soundseeds() {
    seed("sound", "stereo.mp3", fixture::music(0.3));
    // 22050 Hz makes this MPEG-2, with 576 samples a frame against 1152 for the other two seeds.
    seed("sound", "mono22k.mp3", fixture::music(0.3, 1, 22050, 32));
    seed("sound", "48k.mp3", fixture::music(0.2, 2, 48000, 128, false));
}

void gltfseeds() {
    seed("gltf", "scene.gltf", gltfseed(false));
    seed("gltf", "scene.glb", gltfseed(true));
    // The same with what the reader must bound: a sparse accessor and its offsets, extras nested
    // near the cap, a wrong type where the library would pass it.
    std::string j(reinterpret_cast<const char*>(gltfseed(false).data()), gltfseed(false).size());
    // Position 1 is just inside the opening brace, and the trailing comma joins the new member to
    // the one that was first.
    j.insert(1, "\"extras\": " + std::string(120, '[') + std::string(120, ']') + ", ");
    // The comma at the end matters: the vector accessor at offset 80 has a brace there, so only
    // the positions match.
    const std::string first = "\"count\": 3, \"type\": \"VEC3\",";
    // The one replaced vertex is named by the index at offset 60, which is 0, and its new value is
    // read from offset 0, vertex 0's own: the accessor is sparse but the positions stay the same.
    j.insert(j.find(first) + first.size(),
             " \"sparse\": {\"count\": 1, \"indices\": {\"bufferView\": 0, \"byteOffset\": 60, \"componentType\": 5123},"
             " \"values\": {\"bufferView\": 0, \"byteOffset\": 0}},");
    seed("gltf", "bounds.gltf", std::vector<uint8_t>(j.begin(), j.end()));
    j.replace(j.find("\"primitives\": ["), 15, "\"primitives\": {\"p\": ");
    seed("gltf", "types.gltf", std::vector<uint8_t>(j.begin(), j.end()));
}

// The sample production, as made by mirewort-make.
void productionseeds(const std::filesystem::path& prod) {
    namespace fs = std::filesystem;
    const std::pair<const char*, const char*> files[] = {
        {meshfileshown, "mesh"}, {animfileshown, "anim"}, {musicfileshown, "sound"}};
    // Files the production lacks are passed over. The prefix keeps these seeds from overwriting
    // built ones of the same name.
    for (const auto& [file, target] : files)
        if (fs::exists(prod / file)) seed(target, "production-" + fs::path(file).filename().string(), slurp(prod / file));
    // With an error code, a missing gfx folder gives an empty loop where the other form would
    // throw.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(prod / "gfx", ec)) {
        std::vector<uint8_t> bytes = slurp(e.path());
        seed("image", "production-" + e.path().filename().string(), bytes);
        seed("tga", "production-" + e.path().filename().string(), bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: mirewort-fuzz-seeds OUTDIR [PRODUCTION]\n");
        // Wrong usage gives 2, apart from the 1 of a failed write.
        return 2;
    }
    out = argv[1];
    meshseeds();
    animseeds();
    imageseeds();
    soundseeds();
    gltfseeds();
    if (argc == 3) productionseeds(argv[2]);
    std::printf("mirewort-fuzz-seeds: %d seeds in %s\n", written, out.c_str());
    return 0;
}
