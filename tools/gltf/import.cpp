#include "tools/gltf/import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "render/render.h"
#include "tools/gltf/evaluate.h"
#include "tools/gltf/images.h"
#include "tools/gltf/jsonscan.h"
#include "tools/gltf/parallel.h"

#include <stb/stb_image_resize.h>

namespace {

const int32_t maxcount = 32767;  // every count of the mesh file is signed 16-bit
const size_t maxname = 11;       // the longest object name a track record holds
const int32_t poolbudget = 4194304;
const int32_t poolslots = 128;
// Keys are held in memory until the file is written: past this, an import would rather stop than swap.
const uint64_t maxanimbytes = uint64_t(2) << 30;

std::string quoted(const std::string& s) { return echoed(s); }

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The scene's nodes in drawing order: depth first from the roots, on a list of its own, as deep as the file.
void walk(const gltfscene& g, int root, std::vector<int>& out) {
    std::vector<int> todo = {root};
    while (!todo.empty()) {
        const int node = todo.back();
        todo.pop_back();
        out.push_back(node);
        const std::vector<int>& c = g.model.nodes[size_t(node)].children;
        todo.insert(todo.end(), c.rbegin(), c.rend());
    }
}

// One object before it is fitted to the mesh file's counts, in the show's axes.
struct geometry {
    std::vector<vec3> pos, nrm;
    std::vector<std::array<float, 2>> uv;
    bool hasuv = false;
    std::vector<std::array<uint32_t, 3>> tris;
    std::vector<int8_t> sub;     // per triangle: which of the object's materials
    std::vector<int> materials;  // glTF material indices (-1: the default), in first use
};

vec3 showpoint(const float* p) {
    const double in[3] = {p[0], p[1], p[2]};
    double out[3];
    toshow(in, out);
    return vset(float(out[0]), float(out[1]), float(out[2]));
}

vec3 cross3(vec3 a, vec3 b) { return vset(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
vec3 sub3(vec3 a, vec3 b) { return vset(a.x - b.x, a.y - b.y, a.z - b.z); }
vec3 unit(vec3 a, vec3 fallback) {
    const double l = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
    return l > 0 && std::isfinite(l) ? vset(float(a.x / l), float(a.y / l), float(a.z / l)) : fallback;
}

bool readprimitive(const gltfscene& g, int meshi, size_t k, geometry& geo, std::vector<std::string>& notes,
                   const std::string& objname, std::string& why) {
    const tinygltf::Primitive& p = g.model.meshes[size_t(meshi)].primitives[k];
    const std::string name = "mesh " + std::to_string(meshi) + " primitive " + std::to_string(k);
    if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_TRIANGLE_STRIP && p.mode != TINYGLTF_MODE_TRIANGLE_FAN &&
        p.mode != -1) {
        notes.push_back("object " + quoted(objname) + ": " + name + " draws " +
                        (p.mode == TINYGLTF_MODE_POINTS ? "points" : "lines") + ", which the show cannot draw: left out");
        return true;
    }
    auto at = p.attributes.find("POSITION");
    if (at == p.attributes.end()) {
        why = name + " has no POSITION";
        return false;
    }
    std::vector<float> pos, nrm, uv;
    if (!readfloats(g, at->second, 3, pos, why)) return false;
    const size_t n = pos.size() / 3;
    for (float v : pos)
        if (!std::isfinite(v)) {
            why = name + " holds a position that is not a number";
            return false;
        }
    auto nt = p.attributes.find("NORMAL");
    if (nt != p.attributes.end() && (!readfloats(g, nt->second, 3, nrm, why))) return false;
    auto ut = p.attributes.find("TEXCOORD_0");
    if (ut != p.attributes.end() && !readfloats(g, ut->second, 2, uv, why)) return false;
    if ((!nrm.empty() && nrm.size() != 3 * n) || (ut != p.attributes.end() && uv.size() != 2 * n)) {
        why = name + "'s attributes have different counts";
        return false;
    }
    std::vector<uint32_t> idx;
    if (p.indices >= 0) {
        if (!readindices(g, p.indices, uint32_t(std::min<size_t>(n, 0xffffffffu)), idx, why)) {
            why = name + ": " + why;
            return false;
        }
    } else {
        idx.resize(n);
        for (size_t i = 0; i < n; i++) idx[i] = uint32_t(i);
    }
    // Triangles in glTF's order, which the mesh file keeps: counter-clockwise seen from the front.
    std::vector<std::array<uint32_t, 3>> tris;
    const int mode = p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode;
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        for (size_t i = 0; i + 2 < idx.size(); i += 3) tris.push_back({idx[i], idx[i + 1], idx[i + 2]});
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        for (size_t i = 0; i + 2 < idx.size(); i++)
            tris.push_back(i % 2 ? std::array<uint32_t, 3>{idx[i + 1], idx[i], idx[i + 2]}
                                 : std::array<uint32_t, 3>{idx[i], idx[i + 1], idx[i + 2]});
    } else {
        for (size_t i = 1; i + 1 < idx.size(); i++) tris.push_back({idx[i], idx[i + 1], idx[0]});
    }
    // Strips join their runs with triangles of no area; they draw nothing.
    tris.erase(std::remove_if(tris.begin(), tris.end(),
                              [](const std::array<uint32_t, 3>& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }),
               tris.end());

    const uint32_t base = uint32_t(geo.pos.size());
    geo.pos.reserve(base + n);
    geo.nrm.reserve(base + n);
    geo.tris.reserve(geo.tris.size() + tris.size());
    geo.sub.reserve(geo.sub.size() + tris.size());
    for (size_t i = 0; i < n; i++) geo.pos.push_back(showpoint(&pos[3 * i]));
    if (!nrm.empty()) {
        for (size_t i = 0; i < n; i++) geo.nrm.push_back(unit(showpoint(&nrm[3 * i]), vset(0, 0, 1)));
    } else {
        // Smooth normals from the faces around each vertex, weighted by their areas.
        std::vector<vec3> acc(n, vset(0, 0, 0));
        for (const auto& t : tris) {
            const vec3 a = geo.pos[base + t[0]], b = geo.pos[base + t[1]], c = geo.pos[base + t[2]];
            const vec3 fn = cross3(sub3(b, a), sub3(c, a));
            for (uint32_t v : t) acc[v] = vset(acc[v].x + fn.x, acc[v].y + fn.y, acc[v].z + fn.z);
        }
        for (size_t i = 0; i < n; i++) geo.nrm.push_back(unit(acc[i], vset(0, 0, 1)));
    }
    if (!uv.empty()) {
        if (!geo.hasuv) geo.uv.assign(base, {0.0f, 1.0f});
        geo.hasuv = true;
        for (size_t i = 0; i < n; i++) geo.uv.push_back({uv[2 * i], 1.0f - uv[2 * i + 1]});
    } else if (geo.hasuv) {
        geo.uv.resize(geo.pos.size(), {0.0f, 1.0f});
    }
    auto m = std::find(geo.materials.begin(), geo.materials.end(), p.material);
    if (m == geo.materials.end()) {
        if (geo.materials.size() == 127) {
            why = "object " + quoted(objname) + " uses more than 127 materials";
            return false;
        }
        geo.materials.push_back(p.material);
        m = geo.materials.end() - 1;
    }
    const int8_t s = int8_t(m - geo.materials.begin());
    for (const auto& t : tris) {
        geo.tris.push_back({base + t[0], base + t[1], base + t[2]});
        geo.sub.push_back(s);
    }
    return true;
}

// Cuts an object into parts whose vertex, face and edge counts each fit the mesh file's 16 bits.
std::vector<wobject> fitobject(const geometry& geo, int16_t material) {
    std::vector<wobject> parts;
    std::vector<int32_t> local(geo.pos.size(), -1);
    std::vector<uint32_t> stamp(geo.pos.size(), 0);
    uint32_t partno = 0;
    size_t donefaces = 0;  // faces placed in earlier parts
    // The part's edges as lists in flat arrays: for each local vertex, the edges it starts (the lower end).
    std::vector<int32_t> head, enext, eother;
    std::vector<uint32_t> globalof;
    auto finish = [&]() {
        if (parts.empty()) return;
        wobject& o = parts.back();
        if (geo.hasuv) {
            o.tverts.reserve(globalof.size());
            for (uint32_t v : globalof) o.tverts.push_back(geo.uv[v]);
        }
        vec3 lo = vset(0, 0, 0), hi = vset(0, 0, 0);
        for (size_t i = 0; i < o.verts.size(); i++) {
            const vec3 p = o.verts[i];
            lo = i ? vset(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)) : p;
            hi = i ? vset(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)) : p;
        }
        for (int k = 0; k < 8; k++) o.corners[k] = vset(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
    };
    auto start = [&]() {
        finish();
        parts.emplace_back();
        parts.back().material = material;
        // As large as a part can be, or as what is left.
        const size_t left = std::min(geo.tris.size() - std::min(geo.tris.size(), donefaces), size_t(maxcount));
        parts.back().faces.reserve(left);
        parts.back().verts.reserve(std::min(geo.pos.size(), size_t(maxcount)));
        partno++;
        head.assign(size_t(maxcount), -1);
        enext.clear();
        eother.clear();
        globalof.clear();
    };
    auto findedge = [&](int32_t a, int32_t b) -> int32_t {
        if (a > b) std::swap(a, b);
        if (a < 0) return -1;
        for (int32_t e = head[size_t(a)]; e >= 0; e = enext[size_t(e)])
            if (eother[size_t(e)] == b) return e;
        return -1;
    };
    start();
    for (size_t t = 0; t < geo.tris.size(); t++) {
        donefaces = t;
        const auto& tri = geo.tris[t];
        int32_t newv = 0;
        for (uint32_t v : tri) newv += stamp[v] != partno;
        wobject* o = &parts.back();
        if (int32_t(o->verts.size()) + newv > maxcount || int32_t(o->faces.size()) + 1 > maxcount) {
            start();
            o = &parts.back();
        }
        wface f;
        for (int k = 0; k < 3; k++) {
            const uint32_t v = tri[size_t(k)];
            if (stamp[v] != partno) {
                stamp[v] = partno;
                local[v] = int32_t(o->verts.size());
                o->verts.push_back(geo.pos[v]);
                globalof.push_back(v);
            }
            f.v[k] = int16_t(local[v]);
            f.t[k] = f.v[k];
        }
        for (int k = 0; k < 3; k++) {
            const int32_t a = f.v[k], b = f.v[(k + 1) % 3];
            int32_t e = findedge(a, b);
            // Nothing draws by the edges: past the count the file holds, the last record stands in.
            if (e < 0 && int32_t(o->edges.size()) == maxcount) e = maxcount - 1;
            if (e < 0) {
                e = int32_t(o->edges.size());
                o->edges.push_back(1);
                enext.push_back(head[size_t(std::min(a, b))]);
                eother.push_back(std::max(a, b));
                head[size_t(std::min(a, b))] = e;
            }
            f.e[k] = int16_t(e);
        }
        f.sub = geo.sub[t];
        const vec3 a = geo.pos[tri[0]], b = geo.pos[tri[1]], c = geo.pos[tri[2]];
        f.normal = unit(cross3(sub3(b, a), sub3(c, a)), vset(0, 0, 1));
        // The file's vertex normals run the other way round: the first belongs to the third vertex.
        for (int k = 0; k < 3; k++) f.vnormal[k] = geo.nrm[tri[size_t(2 - k)]];
        o->faces.push_back(f);
    }
    finish();
    return parts;
}

std::string sanitise(const std::string& in) {
    std::string s;
    for (char c : in) {
        const unsigned char u = static_cast<unsigned char>(c);
        s += (std::isalnum(u) || c == '_' || c == '-') ? char(std::tolower(u)) : '_';
    }
    return s.empty() ? "image" : s.substr(0, 40);
}

}  // namespace

namespace {

// The names given so far, and per name asked for, the number its next "~k" tries first, so that many
// objects of one name cost a try each.
struct names {
    std::unordered_set<std::string> used;
    std::unordered_map<std::string, int> next;
    size_t count(const std::string& n) const { return used.count(n); }
};

// An object name the files can hold: up to the first zero byte, at most 11 bytes, unlike every other.
std::string objectname(std::string want, names& taken, std::vector<std::string>* notes) {
    const std::string asked = want;
    want = want.substr(0, want.find('\0'));
    if (want.empty()) want = "object";
    std::string name = want.substr(0, maxname);
    std::unordered_set<std::string>& used = taken.used;
    if (used.count(name)) {
        int& k = taken.next.emplace(want, 2).first->second;
        for (;; k++) {
            const std::string tail = "~" + std::to_string(k);
            name = want.substr(0, maxname - tail.size()) + tail;
            if (!used.count(name)) break;
        }
    }
    if (name != asked && notes)
        notes->push_back("object " + quoted(asked) + " is named " + quoted(name) +
                        (asked.size() > maxname && name.size() <= maxname && used.count(asked.substr(0, maxname)) == 0
                             ? " (the animation file holds names of at most 11 characters)"
                             : " (object names must differ and hold at most 11 characters)"));
    used.insert(name);
    return name;
}

// The range of frames sampled: --range, the one an export wrote, the animations' span, or the track's.
bool framerange(const gltfscene& g, const animator& a, const importoptions& o, int32_t& first, int32_t& last,
                std::string& why) {
    if (o.range) {
        first = o.first;
        last = o.last;
        return true;
    }
    const tinygltf::Model& m = g.model;
    const int scene = m.defaultScene >= 0 ? m.defaultScene : m.scenes.empty() ? -1 : 0;
    if (scene >= 0) {
        const tinygltf::Value& x = m.scenes[size_t(scene)].extras;
        if (x.IsObject() && x.Has("mirewort")) {
            const tinygltf::Value& r = x.Get("mirewort");
            if (r.IsObject() && r.Get("firstframe").IsNumber() && r.Get("lastframe").IsNumber()) {
                const double f = r.Get("firstframe").GetNumberAsDouble(), l = r.Get("lastframe").GetNumberAsDouble();
                if (f >= 0 && l > f && l <= maxframes && f == std::floor(f) && l == std::floor(l)) {
                    first = int32_t(f);
                    last = int32_t(l);
                    return true;
                }
            }
        }
    }
    if (!a.animated) {
        first = 0;
        last = std::max(1, std::min(o.length, maxframes));
        return true;
    }
    // The frame at the last key is drawn: the show ends on the frame after it.
    const double f = std::floor(a.first * 15 + 1e-6), l = std::floor(a.last * 15 + 1e-6) + 1;
    if (l > maxframes) {
        why = "the animations run to " + fmt("%.1f", a.last) + " s, past the 32767 frames (36 min 24 s) the show can count; give --range";
        return false;
    }
    first = int32_t(std::max(0.0, f));
    last = int32_t(std::max(double(first + 1), l));
    return true;
}

wmaterial basematerial(const tinygltf::Model& m, int index, const std::vector<std::string>& imagefiles) {
    wmaterial w;
    w.red = w.green = w.blue = 255;
    if (index < 0) return w;
    const auto& pbr = m.materials[size_t(index)].pbrMetallicRoughness;
    auto byte = [](double c) { return uint8_t(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
    w.red = byte(pbr.baseColorFactor[0]);
    w.green = byte(pbr.baseColorFactor[1]);
    w.blue = byte(pbr.baseColorFactor[2]);
    const int t = pbr.baseColorTexture.index;
    const int src = t >= 0 ? m.textures[size_t(t)].source : -1;
    if (src >= 0 && !imagefiles[size_t(src)].empty()) w.image = imagefiles[size_t(src)];
    return w;
}

// The glTF image a material shows as its base colour, or -1.
int baseimage(const tinygltf::Model& m, int material) {
    if (material < 0) return -1;
    const int t = m.materials[size_t(material)].pbrMetallicRoughness.baseColorTexture.index;
    return t >= 0 ? m.textures[size_t(t)].source : -1;
}

picture pictureof(const tinygltf::Image& im) {
    picture p;
    p.width = im.width;
    p.height = im.height;
    p.rgba = im.image;
    return p;
}

std::string sizes(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

bool importscene(const gltfscene& g, const importoptions& o, importresult& out, std::string& why) {
    const tinygltf::Model& m = g.model;
    out = importresult();
    auto fail = [&](const std::string& s) {
        why = g.name + ": " + s;
        return false;
    };
    animator a;
    if (!buildanimator(g, a, out.notes, why)) return fail(why);
    for (const std::string& ext : m.extensionsUsed)
        if (ext == "KHR_texture_transform")
            out.notes.push_back("the file moves or scales its textures (KHR_texture_transform); the show draws them as they are");
    int32_t first = 0, last = 0;
    if (!framerange(g, a, o, first, last, why)) return fail(why);

    std::vector<int> order;
    for (int r : g.roots) walk(g, r, order);

    // The camera looked through.
    int camnode = -1;
    for (int n : order) {
        const tinygltf::Node& node = m.nodes[size_t(n)];
        if (!o.camera.empty() ? node.name == o.camera : node.camera >= 0) {
            camnode = n;
            break;
        }
    }
    if (camnode < 0)
        return fail(o.camera.empty() ? "no camera in the scene: the show needs one to look through"
                                     : "no node named " + quoted(o.camera) + " in the scene");
    if (m.nodes[size_t(camnode)].camera < 0) return fail("node " + quoted(o.camera) + " is not a camera");

    // Material images: every image a material shows, under a name of its own in gfx/.
    std::vector<std::string> imagefiles(m.images.size());
    {
        std::set<std::string> taken;
        for (const fixedtexture& f : fixedtextures) taken.insert(std::string(f.path + 4));  // past "gfx\"
        std::vector<int> used;
        for (size_t i = 0; i < m.materials.size(); i++) {
            const int im = baseimage(m, int(i));
            if (im >= 0 && std::find(used.begin(), used.end(), im) == used.end()) used.push_back(im);
        }
        std::vector<picture> pics;
        int64_t cost = 0;
        for (int im : used) {
            if (int32_t(pics.size()) == poolslots) {
                out.notes.push_back("more than 128 material images: image " + std::to_string(im) + " and later ones are left out");
                break;
            }
            const tinygltf::Image& img = m.images[size_t(im)];
            std::string base = img.name;
            if (base.empty() && !img.uri.empty()) base = img.uri.substr(img.uri.find_last_of('/') + 1);
            if (base.size() > 4 && (base.rfind(".png") == base.size() - 4 || base.rfind(".jpg") == base.size() - 4))
                base.resize(base.size() - 4);
            base = sanitise(base.empty() ? "image" + std::to_string(im) : base);
            std::string file = base + ".tga";
            for (int k = 2; taken.count(file); k++) file = base + "_" + std::to_string(k) + ".tga";
            taken.insert(file);
            imagefiles[size_t(im)] = file;
            picture p = pow2picture(pictureof(img), maxside);
            if (p.width != img.width || p.height != img.height)
                out.notes.push_back("image " + quoted(file) + " is resized from " + sizes(img.width, img.height) + " to " +
                                    sizes(p.width, p.height) + " (powers of two, at most 512)");
            cost += int64_t(p.width) * p.height * 4;
            pics.push_back(std::move(p));
        }
        // The pool holds 4 MiB of material images: the largest are halved until all fit.
        while (cost > poolbudget) {
            size_t big = 0;
            for (size_t i = 1; i < pics.size(); i++)
                if (pics[i].width * pics[i].height > pics[big].width * pics[big].height) big = i;
            picture& p = pics[big];
            cost -= int64_t(p.width) * p.height * 4;
            picture half;
            half.width = std::max(2, p.width / 2);
            half.height = std::max(2, p.height / 2);
            half.rgba.resize(size_t(half.width) * size_t(half.height) * 4);
            stbir_resize_uint8_srgb(p.rgba.data(), p.width, p.height, 0, half.rgba.data(), half.width, half.height, 0, 4, 3, 0);
            p = std::move(half);
            cost += int64_t(p.width) * p.height * 4;
            out.notes.push_back("image " + quoted(imagefiles[size_t(used[big])]) + " is halved to " + sizes(p.width, p.height) +
                                " so that the material images fit the show's 4 MiB");
        }
        for (size_t i = 0; i < pics.size(); i++) out.images[imagefiles[size_t(used[i])]] = picturetga(pics[i]);
    }

    // Objects, in drawing order.
    out.mesh.camcount = 1;
    out.mesh.lightcount = 0;
    wmaterial fallback;
    fallback.red = fallback.green = fallback.blue = 255;
    out.mesh.materials.push_back(fallback);
    names taken;
    std::vector<int> objnode;          // per object of the mesh, its node
    // Names first, in order; then every object read and fitted on its own thread; then all of it put
    // together in order, as one pass would have.
    struct item {
        int node = 0;
        std::string name;
        std::vector<std::string> notes;  // its own, in the order a single pass makes them
        std::string why;                 // empty: read
        std::vector<wobject> parts;
        std::vector<int> materials;
        size_t verts = 0, faces = 0;
    };
    std::vector<item> items;
    for (int n : order) {
        const tinygltf::Node& node = m.nodes[size_t(n)];
        if (node.mesh < 0) continue;
        const tinygltf::Mesh& mesh = m.meshes[size_t(node.mesh)];
        const std::string want = !node.name.empty() ? node.name : !mesh.name.empty() ? mesh.name : "object" + std::to_string(n);
        item it;
        it.node = n;
        it.name = objectname(want, taken, &it.notes);
        if (node.skin >= 0) it.notes.push_back("object " + quoted(it.name) + " is skinned: it moves with its node, its joints are left out");
        items.push_back(std::move(it));
    }
    parallelfor(items.size(), o.threads, [&](size_t k) {
        item& it = items[k];
        const int meshi = m.nodes[size_t(it.node)].mesh;
        geometry geo;
        for (size_t p = 0; p < m.meshes[size_t(meshi)].primitives.size(); p++)
            if (!readprimitive(g, meshi, p, geo, it.notes, it.name, it.why)) {
                if (it.why.empty()) it.why = "unreadable";
                return;
            }
        bool clamped = false;
        for (const auto& t : geo.uv) clamped = clamped || !(t[0] >= 0 && t[0] <= 1 && t[1] >= 0 && t[1] <= 1);
        if (clamped)
            it.notes.push_back("object " + quoted(it.name) + ": texture coordinates outside 0 to 1 are clamped by the show's reader");
        // Each object has the material after the one before it (the first, 0, is the fallback).
        it.parts = fitobject(geo, int16_t(std::min<size_t>(k + 1, size_t(maxcount))));
        it.materials = std::move(geo.materials);
        it.verts = geo.pos.size();
        it.faces = geo.tris.size();
    });
    for (item& it : items) {
        const int n = it.node;
        const std::string& name = it.name;
        out.notes.insert(out.notes.end(), it.notes.begin(), it.notes.end());
        if (!it.why.empty()) return fail(it.why);

        // The object's own material (or one holding its several), so that no other object's lack of
        // texture coordinates turns its texturing off.
        if (out.mesh.materials.size() >= size_t(maxcount)) return fail("more objects than the mesh file can hold");
        if (it.materials.size() <= 1) {
            out.mesh.materials.push_back(basematerial(m, it.materials.empty() ? -1 : it.materials[0], imagefiles));
        } else {
            wmaterial multi = basematerial(m, -1, imagefiles);
            for (int gm : it.materials) multi.subs.push_back(basematerial(m, gm, imagefiles));
            out.mesh.materials.push_back(multi);
        }
        std::vector<wobject>& parts = it.parts;
        std::string partnames;
        for (size_t k = 0; k < parts.size(); k++) {
            // The parts after the first come straight after it: matching no row, they draw with the
            // texture and blending its row left in force, and each has keys of its own.
            parts[k].name = k == 0 ? name : objectname(name, taken, nullptr);
            partnames += (k ? ", " : "") + quoted(parts[k].name);
            out.mesh.objects.push_back(std::move(parts[k]));
            objnode.push_back(n);
        }
        if (parts.size() > 1)
            out.notes.push_back("object " + quoted(name) + " has " + std::to_string(it.verts) + " vertices and " +
                                std::to_string(it.faces) + " faces, more than a mesh object holds (32767 of each): split into " +
                                std::to_string(parts.size()) + " objects, " + partnames);

        // The fixed image of the object's row, from the first object that has the row and a texture.
        const objtexture* row = findobjtexture(name.c_str());
        if (!row) {
            out.unmatched.push_back(name);
            continue;
        }
        std::string file;
        for (const fixedtexture& f : fixedtextures)
            if (f.texname == row->texname) file = f.path + 4;
        out.textured.push_back("object " + quoted(name) + ": gfx/" + file);
        int im = -1;
        for (int gm : it.materials)
            if (im < 0) im = baseimage(m, gm);
        if (im < 0 || out.fixedfrom.count(file)) continue;
        const tinygltf::Image& img = m.images[size_t(im)];
        picture p = pow2picture(pictureof(img), maxside);
        if (p.width != img.width || p.height != img.height)
            out.notes.push_back("gfx/" + file + " is resized from " + sizes(img.width, img.height) + " to " + sizes(p.width, p.height) +
                                " (powers of two, at most 512)");
        out.images[file] = picturetga(p);
        out.fixedfrom[file] = name;
    }
    if (out.mesh.objects.size() > size_t(maxcount)) return fail("more objects than the mesh file can hold");

    // Every frame of the range sampled; a key wherever a matrix changes.
    const tinygltf::Node& cn = m.nodes[size_t(camnode)];
    const tinygltf::Camera& camera = m.cameras[size_t(cn.camera)];
    wcam cam;
    if (camera.type == "perspective" && camera.perspective.yfov > 0) {
        cam.fov.push_back(float(camera.perspective.yfov));
        if (std::fabs(camera.perspective.yfov * 180 / M_PI - 60) > 0.05)
            out.notes.push_back("the camera's field of view is " + fmt("%.1f", camera.perspective.yfov * 180 / M_PI) +
                                " degrees; it is kept in the animation, but the show always draws at 60");
    } else {
        cam.fov.push_back(float(M_PI / 3));
        out.notes.push_back("the camera is orthographic; the show draws it with its own perspective (60 degrees)");
    }
    // The frames in runs, each sampled on a thread of its own with a key wherever a matrix changes in
    // it; joined in order, a run's first key dropped where it repeats the last one before it.
    struct run {
        int32_t from = 0, to = 0;
        std::vector<std::vector<wkey>> keys;
        std::vector<wcamkey> pos, target;
        double worstroll = 0;
        int32_t worstframe = 0;
        bool full = false;  // stopped: the keys grew past what an import holds
    };
    const int32_t frames = last - first;
    const int32_t runs = std::clamp(frames / 256, 1, 64);
    std::vector<run> sampled(static_cast<size_t>(runs));
    for (int32_t r = 0; r < runs; r++) {
        sampled[size_t(r)].from = first + int32_t(int64_t(frames) * r / runs);
        sampled[size_t(r)].to = first + int32_t(int64_t(frames) * (r + 1) / runs);
    }
    // Keys are counted across the runs as they are made, so that no run grows past the limit unseen.
    std::atomic<uint64_t> animbytes{0};
    const size_t nobjects = out.mesh.objects.size();
    parallelfor(sampled.size(), o.threads, [&](size_t r) {
        run& w = sampled[r];
        w.keys.resize(nobjects);
        // At most a key a frame: reserved, never touched unless written.
        for (size_t i = 0; i < nobjects; i++)
            if (i == 0 || objnode[i] != objnode[i - 1]) w.keys[i].reserve(size_t(w.to - w.from));
        posecursor cursor;
        for (int32_t f = w.from; f < w.to; f++) {
            if (animbytes.load(std::memory_order_relaxed) > maxanimbytes) {
                w.full = true;
                return;
            }
            posenodes(g, a, f / 15.0, cursor);
            uint64_t grown = 0;
            for (size_t i = 0; i < nobjects; i++) {
                if (i > 0 && objnode[i] == objnode[i - 1]) continue;  // a part after the first: copied below
                matrix mm;
                showmatrix(worldof(a, cursor, size_t(objnode[i])), mm.m);
                wkey k = matrixkey(int16_t(f), mm);
                std::vector<wkey>& list = w.keys[i];
                if (list.empty() || std::memcmp(list.back().k, k.k, sizeof k.k) != 0) {
                    list.push_back(k);
                    // A part after the first repeats the key.
                    for (size_t j = i + 1; j < nobjects && objnode[j] == objnode[i]; j++) grown += 50;
                    grown += 50;
                }
            }
            animbytes.fetch_add(grown, std::memory_order_relaxed);
            float cm[16];
            showmatrix(worldof(a, cursor, size_t(camnode)), cm);
            // The camera's axes: it looks along its -z and its up is +y, which the show's rows 2 and 1 hold
            // (the show's y row is glTF's -z).
            const vec3 eye = vset(cm[12], cm[13], cm[14]);
            const vec3 ahead = unit(vset(cm[4], cm[5], cm[6]), vset(0, 1, 0));
            const vec3 up = unit(vset(cm[8], cm[9], cm[10]), vset(0, 0, 1));
            const vec3 target = vset(float(eye.x + targetdistance * ahead.x), float(eye.y + targetdistance * ahead.y),
                                     float(eye.z + targetdistance * ahead.z));
            if (w.pos.empty() || std::memcmp(&w.pos.back().point, &eye, sizeof eye) != 0) w.pos.push_back({int16_t(f), eye});
            if (w.target.empty() || std::memcmp(&w.target.back().point, &target, sizeof target) != 0)
                w.target.push_back({int16_t(f), target});
            // Roll: the camera's up against the world's z tilted with the line of sight.
            const double dz = ahead.z;
            vec3 level = unit(vset(float(-dz * ahead.x), float(-dz * ahead.y), float(1 - dz * dz)), up);
            const vec3 c = cross3(level, up);
            const double sinr = c.x * ahead.x + c.y * ahead.y + c.z * ahead.z;
            const double cosr = level.x * up.x + level.y * up.y + level.z * up.z;
            const double roll = std::fabs(std::atan2(sinr, cosr)) * 180 / M_PI;
            if (roll > w.worstroll) {
                w.worstroll = roll;
                w.worstframe = f;
            }
        }
    });
    std::vector<std::vector<wkey>> keys(nobjects);
    double worstroll = 0;
    int32_t worstframe = 0;
    auto join = [](auto& into, auto& part, auto same) {
        size_t skip = !into.empty() && !part.empty() && same(into.back(), part.front()) ? 1 : 0;
        into.insert(into.end(), part.begin() + long(skip), part.end());
        std::vector<typename std::decay_t<decltype(part)>::value_type>().swap(part);
    };
    // Every list sized once for what the runs made.
    for (size_t i = 0; i < nobjects; i++) {
        size_t total = 0;
        for (const run& w : sampled) total += w.keys.size() > i ? w.keys[i].size() : 0;
        keys[i].reserve(total);
    }
    auto samekey = [](const wkey& x, const wkey& y) { return std::memcmp(x.k, y.k, sizeof x.k) == 0; };
    auto samepoint = [](const wcamkey& x, const wcamkey& y) { return std::memcmp(&x.point, &y.point, sizeof x.point) == 0; };
    for (run& w : sampled) {
        if (w.full) return fail("the animation would take more than 2 GiB of keys: fewer frames (--range) or fewer moving objects");
        for (size_t i = 0; i < nobjects; i++) join(keys[i], w.keys[i], samekey);
        join(cam.pos, w.pos, samepoint);
        join(cam.target, w.target, samepoint);
        if (w.worstroll > worstroll) {
            worstroll = w.worstroll;
            worstframe = w.worstframe;
        }
    }
    if (worstroll > 1)
        out.notes.push_back("the camera rolls by up to " + fmt("%.1f", worstroll) + " degrees (frame " + std::to_string(worstframe) +
                            "); the show's camera never rolls, so its picture stays level");

    out.anim.firstframe = int16_t(first);
    out.anim.lastframe = int16_t(last);
    out.anim.cams.push_back(std::move(cam));
    for (size_t i = 1; i < keys.size(); i++)
        if (objnode[i] == objnode[i - 1]) keys[i] = keys[i - 1];
    for (size_t i = 0; i < keys.size(); i++) {
        wtrack t;
        t.name = out.mesh.objects[i].name;
        t.keys = std::move(keys[i]);
        out.anim.tracks.push_back(std::move(t));
    }
    return true;
}
