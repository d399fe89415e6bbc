/*
 * Turns meshes, animations and images held in memory into the bytes of their files, and puts such
 * bytes on disk. writemesh and writeanim first add up a size to reserve, then append the fields in
 * file order through a bytewriter, whose buffer they hand back. Small builders supply a ready-made
 * triangle, camera and keys for those structures. writefile makes the parent folders, then opens,
 * writes and commits an outfile.
 */
#include "tools/writer/writer.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "io/outfile.h"

// Shifts put the lowest byte first on any host: 1.0f, bits 0x3F800000, goes out as 00 00 80 3F.
void bytewriter::f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const uint8_t b[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    bytes.insert(bytes.end(), b, b + 4);
}

void bytewriter::str(const std::string& s) {
    raw(s.data(), s.size());
    u8(0);
}

void bytewriter::raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
}

// Depth first: each sub-material follows its parent's count as a full record of its own. A
// subcount of zero or more is written in place of the real count, but all of subs still follows.
static void writematerial(bytewriter& w, const wmaterial& m) {
    w.u8(m.red);
    w.u8(m.green);
    w.u8(m.blue);
    w.str(m.image);
    w.s16(m.subcount >= 0 ? m.subcount : int16_t(m.subs.size()));
    for (const wmaterial& s : m.subs) writematerial(w, s);
}

// Floats as the file stores them: little-endian IEEE, which a little-endian host holds them as already.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static_assert(sizeof(vec3) == 12 && sizeof(std::array<float, 2>) == 8, "plain float records");
static void floats(bytewriter& w, const float* f, size_t n) { w.raw(f, 4 * n); }
#else
static void floats(bytewriter& w, const float* f, size_t n) {
    for (size_t i = 0; i < n; i++) w.f32(f[i]);
}
#endif

// Has to follow writematerial's layout: three colours, the name with its end zero, a 16-bit count.
// It only feeds the reservation, so it never alters the output.
static size_t materialsize(const wmaterial& m) {
    size_t n = 3 + m.image.size() + 1 + 2;
    for (const wmaterial& s : m.subs) n += materialsize(s);
    return n;
}

std::vector<uint8_t> writemesh(const wmesh& m) {
    bytewriter w;
    // Sized first: the large files (the glTF import's, the benchmarks') are written in one allocation.
    size_t size = 20;
    for (const wmaterial& mat : m.materials) size += materialsize(mat);
    for (const wobject& o : m.objects)
        size += 110 + o.name.size() + 12 * o.verts.size() + o.edges.size() + 61 * o.faces.size() + 8 * o.tverts.size() +
                (o.tverts.empty() ? 0 : 6 * o.faces.size());
    w.bytes.reserve(size);
    // The 12 bytes are 11 letters and the literal's closing zero.
    w.raw("_PellumMesh", 12);
    w.s16(0);
    w.s16(int16_t(m.materials.size()));
    for (const wmaterial& mat : m.materials) writematerial(w, mat);
    w.s16(int16_t(m.objects.size()));
    w.s16(m.camcount);
    w.s16(m.lightcount);
    for (const wobject& o : m.objects) {
        w.s16(o.material);
        w.str(o.name);
        for (const vec3& c : o.corners) w.point(c);
        w.s16(int16_t(o.verts.size()));
        if (!o.verts.empty()) floats(w, &o.verts[0].x, 3 * o.verts.size());
        w.s16(int16_t(o.edges.size()));
        for (uint8_t e : o.edges) w.u8(e);
        w.s16(int16_t(o.faces.size()));
        for (const wface& f : o.faces) {
            for (int16_t v : f.v) w.s16(v);
            for (int16_t e : f.e) w.s16(e);
            w.s8(f.sub);
        }
        w.s16(int16_t(o.tverts.size()));
        if (!o.tverts.empty()) floats(w, o.tverts[0].data(), 2 * o.tverts.size());
        // The face's texture indices exist in the file only when the tverts count just written is
        // not zero.
        if (!o.tverts.empty())
            for (const wface& f : o.faces)
                for (int16_t t : f.t) w.s16(t);
        // Normals form a second run over the faces, after the texture data, so this loop cannot be
        // merged with the one above.
        for (const wface& f : o.faces) {
            floats(w, &f.normal.x, 3);
            for (const vec3& n : f.vnormal) floats(w, &n.x, 3);
        }
    }
    // A member is not moved implicitly on return; without std::move the whole buffer would be
    // copied.
    return std::move(w.bytes);
}

static void writecamkeys(bytewriter& w, const std::vector<wcamkey>& keys) {
    w.s16(int16_t(keys.size()));
    for (const wcamkey& k : keys) {
        w.s16(k.frame);
        w.point(k.point);
    }
}

std::vector<uint8_t> writeanim(const wanim& a) {
    bytewriter w;
    size_t size = 26;
    // A key is 14 bytes, a 16-bit frame and three floats, so a camera from stillcam takes 6 + 4 +
    // 28 = 38.
    for (const wcam& c : a.cams) size += 6 + 4 * c.fov.size() + 14 * (c.pos.size() + c.target.size());
    for (const wtrack& t : a.tracks) size += 5 + t.name.size() + 50 * t.keys.size();
    w.bytes.reserve(size);
    w.raw("_PellumAnim", 12);
    w.s16(a.reserved);
    w.s16(a.firstframe);
    w.s16(a.lastframe);
    w.s16(a.spare);
    w.s16(int16_t(a.cams.size()));
    w.s16(a.lightcount);
    for (const wcam& c : a.cams) {
        w.s16(int16_t(c.fov.size()));
        for (float f : c.fov) w.f32(f);
        writecamkeys(w, c.pos);
        writecamkeys(w, c.target);
    }
    for (const wtrack& t : a.tracks) {
        w.s16(t.marker);
        w.str(t.name);
        w.s16(t.keycount >= 0 ? t.keycount : int16_t(t.keys.size()));
        for (const wkey& k : t.keys) {
            w.s16(k.frame);
            floats(w, k.k, 12);
        }
    }
    // No track count is stored; this zero stands where the next track's marker would be.
    if (a.endmarker) w.s16(0);
    return std::move(w.bytes);
}

wobject flattriangle(const std::string& name, int16_t material) {
    wobject o;
    o.name = name;
    o.material = material;
    o.verts = {{-10, 0, -10}, {10, 0, -10}, {0, 0, 10}};
    o.edges = {1, 1, 1};
    o.faces.resize(1);
    o.tverts = {{0, 0}, {1, 0}, {0.5f, 1}};
    return o;
}

// Nine identity values, then the translation: the same row order that matrixkey produces.
wkey movekey(int16_t frame, vec3 t) {
    wkey k = {frame, {1, 0, 0, 0, 1, 0, 0, 0, 1, t.x, t.y, t.z}};
    return k;
}

wcam stillcam(vec3 eye, vec3 target, float fov) {
    wcam c;
    c.fov = {fov};
    c.pos = {{0, eye}};
    c.target = {{0, target}};
    return c;
}

// Drops the fourth column of each row, so m[12] to m[14], the translation, land in k[9] to k[11].
wkey matrixkey(int16_t frame, const matrix& m) {
    wkey k;
    k.frame = frame;
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 3; col++) k.k[3 * row + col] = m.m[4 * row + col];
    return k;
}

std::vector<uint8_t> writetga(int width, int height, int depth, const std::vector<uint8_t>& pixels,
                              uint8_t imagetype, uint8_t colormaptype, uint8_t idlength) {
    bytewriter w;
    w.u8(idlength);
    w.u8(colormaptype);
    w.u8(imagetype);
    // Colour map details (5 bytes) and image origin (4), all zero, within TGA's 18-byte header. No
    // ID or colour map is added after it, so pixels must begin with them if the arguments announce
    // any.
    for (int i = 0; i < 9; i++) w.u8(0);
    w.u16(uint16_t(width));
    w.u16(uint16_t(height));
    w.u8(uint8_t(depth));
    // The low bits give the alpha depth; the clear origin bits mean rows run from the bottom up.
    w.u8(depth == 32 ? 8 : 0);
    w.raw(pixels.data(), pixels.size());
    return std::move(w.bytes);
}

// For "a/b/c.tga" makes "a", then "a/b". Starting at 1 skips a leading slash. Results are ignored,
// since a folder that exists already also makes mkdir fail.
static void makeparents(const std::string& path) {
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

bool writefile(const std::string& path, const std::vector<uint8_t>& bytes) {
    makeparents(path);
    outfile o;
    std::string why;
    if (!openout(o, path, why)) return false;
    writeout(o, bytes.data(), bytes.size());
    return commitout(o, why);
}
