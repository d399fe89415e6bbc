#include "tools/gltf/exportglb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include "anim/anim.h"
#include "render/profile.h"
#include "render/render.h"
#include "io/loadctx.h"
#include "scene/showfacts.h"
#include "tools/gltf/parallel.h"

namespace {

// The show's z up back to glTF's y up: (x, y, z) becomes (x, z, -y).
void togltf(const float in[3], float out[3]) {
    const float x = in[0], y = in[1], z = in[2];
    out[0] = x;
    out[1] = z;
    out[2] = -y;
}

// Appends data to buffer 0 of the model, which must exist already, and hands back indices and
// offsets instead of pointers, since the buffer may move as it grows.
struct binbuilder {
    tinygltf::Model& m;
    size_t add(const void* p, size_t n) {
        // Padded to a multiple of 4 before each block, because glTF wants float and 32-bit index
        // data aligned to its component size. After 10 bytes the next block starts at 12.
        std::vector<unsigned char>& d = m.buffers[0].data;
        while (d.size() % 4) d.push_back(0);
        const size_t at = d.size();
        d.insert(d.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
        return at;
    }
    // target tells vertex data from index data; callers pass 0 for images and animation data,
    // which are neither.
    int view(const void* p, size_t n, int target) {
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = add(p, n);
        v.byteLength = n;
        v.target = target;
        m.bufferViews.push_back(v);
        return int(m.bufferViews.size() - 1);
    }
    // A float accessor of comps components; min and max kept where glTF asks for them.
    int floats(const std::vector<float>& f, int comps, int type, bool bounds, int target) {
        tinygltf::Accessor a;
        a.bufferView = view(f.data(), f.size() * 4, target);
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = f.size() / size_t(comps);
        a.type = type;
        // glTF requires the bounds for positions and for animation times. The starting values lie
        // far outside the float range, so the first element replaces both; with no elements the
        // bounds stay unset.
        if (bounds && a.count > 0) {
            a.minValues.assign(size_t(comps), 1e300);
            a.maxValues.assign(size_t(comps), -1e300);
            for (size_t i = 0; i < f.size(); i++) {
                a.minValues[i % size_t(comps)] = std::min(a.minValues[i % size_t(comps)], double(f[i]));
                a.maxValues[i % size_t(comps)] = std::max(a.maxValues[i % size_t(comps)], double(f[i]));
            }
        }
        m.accessors.push_back(a);
        return int(m.accessors.size() - 1);
    }
    int indices(const std::vector<uint32_t>& idx) {
        tinygltf::Accessor a;
        a.bufferView = view(idx.data(), idx.size() * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        a.count = idx.size();
        a.type = TINYGLTF_TYPE_SCALAR;
        m.accessors.push_back(a);
        return int(m.accessors.size() - 1);
    }
};

// A node's placement as glTF stores it, with r as x, y, z, w. sheared marks a key whose axes were
// not perpendicular, which these three parts cannot express.
struct pose {
    double t[3], r[4], s[3];
    bool sheared = false;
};

// A rotation matrix (columns) as a quaternion x, y, z, w.
void quaternion(const double c[3][3], double q[4]) {
    // c[j] is column j; element (row i, column j) = c[j][i].
    const double m00 = c[0][0], m11 = c[1][1], m22 = c[2][2];
    // The columns must form a proper rotation, of unit length and not mirrored. The branches
    // divide by a component known to be large, as the trace alone fails near a half turn: for a
    // half turn about z the diagonal is -1, -1, 1 and the trace -1, so the last branch runs with s
    // = 4 and gives (0, 0, 1, 0).
    const double tr = m00 + m11 + m22;
    if (tr > 0) {
        const double s = std::sqrt(tr + 1) * 2;
        q[3] = s / 4;
        q[0] = (c[1][2] - c[2][1]) / s;
        q[1] = (c[2][0] - c[0][2]) / s;
        q[2] = (c[0][1] - c[1][0]) / s;
    } else if (m00 > m11 && m00 > m22) {
        const double s = std::sqrt(1 + m00 - m11 - m22) * 2;
        q[3] = (c[1][2] - c[2][1]) / s;
        q[0] = s / 4;
        q[1] = (c[1][0] + c[0][1]) / s;
        q[2] = (c[2][0] + c[0][2]) / s;
    } else if (m11 > m22) {
        const double s = std::sqrt(1 + m11 - m00 - m22) * 2;
        q[3] = (c[2][0] - c[0][2]) / s;
        q[0] = (c[1][0] + c[0][1]) / s;
        q[1] = s / 4;
        q[2] = (c[2][1] + c[1][2]) / s;
    } else {
        const double s = std::sqrt(1 + m22 - m00 - m11) * 2;
        q[3] = (c[0][1] - c[1][0]) / s;
        q[0] = (c[2][0] + c[0][2]) / s;
        q[1] = (c[2][1] + c[1][2]) / s;
        q[2] = s / 4;
    }
    // Takes out what rounding, or axes not quite perpendicular, leave in the length.
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int k = 0; k < 4; k++) q[k] /= l;
}

// A show key (row-major, row vectors, z up) as glTF's translation, rotation and scale.
pose decompose(const matrix& k) {
    pose p;
    // Column j of glTF's matrix is the image of glTF's axis j: glTF x is the show's x, y the show's z,
    // z the show's -y; each image converted back.
    float axes[3][3];
    const int row[3] = {0, 2, 1};
    const float sign[3] = {1, 1, -1};
    // Picks the row of the show key that holds the image of glTF's axis j, flips it for z, and
    // converts it to y up.
    for (int j = 0; j < 3; j++) {
        float r[3] = {sign[j] * k.m[4 * row[j]], sign[j] * k.m[4 * row[j] + 1], sign[j] * k.m[4 * row[j] + 2]};
        togltf(r, axes[j]);
    }
    float t[3] = {k.m[12], k.m[13], k.m[14]}, tg[3];
    togltf(t, tg);
    double c[3][3];
    for (int j = 0; j < 3; j++) {
        p.t[j] = tg[j];
        // The length of an axis is its scale. An axis of zero length keeps scale 0 and borrows the
        // matching unit axis, so that nothing is divided by zero.
        const double l = std::sqrt(double(axes[j][0]) * axes[j][0] + double(axes[j][1]) * axes[j][1] + double(axes[j][2]) * axes[j][2]);
        p.s[j] = l;
        for (int i = 0; i < 3; i++) c[j][i] = l > 0 ? axes[j][i] / l : (i == j ? 1 : 0);
    }
    // A mirror: one scale negative, the rest a rotation.
    const double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) - c[1][0] * (c[0][1] * c[2][2] - c[0][2] * c[2][1]) +
                       c[2][0] * (c[0][1] * c[1][2] - c[0][2] * c[1][1]);
    // A quaternion cannot hold a mirror, so it is always put on x, whichever axis it came from,
    // and the rotation makes up the difference. A mirror along glTF's y becomes scale (-1, 1, 1)
    // with a half turn about z: diag(-1, -1, 1) * diag(-1, 1, 1) = diag(1, -1, 1).
    if (det < 0) {
        p.s[0] = -p.s[0];
        for (int i = 0; i < 3; i++) c[0][i] = -c[0][i];
    }
    // Any two unit axes with a dot product beyond 1e-4, about 0.006 degrees off square, count as
    // shear. The pose is still filled in; exportmodel reports the loss.
    for (int a = 0; a < 3; a++)
        for (int b = a + 1; b < 3; b++) {
            const double d = c[a][0] * c[b][0] + c[a][1] * c[b][1] + c[a][2] * c[b][2];
            if (std::fabs(d) > 1e-4) p.sheared = true;
        }
    quaternion(c, p.r);
    return p;
}

// The camera's pose from eye and target as the show's evalcam turns it: yaw about z, pitch about x, no
// roll. glTF's camera looks along its -z with +y up.
pose campose(vec3 eye, vec3 target) {
    const vec3 d = vsub(target, eye);
    const float len = vlength(d);
    // With eye and target at the same point there is no direction: pitch is set to 0, and atan2 of
    // two zeros gives a yaw of 0.
    const float pitch = len > 0 ? -std::asin(d.z / len) : 0.0f;
    // Yaw is measured from +y, so x comes first: a target straight along +y gives 0, one along +x
    // a quarter turn.
    const float yaw = std::atan2(d.x, d.y);
    matrix rz, rx;
    rotz(rz, yaw);
    rotx(rx, pitch);
    const matrix r = matmul(rz, rx);
    // Column j of r is the camera's axis j in the world: right, ahead, up.
    float right[3] = {r.m[0], r.m[4], r.m[8]}, ahead[3] = {r.m[1], r.m[5], r.m[9]}, up[3] = {r.m[2], r.m[6], r.m[10]};
    // Right, up and back form a right-handed set, which quaternion needs; using ahead as the third
    // axis would make it a mirror.
    float back[3] = {-ahead[0], -ahead[1], -ahead[2]};
    float axes[3][3];
    togltf(right, axes[0]);
    togltf(up, axes[1]);
    togltf(back, axes[2]);
    pose p;
    double c[3][3];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) c[j][i] = axes[j][i];
    quaternion(c, p.r);
    float e[3] = {eye.x, eye.y, eye.z}, eg[3];
    togltf(e, eg);
    for (int j = 0; j < 3; j++) {
        p.t[j] = eg[j];
        p.s[j] = 1;
    }
    return p;
}

void setpose(tinygltf::Node& n, const pose& p) {
    n.translation.assign(p.t, p.t + 3);
    n.rotation.assign(p.r, p.r + 4);
    // A scale of exactly 1 is glTF's default and is left out.
    if (p.s[0] != 1 || p.s[1] != 1 || p.s[2] != 1) n.scale.assign(p.s, p.s + 3);
}

// STEP channels of a node from its poses at the frames where they change.
void channels(binbuilder& b, tinygltf::Animation& an, int node, const std::vector<float>& times, const std::vector<pose>& poses,
              bool scale) {
    // The times are stored once and shared by the samplers of all paths. times and poses must be
    // of equal length, one pose per time.
    const int input = b.floats(times, 1, TINYGLTF_TYPE_SCALAR, true, 0);
    // Without scale only translation and rotation are written, and the node's own scale stands
    // throughout.
    for (int path = 0; path < (scale ? 3 : 2); path++) {
        std::vector<float> v;
        for (const pose& p : poses) {
            const double* src = path == 0 ? p.t : path == 1 ? p.r : p.s;
            for (int k = 0; k < (path == 1 ? 4 : 3); k++) v.push_back(float(src[k]));
        }
        tinygltf::AnimationSampler s;
        s.input = input;
        s.output = b.floats(v, path == 1 ? 4 : 3, path == 1 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3, false, 0);
        s.interpolation = "STEP";
        an.samplers.push_back(s);
        tinygltf::AnimationChannel c;
        c.sampler = int(an.samplers.size() - 1);
        c.target_node = node;
        c.target_path = path == 0 ? "translation" : path == 1 ? "rotation" : "scale";
        an.channels.push_back(c);
    }
}

// A name from the file as a line shows it.
std::string quotedname(const std::string& n) {
    const std::string s = shownname(n);
    return s.empty() || s[0] != '"' ? "'" + s + "'" : s;
}

// An object's vertices and poses, worked out on a thread of its own.
struct primwork {
    const material* mat = nullptr;
    bool uv = false;
    std::vector<float> pos, nrm, tex;
    std::vector<uint32_t> idx;
};

struct objwork {
    std::vector<primwork> prims;
    std::vector<float> t;
    std::vector<pose> poses;
    bool sheared = false, scaled = false;
};

// Faces grouped by material: a primitive each, its corners made vertices of their own where a vertex
// carries different texture coordinates in different faces. authored: texture coordinates wherever the
// object has them (drawn as authored), else where the show maps the material.
void primitives(geomobj& o, bool authored, objwork& w) {
    for (int32_t f = 0; f < o.facecount; f++) {
        const material* mat = o.facelist[f].material;
        if (std::find_if(w.prims.begin(), w.prims.end(), [&](const primwork& p) { return p.mat == mat; }) == w.prims.end()) {
            w.prims.emplace_back();
            w.prims.back().mat = mat;
        }
    }
    for (primwork& pw : w.prims) {
        const material* mat = pw.mat;
        const bool uv = pw.uv = (authored || mat->mapped) && o.tvertcount > 0;
        std::unordered_map<uint64_t, uint32_t> vertof;
        vertof.reserve(size_t(o.vertcount) + 16);
        pw.pos.reserve(size_t(o.vertcount) * 3);
        pw.nrm.reserve(size_t(o.vertcount) * 3);
        pw.idx.reserve(size_t(o.facecount) * 3);
        for (int32_t f = 0; f < o.facecount; f++) {
            const face& fc = o.facelist[f];
            if (fc.material != mat) continue;
            // The file's corner order, which glTF's is: the reader reversed it.
            for (int k = 2; k >= 0; k--) {
                const uint64_t tv = uv && fc.tverts[k] ? uint64_t(fc.tverts[k] - o.tvertlist) : 0;
                const uint64_t key = uint64_t(uint32_t(fc.vertidx[k])) << 32 | tv;
                auto it = vertof.find(key);
                if (it == vertof.end()) {
                    it = vertof.emplace(key, uint32_t(pw.pos.size() / 3)).first;
                    const vert& v = *fc.verts[k];
                    float p[3], n[3];
                    togltf(&v.pos.x, p);
                    togltf(&v.normal.x, n);
                    const double l = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
                    pw.pos.insert(pw.pos.end(), p, p + 3);
                    if (l > 0)
                        for (float& c : n) c = float(c / l);
                    else
                        n[0] = 0, n[1] = 1, n[2] = 0;
                    pw.nrm.insert(pw.nrm.end(), n, n + 3);
                    if (uv) {
                        const tvert& t = *fc.tverts[k];
                        pw.tex.push_back(t.u);
                        pw.tex.push_back(t.v);
                    }
                }
                pw.idx.push_back(it->second);
            }
        }
    }
}

// The poses the show selects, at the frames where the selection changes.
void poses(geomobj& o, int32_t first, int32_t last, objwork& w) {
    if (!o.animkeylist || o.keycount <= 0) return;
    int32_t at = -1;
    for (int32_t f = first; f < last; f++) {
        const int32_t k = selectkey(o.animkeylist, o.keycount, f, o.keyat);
        if (k == at) continue;
        at = k;
        w.t.push_back(float(f / double(animrate)));
        w.poses.push_back(decompose(o.animkeylist[k].transform));
        w.sheared = w.sheared || w.poses.back().sheared;
        for (double sc2 : w.poses.back().s) w.scaled = w.scaled || std::fabs(sc2 - 1) > 1e-6;
    }
}

// A texture slot's pixels (the file's rows last first, blue-green-red) as a picture, top row first: an
// imported image's first row is its top.
picture slotpicture(const texslot& t) {
    picture p;
    p.width = t.width;
    p.height = t.height;
    const size_t bpp = t.depth == 32 ? 4 : 3;
    p.rgba.resize(size_t(t.width) * size_t(t.height) * 4);
    for (int32_t y = 0; y < t.height; y++)
        for (int32_t x = 0; x < t.width; x++) {
            const uint8_t* q = t.pixels + (size_t(t.height - 1 - y) * size_t(t.width) + size_t(x)) * bpp;
            uint8_t* o = &p.rgba[(size_t(y) * size_t(t.width) + size_t(x)) * 4];
            o[0] = q[2], o[1] = q[1], o[2] = q[0], o[3] = bpp == 4 ? q[3] : 255;
        }
    return p;
}

// What the phases of an export share.
struct exporter {
    scene& s;
    const std::map<std::string, picture>& fixed;
    tinygltf::Model& m;
    std::vector<std::string>& notes;
    binbuilder b{m};
    tinygltf::Scene sc;
    tinygltf::Animation an;
    int32_t first = 0, last = 0;
    bool authored = false;                          // the production carries a drawing profile
    std::map<uint32_t, int> texof;                  // a fixed image's texture name -> glTF texture
    std::map<const texslot*, int> slotof;           // a material image -> glTF texture
    std::map<std::pair<const material*, const objtexture*>, int> matof;
    std::map<std::pair<const material*, bool>, int> authoredof;
    std::map<const material*, std::string> placeof; // a material's place in the table: "3", "3.1"

    void start() {
        m = tinygltf::Model();
        m.asset.version = "2.0";
        m.asset.generator = "mirewort-gltf";
        m.buffers.resize(1);
        // The buffer sized first, to its most: a corner a vertex and every frame a key.
        size_t most = 1 << 20;
        for (int32_t gi = 0; s.geomobjlist && gi < s.geomobjcount; gi++)
            most += size_t(s.geomobjlist[gi].facecount) * (3 * 32 + 12 + 16) + size_t(std::max(0, s.lastframe - s.firstframe)) * 48;
        for (const auto& f : fixed) most += f.second.rgba.size() + 4096;
        m.buffers[0].data.reserve(most);
        first = s.firstframe;
        last = std::max(s.lastframe, s.firstframe + 1);
        authored = s.look.present;
        for (int32_t i = 0; s.materiallist && i < s.materialcount; i++) {
            placeof[&s.materiallist[i]] = std::to_string(i);
            for (int32_t k = 0; k < s.materiallist[i].subcount; k++)
                placeof[&s.materiallist[i].sublist[k]] = std::to_string(i) + "." + std::to_string(k);
        }
    }

    // A picture embedded as a PNG, and a texture of it.
    int addtexture(const picture& p, const std::string& name) {
        const std::vector<uint8_t> png = picturepng(p);
        tinygltf::Image im;
        im.name = name;
        im.mimeType = "image/png";
        im.bufferView = b.view(png.data(), png.size(), 0);
        m.images.push_back(im);
        if (m.samplers.empty()) {
            tinygltf::Sampler sm;
            sm.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
            sm.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
            m.samplers.push_back(sm);
        }
        tinygltf::Texture t;
        t.source = int(m.images.size() - 1);
        t.sampler = 0;
        m.textures.push_back(t);
        return int(m.textures.size() - 1);
    }

    // One embedded image and texture per fixed image used.
    int fixedimage(uint32_t texname) {
        auto it = texof.find(texname);
        if (it != texof.end()) return it->second;
        std::string file;
        for (const fixedtexture& f : fixedtextures)
            if (f.texname == texname) file = f.path + 4;
        auto pic = fixed.find(file);
        if (pic == fixed.end()) {
            notes.push_back("gfx/" + file + " did not load: the objects it textures are exported without it");
            return texof[texname] = -1;
        }
        return texof[texname] = addtexture(pic->second, file.substr(0, file.size() - 4));
    }

    // One glTF material per show material and row, as the show draws it by name.
    int rowmaterial(const material* mat, const objtexture* row, bool textured) {
        auto key = std::make_pair(mat, textured ? row : nullptr);
        auto it = matof.find(key);
        if (it != matof.end()) return it->second;
        tinygltf::Material g;
        g.name = textured && row ? std::string(row->name) : "material";
        g.pbrMetallicRoughness.baseColorFactor = {mat->red / 255.0, mat->green / 255.0, mat->blue / 255.0, 1.0};
        g.pbrMetallicRoughness.metallicFactor = 0;
        g.pbrMetallicRoughness.roughnessFactor = 1;
        if (textured && row) {
            const int t = fixedimage(row->texname);
            if (t >= 0) g.pbrMetallicRoughness.baseColorTexture.index = t;
            if (row->blend) g.alphaMode = "BLEND";
        }
        m.materials.push_back(g);
        return matof[key] = int(m.materials.size() - 1);
    }

    // Drawn as authored: the material's own image, its profile colour and sides.
    int ownmaterial(const material* mat, bool textured) {
        auto key = std::make_pair(mat, textured);
        auto it = authoredof.find(key);
        if (it != authoredof.end()) return it->second;
        const std::string place = placeof.count(mat) ? placeof[mat] : "0";
        const profilematerial pm = profileof(s.look, place);
        tinygltf::Material g;
        g.name = "material " + place;
        g.pbrMetallicRoughness.baseColorFactor = {mat->red / 255.0, mat->green / 255.0, mat->blue / 255.0, 1.0};
        if (pm.colored) g.pbrMetallicRoughness.baseColorFactor.assign(pm.color, pm.color + 4);
        g.pbrMetallicRoughness.metallicFactor = 0;
        g.pbrMetallicRoughness.roughnessFactor = 1;
        g.doubleSided = pm.doublesided;
        bool alpha = g.pbrMetallicRoughness.baseColorFactor[3] < 1;
        const texslot* t = mat->texture;
        if (textured && t && t->pixels && t->width > 0 && t->height > 0) {
            auto found = slotof.find(t);
            const int tex = found != slotof.end() ? found->second : slotof[t] = addtexture(slotpicture(*t), "material " + place);
            g.pbrMetallicRoughness.baseColorTexture.index = tex;
            alpha = alpha || t->depth == 32;
        }
        if (alpha) g.alphaMode = "BLEND";
        m.materials.push_back(g);
        return authoredof[key] = int(m.materials.size() - 1);
    }

    void addobject(geomobj& o, objwork& w) {
        tinygltf::Node node;
        node.name = o.name ? o.name : "";
        const objtexture* row = findobjtexture(o.name);
        tinygltf::Mesh mesh;
        mesh.name = node.name;
        for (primwork& pw : w.prims) {
            tinygltf::Primitive p;
            p.mode = TINYGLTF_MODE_TRIANGLES;
            p.attributes["POSITION"] = b.floats(pw.pos, 3, TINYGLTF_TYPE_VEC3, true, TINYGLTF_TARGET_ARRAY_BUFFER);
            p.attributes["NORMAL"] = b.floats(pw.nrm, 3, TINYGLTF_TYPE_VEC3, false, TINYGLTF_TARGET_ARRAY_BUFFER);
            if (pw.uv) p.attributes["TEXCOORD_0"] = b.floats(pw.tex, 2, TINYGLTF_TYPE_VEC2, false, TINYGLTF_TARGET_ARRAY_BUFFER);
            p.indices = b.indices(pw.idx);
            p.material = authored ? ownmaterial(pw.mat, pw.uv) : rowmaterial(pw.mat, row, pw.uv);
            mesh.primitives.push_back(p);
            pw = primwork();
        }
        if (!mesh.primitives.empty()) {
            m.meshes.push_back(mesh);
            node.mesh = int(m.meshes.size() - 1);
        } else {
            notes.push_back("object " + quotedname(node.name) + " has no faces: exported as an empty node");
        }
        const int ni = int(m.nodes.size());
        if (!w.poses.empty()) {
            if (w.sheared) notes.push_back("object " + quotedname(node.name) + " has keys that shear: exported as rotation and scale, the shear lost");
            setpose(node, w.poses[0]);
            if (w.poses.size() > 1) channels(b, an, ni, w.t, w.poses, w.scaled);
            w = objwork();
        }
        m.nodes.push_back(node);
        sc.nodes.push_back(ni);
    }

    // Each object's vertices and poses are worked out on threads, a batch at a time, then added to
    // the model in order.
    void objects() {
        const int32_t count = s.geomobjlist ? s.geomobjcount : 0;
        const int32_t batch = 16;
        std::vector<objwork> done;
        for (int32_t gi = 0; gi < count; gi++) {
            if (gi % batch == 0) {
                done.clear();
                done.resize(size_t(std::min(batch, count - gi)));
                parallelfor(done.size(), 0, [&](size_t k) {
                    geomobj& o = s.geomobjlist[gi + int32_t(k)];
                    primitives(o, authored, done[k]);
                    poses(o, first, last, done[k]);
                });
            }
            addobject(s.geomobjlist[gi], done[size_t(gi % batch)]);
        }
    }

    // The camera: the first cam, posed as the show poses it, through the show's projection or, drawn
    // as authored, its own lens.
    void camera() {
        tinygltf::Camera camera;
        camera.type = "perspective";
        camera.name = "camera";
        camera.perspective.yfov = authored ? profilefov(s, first) : M_PI / 3;  // the show's: 60 degrees, 4:3, 2 to 5500
        camera.perspective.aspectRatio = 4.0 / 3.0;
        camera.perspective.znear = authored ? s.look.nearplane : 2;
        camera.perspective.zfar = authored ? s.look.farplane : 5500;
        m.cameras.push_back(camera);
        tinygltf::Node cn;
        cn.name = "camera";
        cn.camera = 0;
        if (s.camlist && s.camcount > 0 && s.camlist[0].poscount > 0 && s.camlist[0].targetcount > 0) {
            cam& c = s.camlist[0];
            std::vector<float> t;
            std::vector<pose> poses;
            int32_t atp = -1, att = -1;
            for (int32_t f = first; f < last; f++) {
                const int32_t p = selectkey(c.poslist, c.poscount, f, c.posat), q = selectkey(c.targetlist, c.targetcount, f, c.targetat);
                if (p == atp && q == att) continue;
                atp = p;
                att = q;
                t.push_back(float(f / double(animrate)));
                poses.push_back(campose(c.poslist[p].point, c.targetlist[q].point));
            }
            setpose(cn, poses[0]);
            cn.scale.clear();
            if (poses.size() > 1) channels(b, an, int(m.nodes.size()), t, poses, false);
            if (authored && c.fovcount > 1)
                notes.push_back("the camera's field of view changes in the animation; glTF holds one: the first frame's");
        } else {
            notes.push_back("the production has no camera keys: the camera is exported at the origin");
        }
        sc.nodes.push_back(int(m.nodes.size()));
        m.nodes.push_back(cn);
    }

    // The profile's light, as KHR_lights_punctual: a sun turned so that its -z runs along the light.
    void light() {
        const profilelight& pl = s.look.light;
        if (!authored || pl.kind == light_none) return;
        tinygltf::Light l;
        l.type = pl.kind == light_sun ? "directional" : "point";
        l.color.assign(pl.color, pl.color + 3);
        l.intensity = pl.strength * 683;  // the profile's watts as glTF's lux and candela, as Blender writes them
        m.lights.push_back(l);
        tinygltf::Node n;
        n.name = "light";
        float at[3] = {pl.at.x, pl.at.y, pl.at.z}, g[3];
        togltf(at, g);
        if (pl.kind == light_point) {
            n.translation.assign(g, g + 3);
        } else {
            // The shortest turn from -z onto the light's direction.
            const double len = std::sqrt(double(g[0]) * g[0] + double(g[1]) * g[1] + double(g[2]) * g[2]);
            const double d[3] = {g[0] / len, g[1] / len, g[2] / len};
            double q[4] = {d[1], -d[0], 0, 1 - d[2]};  // (-z x d, 1 + (-z . d))
            if (q[3] < 1e-9) q[0] = 1, q[1] = q[2] = q[3] = 0;  // straight up: half a turn about x
            const double ql = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            if (len > 0) n.rotation = {q[0] / ql, q[1] / ql, q[2] / ql, q[3] / ql};
        }
        tinygltf::Value::Object ref;
        ref["light"] = tinygltf::Value(0);
        n.extensions["KHR_lights_punctual"] = tinygltf::Value(ref);
        sc.nodes.push_back(int(m.nodes.size()));
        m.nodes.push_back(n);
    }

    void finish() {
        if (!an.channels.empty()) m.animations.push_back(an);
        tinygltf::Value::Object range;
        range["firstframe"] = tinygltf::Value(int(s.firstframe));
        range["lastframe"] = tinygltf::Value(int(s.lastframe));
        tinygltf::Value::Object extras;
        extras["mirewort"] = tinygltf::Value(range);
        sc.extras = tinygltf::Value(extras);
        sc.name = "show";
        m.scenes.push_back(sc);
        m.defaultScene = 0;
    }
};

}  // namespace

void exportmodel(scene& s, const std::map<std::string, picture>& fixed, tinygltf::Model& m, std::vector<std::string>& notes) {
    exporter e{s, fixed, m, notes};
    e.start();
    e.an.name = "show";
    e.objects();
    e.camera();
    e.light();
    e.finish();
}

namespace {

// A stream that appends to bytes, so that the .glb is not copied again on its way out.
struct appendbuf : std::streambuf {
    // Held by reference, so the vector must outlive the stream.
    std::vector<uint8_t>& bytes;
    explicit appendbuf(std::vector<uint8_t>& b) : bytes(b) {}
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        bytes.insert(bytes.end(), s, s + n);
        return n;
    }
    // The buffer sets up no put area, so single characters arrive here one by one, while blocks go
    // through xsputn.
    int overflow(int c) override {
        if (c != traits_type::eof()) bytes.push_back(uint8_t(c));
        return c;
    }
};

}  // namespace

std::vector<uint8_t> glbbytes(const tinygltf::Model& m) {
    std::vector<uint8_t> bytes;
    // Room for the binary data plus a megabyte for the JSON and headers, to avoid regrowing while
    // writing.
    bytes.reserve((m.buffers.empty() ? 0 : m.buffers[0].data.size()) + (1 << 20));
    appendbuf buf(bytes);
    std::ostream out(&buf);
    tinygltf::TinyGLTF w;
    // The two flags ask for compact JSON and for the binary .glb container.
    w.WriteGltfSceneToStream(&m, out, false, true);
    return bytes;
}
