#include "tools/gltf/import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "render/render.h"
#include "scene/showfacts.h"
#include "tools/gltf/evaluate.h"
#include "tools/gltf/geometry.h"
#include "tools/gltf/images.h"
#include "tools/gltf/jsonscan.h"
#include "tools/gltf/parallel.h"

#include <stb/stb_image_resize.h>

namespace {

const size_t maxname = 11;       // the longest object name a track record holds
const int32_t poolbudget = 4194304;
const int32_t poolslots = 128;
// Keys are held in memory until the file is written: past this, an import would rather stop than swap.
const uint64_t maxanimbytes = uint64_t(2) << 30;
const double lumenperwatt = 683;  // glTF's photometric light units against Blender's radiometric ones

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

// The range of frames sampled: --range, the one an export wrote, the animations' span, or the soundtrack's.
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
    const double f = std::floor(a.first * animrate + 1e-6), l = std::floor(a.last * animrate + 1e-6) + 1;
    if (l > maxframes) {
        why = "the animations run to " + fmt("%.1f", a.last) + " s, past the " + std::to_string(maxframes) + " frames (" + std::to_string(maxframes / animrate / 60) + " min " + std::to_string(maxframes / animrate % 60) + " s" + ") the show can count; give --range";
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

namespace {

// What the phases of an import share.
struct work {
    const gltfscene& g;
    const importoptions& o;
    importresult& out;
    const tinygltf::Model& m;
    animator a;
    posecursor start;                     // the scene posed at the first frame
    int32_t first = 0, last = 0;
    std::vector<int> order;               // the scene's nodes in drawing order
    int camnode = -1;                     // -1: the file has none, one is framed
    std::vector<std::string> imagefiles;  // per glTF image, its file in gfx/ or empty
    std::vector<int> objnode;             // per object of the mesh, the node whose world matrix keys it
    names taken;
    std::vector<std::vector<int>> sources;    // per material record, the glTF materials it stands for
    std::map<std::vector<int>, int16_t> multis;  // profile: a list of glTF materials -> its record
    std::vector<std::string> profile;     // the profile's lines after its first
};

bool refuse(std::string& why, const std::string& s) {
    why = s;
    return false;
}

// The animator, the range, the order and the camera looked through.
bool prepare(work& w, std::string& why) {
    const tinygltf::Model& m = w.m;
    if (!buildanimator(w.g, w.a, w.out.notes, why)) return false;
    for (const std::string& ext : m.extensionsUsed)
        if (ext == "KHR_texture_transform")
            w.out.notes.push_back("the file moves or scales its textures (KHR_texture_transform); the show draws them as they are");
    if (!framerange(w.g, w.a, w.o, w.first, w.last, why)) return false;
    for (int r : w.g.roots) walk(w.g, r, w.order);
    posenodes(w.g, w.a, w.first / double(animrate), w.start);
    for (int n : w.order) {
        const tinygltf::Node& node = m.nodes[size_t(n)];
        if (!w.o.camera.empty() ? node.name == w.o.camera : node.camera >= 0) {
            w.camnode = n;
            break;
        }
    }
    if (w.camnode < 0 && !w.o.camera.empty()) return refuse(why, "no node named " + quoted(w.o.camera) + " in the scene");
    if (w.camnode >= 0 && m.nodes[size_t(w.camnode)].camera < 0) return refuse(why, "node " + quoted(w.o.camera) + " is not a camera");
    return true;
}

// Material images: every image a material shows, under a name of its own in gfx/, all of them within
// what the texture pool holds.
void collectimages(work& w) {
    const tinygltf::Model& m = w.m;
    w.imagefiles.assign(m.images.size(), "");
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
            w.out.notes.push_back("more than 128 material images: image " + std::to_string(im) + " and later ones are left out");
            used.resize(pics.size());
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
        w.imagefiles[size_t(im)] = file;
        picture p = pow2picture(pictureof(img), maxside);
        if (p.width != img.width || p.height != img.height)
            w.out.notes.push_back("image " + quoted(file) + " is resized from " + sizes(img.width, img.height) + " to " +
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
        w.out.notes.push_back("image " + quoted(w.imagefiles[size_t(used[big])]) + " is halved to " + sizes(p.width, p.height) +
                              " so that the material images fit the show's 4 MiB");
    }
    for (size_t i = 0; i < pics.size(); i++) w.out.images[w.imagefiles[size_t(used[i])]] = picturetga(pics[i]);
}

// One node's mesh as it goes into the mesh file: one piece, or a skinned mesh's piece per joint.
struct piece {
    int keynode = 0;                // whose world matrix keys it
    std::string name;               // empty: the item's
    std::vector<wobject> parts;
    std::vector<int> materials;
    size_t verts = 0, faces = 0;
};

struct item {
    int node = 0;
    std::string name;                // empty for a skinned mesh: its pieces are named by their joints
    std::vector<std::string> notes;  // its own, in the order a single pass makes them
    std::string why;                 // empty: read
    std::vector<piece> pieces;
};

void readitem(work& w, item& it) {
    const tinygltf::Node& node = w.m.nodes[size_t(it.node)];
    const std::string shown = it.name.empty() ? node.name : it.name;
    geometry geo;
    for (size_t p = 0; p < w.m.meshes[size_t(node.mesh)].primitives.size(); p++)
        if (!readprimitive(w.g, node.mesh, p, node.skin >= 0, geo, it.notes, shown, it.why)) {
            if (it.why.empty()) it.why = "unreadable";
            return;
        }
    bool clamped = false;
    for (const auto& t : geo.uv) clamped = clamped || !(t[0] >= 0 && t[0] <= 1 && t[1] >= 0 && t[1] <= 1);
    if (clamped)
        it.notes.push_back("object " + quoted(shown) + ": texture coordinates outside 0 to 1 are clamped by the show's reader");
    std::vector<geometry> split;
    std::vector<int> keys;
    if (node.skin >= 0) {
        split = splitbyjoint(w.g, node.skin, geo, it.why);
        if (!it.why.empty()) return;
        const std::vector<int>& joints = w.m.skins[size_t(node.skin)].joints;
        for (size_t j = 0; j < split.size(); j++) keys.push_back(joints[j]);
    } else {
        split.push_back(std::move(geo));
        keys.push_back(it.node);
    }
    for (size_t j = 0; j < split.size(); j++) {
        if (node.skin >= 0 && split[j].tris.empty()) continue;
        piece pc;
        pc.keynode = keys[j];
        if (node.skin >= 0) pc.name = w.m.nodes[size_t(keys[j])].name.empty() ? "joint" + std::to_string(keys[j]) : w.m.nodes[size_t(keys[j])].name;
        pc.parts = fitobject(split[j]);
        pc.materials = split[j].materials;
        pc.verts = split[j].pos.size();
        pc.faces = split[j].tris.size();
        it.pieces.push_back(std::move(pc));
    }
}

// The material record a piece's faces take theirs from: the profile's table of glTF materials (one
// record for the several of a piece), or, for a production of the original kind, a record of its own.
bool materialof(work& w, const std::vector<int>& mats, int16_t& index, std::string& why) {
    std::vector<wmaterial>& table = w.out.mesh.materials;
    if (w.o.profile && mats.size() <= 1) {
        index = int16_t((mats.empty() ? -1 : mats[0]) + 1);
        return true;
    }
    if (w.o.profile) {
        auto found = w.multis.find(mats);
        if (found != w.multis.end()) {
            index = found->second;
            return true;
        }
    }
    if (table.size() >= size_t(maxcount)) return refuse(why, "more objects than the mesh file can hold");
    index = int16_t(table.size());
    if (mats.size() <= 1) {
        table.push_back(basematerial(w.m, mats.empty() ? -1 : mats[0], w.imagefiles));
    } else {
        wmaterial multi = basematerial(w.m, -1, w.imagefiles);
        for (int gm : mats) multi.subs.push_back(basematerial(w.m, gm, w.imagefiles));
        table.push_back(multi);
        if (w.o.profile) w.multis[mats] = index;
    }
    w.sources.push_back(mats);
    return true;
}

// The fixed image of the object's row, from the first object that has the row and a texture.
void fixedimage(work& w, const std::string& name, const std::vector<int>& mats) {
    const objtexture* row = findobjtexture(name.c_str());
    if (!row) {
        w.out.unmatched.push_back(name);
        return;
    }
    std::string file;
    for (const fixedtexture& f : fixedtextures)
        if (f.texname == row->texname) file = f.path + 4;
    w.out.textured.push_back("object " + quoted(name) + ": gfx/" + file);
    int im = -1;
    for (int gm : mats)
        if (im < 0) im = baseimage(w.m, gm);
    if (im < 0 || w.out.fixedfrom.count(file)) return;
    const tinygltf::Image& img = w.m.images[size_t(im)];
    picture p = pow2picture(pictureof(img), maxside);
    if (p.width != img.width || p.height != img.height)
        w.out.notes.push_back("gfx/" + file + " is resized from " + sizes(img.width, img.height) + " to " + sizes(p.width, p.height) +
                              " (powers of two, at most 512)");
    w.out.images[file] = picturetga(p);
    w.out.fixedfrom[file] = name;
}

// A read item's pieces into the mesh, in order, with their materials, names and notes.
bool placeitem(work& w, item& it, std::string& why) {
    w.out.notes.insert(w.out.notes.end(), it.notes.begin(), it.notes.end());
    if (!it.why.empty()) return refuse(why, it.why);
    std::string joints;
    for (piece& pc : it.pieces) {
        const std::string name = pc.name.empty() ? it.name : objectname(pc.name, w.taken, &w.out.notes);
        if (!pc.name.empty()) joints += (joints.empty() ? "" : ", ") + quoted(name);
        int16_t material = 0;
        if (!materialof(w, pc.materials, material, why)) return false;
        std::string partnames;
        for (size_t k = 0; k < pc.parts.size(); k++) {
            // The parts after the first come straight after it: matching no row, they draw with the
            // texture and blending its row left in force, and each has keys of its own.
            pc.parts[k].name = k == 0 ? name : objectname(name, w.taken, nullptr);
            pc.parts[k].material = material;
            partnames += (k ? ", " : "") + quoted(pc.parts[k].name);
            w.out.mesh.objects.push_back(std::move(pc.parts[k]));
            w.objnode.push_back(pc.keynode);
        }
        if (pc.parts.size() > 1)
            w.out.notes.push_back("object " + quoted(name) + " has " + std::to_string(pc.verts) + " vertices and " +
                                  std::to_string(pc.faces) + " faces, more than a mesh object holds (" + std::to_string(maxcount) + " of each): split into " +
                                  std::to_string(pc.parts.size()) + " objects, " + partnames);
        fixedimage(w, name, pc.materials);
    }
    if (w.m.nodes[size_t(it.node)].skin >= 0)
        w.out.notes.push_back("object " + quoted(w.m.nodes[size_t(it.node)].name) + " is skinned: it stands at its bind pose and its joints' "
                              "motion is carried as rigid parts, one object per joint (" + joints +
                              "), each vertex with the joint that weighs most on it");
    return true;
}

// Objects, in drawing order: names first, in order; then every object read and fitted on its own
// thread; then all of it put together in order, as one pass would have.
bool buildobjects(work& w, std::string& why) {
    w.out.mesh.camcount = 1;
    w.out.mesh.lightcount = 0;
    wmaterial fallback;
    fallback.red = fallback.green = fallback.blue = 255;
    w.out.mesh.materials.push_back(fallback);
    w.sources.push_back({});
    if (w.o.profile && w.m.materials.size() >= size_t(maxcount)) return refuse(why, "more materials than the mesh file can hold");
    if (w.o.profile)
        for (size_t i = 0; i < w.m.materials.size(); i++) {
            w.out.mesh.materials.push_back(basematerial(w.m, int(i), w.imagefiles));
            w.sources.push_back({int(i)});
        }
    std::vector<item> items;
    size_t objects = 0;
    for (int n : w.order) {
        const tinygltf::Node& node = w.m.nodes[size_t(n)];
        if (node.mesh < 0) continue;
        // Refused before anything is read: more objects than the file holds.
        if (++objects > size_t(maxcount)) return refuse(why, "more objects than the mesh file can hold");
        const tinygltf::Mesh& mesh = w.m.meshes[size_t(node.mesh)];
        const std::string want = !node.name.empty() ? node.name : !mesh.name.empty() ? mesh.name : "object" + std::to_string(n);
        item it;
        it.node = n;
        if (node.skin < 0) it.name = objectname(want, w.taken, &it.notes);
        items.push_back(std::move(it));
    }
    parallelfor(items.size(), w.o.threads, [&](size_t k) { readitem(w, items[k]); });
    for (item& it : items)
        if (!placeitem(w, it, why)) return false;
    if (w.out.mesh.objects.size() > size_t(maxcount)) return refuse(why, "more objects than the mesh file can hold");
    return true;
}

// The camera's lens: its field of view into the animation, its planes into the profile.
void lens(work& w, wcam& cam) {
    if (w.camnode < 0) return;
    const tinygltf::Camera& camera = w.m.cameras[size_t(w.m.nodes[size_t(w.camnode)].camera)];
    const double deg = camera.perspective.yfov * 180 / M_PI;
    if (camera.type == "perspective" && camera.perspective.yfov > 0) {
        cam.fov.push_back(float(camera.perspective.yfov));
        if (!w.o.profile && std::fabs(deg - 60) > 0.05)
            w.out.notes.push_back("the camera's field of view is " + fmt("%.1f", deg) + " degrees; it is kept in the animation, but the show always draws at 60");
    } else {
        cam.fov.push_back(float(M_PI / 3));
        w.out.notes.push_back("the camera is orthographic; the show draws it with its own perspective (60 degrees)");
    }
    const double znear = camera.type == "perspective" ? camera.perspective.znear : camera.orthographic.znear;
    const double zfar = camera.type == "perspective" ? camera.perspective.zfar : camera.orthographic.zfar;
    if (znear > 0 && std::isfinite(znear)) w.profile.push_back("near " + fmt("%.7g", znear));
    if (zfar > znear && std::isfinite(zfar)) w.profile.push_back("far " + fmt("%.7g", zfar));
    else if (w.o.profile) w.out.notes.push_back("the camera has no far plane: the show's own (5500) is used");
}

// No camera in the file: one as Blender's View All makes it, looking along the front axis (+y) at the
// scene's bounds at the first frame, the bounding sphere filling the 60-degree picture's height.
void framecamera(work& w, wcam& cam) {
    bool any = false;
    vec3 lo = vset(0, 0, 0), hi = vset(0, 0, 0);
    for (size_t i = 0; i < w.out.mesh.objects.size(); i++) {
        float k[16];
        showmatrix(worldof(w.a, w.start, size_t(w.objnode[i])), k);
        for (const vec3& c : w.out.mesh.objects[i].corners) {
            const vec3 p = vset(c.x * k[0] + c.y * k[4] + c.z * k[8] + k[12], c.x * k[1] + c.y * k[5] + c.z * k[9] + k[13],
                                c.x * k[2] + c.y * k[6] + c.z * k[10] + k[14]);
            lo = any ? vset(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)) : p;
            hi = any ? vset(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)) : p;
            any = true;
        }
    }
    const vec3 mid = vset((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2);
    double r = std::sqrt(double(hi.x - lo.x) * (hi.x - lo.x) + double(hi.y - lo.y) * (hi.y - lo.y) + double(hi.z - lo.z) * (hi.z - lo.z)) / 2;
    if (!(r > 0) || !std::isfinite(r)) r = 1;
    const double d = r / std::sin(M_PI / 6);
    const vec3 eye = vset(mid.x, float(mid.y - d), mid.z);
    cam.fov.push_back(float(M_PI / 3));
    cam.pos.push_back({int16_t(w.first), eye});
    cam.target.push_back({int16_t(w.first), vset(eye.x, float(eye.y + targetdistance), eye.z)});
    w.profile.push_back("near " + fmt("%.7g", (d - r) / 2));
    w.profile.push_back("far " + fmt("%.7g", (d + r) * 2));
    w.out.notes.push_back("no camera in the scene: one is made as Blender's View All would, looking along +y at the scene's bounds "
                          "(centre " + fmt("%.3g", mid.x) + " " + fmt("%.3g", mid.y) + " " + fmt("%.3g", mid.z) + ", radius " +
                          fmt("%.3g", r) + ") at 60 degrees");
}

// The frames in runs, each sampled on a thread of its own with a key wherever a matrix changes in it;
// joined in order, a run's first key dropped where it repeats the last one before it.
struct run {
    int32_t from = 0, to = 0;
    std::vector<std::vector<wkey>> keys;
    std::vector<wcamkey> pos, target;
    double worstroll = 0;
    int32_t worstframe = 0;
    bool full = false;  // stopped: the keys grew past what an import holds
};

// The camera at one frame: its eye, a target along its line of sight, and how far it rolls.
void camerakeys(work& w, const posecursor& cursor, int32_t f, run& r) {
    float cm[16];
    showmatrix(worldof(w.a, cursor, size_t(w.camnode)), cm);
    // The camera's axes: it looks along its -z and its up is +y, which the show's rows 2 and 1 hold
    // (the show's y row is glTF's -z).
    const vec3 eye = vset(cm[12], cm[13], cm[14]);
    const vec3 ahead = unit(vset(cm[4], cm[5], cm[6]), vset(0, 1, 0));
    const vec3 up = unit(vset(cm[8], cm[9], cm[10]), vset(0, 0, 1));
    const vec3 target = vset(float(eye.x + targetdistance * ahead.x), float(eye.y + targetdistance * ahead.y),
                             float(eye.z + targetdistance * ahead.z));
    if (r.pos.empty() || std::memcmp(&r.pos.back().point, &eye, sizeof eye) != 0) r.pos.push_back({int16_t(f), eye});
    if (r.target.empty() || std::memcmp(&r.target.back().point, &target, sizeof target) != 0) r.target.push_back({int16_t(f), target});
    // Roll: the camera's up against the world's z tilted with the line of sight.
    const double dz = ahead.z;
    vec3 level = unit(vset(float(-dz * ahead.x), float(-dz * ahead.y), float(1 - dz * dz)), up);
    const vec3 c = cross3(level, up);
    const double sinr = c.x * ahead.x + c.y * ahead.y + c.z * ahead.z;
    const double cosr = level.x * up.x + level.y * up.y + level.z * up.z;
    const double roll = std::fabs(std::atan2(sinr, cosr)) * 180 / M_PI;
    if (roll > r.worstroll) {
        r.worstroll = roll;
        r.worstframe = f;
    }
}

void samplerun(work& w, run& r, std::atomic<uint64_t>& animbytes) {
    const size_t nobjects = w.out.mesh.objects.size();
    const std::vector<int>& objnode = w.objnode;
    r.keys.resize(nobjects);
    // At most a key a frame: reserved, never touched unless written.
    for (size_t i = 0; i < nobjects; i++)
        if (i == 0 || objnode[i] != objnode[i - 1]) r.keys[i].reserve(size_t(r.to - r.from));
    posecursor cursor;
    for (int32_t f = r.from; f < r.to; f++) {
        if (animbytes.load(std::memory_order_relaxed) > maxanimbytes) {
            r.full = true;
            return;
        }
        posenodes(w.g, w.a, f / double(animrate), cursor);
        uint64_t grown = 0;
        for (size_t i = 0; i < nobjects; i++) {
            if (i > 0 && objnode[i] == objnode[i - 1]) continue;  // a part after the first: copied below
            matrix mm;
            showmatrix(worldof(w.a, cursor, size_t(objnode[i])), mm.m);
            wkey k = matrixkey(int16_t(f), mm);
            std::vector<wkey>& list = r.keys[i];
            if (list.empty() || std::memcmp(list.back().k, k.k, sizeof k.k) != 0) {
                list.push_back(k);
                // A part after the first repeats the key.
                for (size_t j = i + 1; j < nobjects && objnode[j] == objnode[i]; j++) grown += 50;
                grown += 50;
            }
        }
        animbytes.fetch_add(grown, std::memory_order_relaxed);
        if (w.camnode >= 0) camerakeys(w, cursor, f, r);
    }
}

std::vector<run> sampleframes(work& w) {
    const int32_t frames = w.last - w.first;
    const int32_t count = std::clamp(frames / 256, 1, 64);
    std::vector<run> runs(static_cast<size_t>(count));
    for (int32_t r = 0; r < count; r++) {
        runs[size_t(r)].from = w.first + int32_t(int64_t(frames) * r / count);
        runs[size_t(r)].to = w.first + int32_t(int64_t(frames) * (r + 1) / count);
    }
    // Keys are counted across the runs as they are made, so that no run grows past the limit unseen.
    std::atomic<uint64_t> animbytes{0};
    parallelfor(runs.size(), w.o.threads, [&](size_t r) { samplerun(w, runs[r], animbytes); });
    return runs;
}

bool joinruns(work& w, std::vector<run>& runs, wcam& cam, std::string& why) {
    const size_t nobjects = w.out.mesh.objects.size();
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
        for (const run& r : runs) total += r.keys.size() > i ? r.keys[i].size() : 0;
        keys[i].reserve(total);
    }
    auto samekey = [](const wkey& x, const wkey& y) { return std::memcmp(x.k, y.k, sizeof x.k) == 0; };
    auto samepoint = [](const wcamkey& x, const wcamkey& y) { return std::memcmp(&x.point, &y.point, sizeof x.point) == 0; };
    for (run& r : runs) {
        if (r.full) return refuse(why, "the animation would take more than 2 GiB of keys: fewer frames (--range) or fewer moving objects");
        for (size_t i = 0; i < nobjects; i++) join(keys[i], r.keys[i], samekey);
        join(cam.pos, r.pos, samepoint);
        join(cam.target, r.target, samepoint);
        if (r.worstroll > worstroll) {
            worstroll = r.worstroll;
            worstframe = r.worstframe;
        }
    }
    if (worstroll > 1)
        w.out.notes.push_back("the camera rolls by up to " + fmt("%.1f", worstroll) + " degrees (frame " + std::to_string(worstframe) +
                              "); the show's camera never rolls, so its picture stays level");
    for (size_t i = 1; i < keys.size(); i++)
        if (w.objnode[i] == w.objnode[i - 1]) keys[i] = keys[i - 1];
    for (size_t i = 0; i < keys.size(); i++) {
        wtrack t;
        t.name = w.out.mesh.objects[i].name;
        t.keys = std::move(keys[i]);
        w.out.anim.tracks.push_back(std::move(t));
    }
    return true;
}

// The scene's first sun or point light (KHR_lights_punctual) as the profile's light; a note for each
// light left out.
void lights(work& w) {
    bool placed = false;
    for (int n : w.order) {
        const tinygltf::Node& node = w.m.nodes[size_t(n)];
        auto e = node.extensions.find("KHR_lights_punctual");
        if (e == node.extensions.end() || !e->second.IsObject() || !e->second.Get("light").IsInt()) continue;
        const int li = e->second.Get("light").GetNumberAsInt();
        const std::string who = "node " + quoted(node.name);
        if (li < 0 || size_t(li) >= w.m.lights.size()) {
            w.out.notes.push_back(who + " names light " + std::to_string(li) + ", which is not there: left out");
            continue;
        }
        const tinygltf::Light& l = w.m.lights[size_t(li)];
        const std::string what = "light " + quoted(l.name.empty() ? node.name : l.name);
        if (placed) {
            w.out.notes.push_back(what + " is left out: the profile draws the scene's first sun or point light only");
            continue;
        }
        if (l.type != "directional" && l.type != "point") {
            w.out.notes.push_back(what + " is a " + bare(l.type) + " light, left out: the profile draws a sun or a point light");
            continue;
        }
        float k[16];
        showmatrix(worldof(w.a, w.start, size_t(n)), k);
        const double c[3] = {l.color.size() == 3 ? l.color[0] : 1, l.color.size() == 3 ? l.color[1] : 1, l.color.size() == 3 ? l.color[2] : 1};
        std::string line = std::string("light ") + (l.type == "point" ? "point" : "sun");
        for (double v : c) line += " " + fmt("%.6g", v);
        // Blender's watts, as it reads them back: a sun's lux / 683 is W/m^2, a point's candela / 683 is
        // W/sr, so that the show lights by them as Blender does (1 W/m^2 a face's full colour).
        line += " " + fmt("%.6g", l.intensity / lumenperwatt);
        // A sun shines along its node's -z, the show's row 1; a point light stands at the node's place.
        const vec3 v = l.type == "point" ? vset(k[12], k[13], k[14]) : unit(vset(k[4], k[5], k[6]), vset(0, 0, -1));
        // Rounding's dust (and -0) written as 0.
        for (float x : {v.x, v.y, v.z}) line += " " + fmt("%.6g", std::fabs(x) < 5e-7f ? 0.0 : double(x));
        w.profile.push_back(line);
        placed = true;
        if (w.a.slot[size_t(n)] >= 0) w.out.notes.push_back(what + " moves in the file; the profile keeps it where it is at the first frame");
    }
}

// Every material record's colour and sides by its place: "3", or "3.1" for sub-material 1 of record 3.
void materiallines(work& w) {
    auto line = [&](const std::string& place, int gm) {
        double c[4] = {1, 1, 1, 1};
        bool two = false;
        if (gm >= 0) {
            const tinygltf::Material& mat = w.m.materials[size_t(gm)];
            for (int k = 0; k < 4; k++) c[k] = std::clamp(mat.pbrMetallicRoughness.baseColorFactor[size_t(k)], 0.0, 1.0);
            two = mat.doubleSided;
        }
        std::string l = "material " + place + " color";
        for (double v : c) l += " " + fmt("%.6g", v);
        w.profile.push_back(l);
        if (two) w.profile.push_back("material " + place + " doublesided");
    };
    for (size_t i = 0; i < w.sources.size(); i++) {
        const std::vector<int>& src = w.sources[i];
        line(std::to_string(i), src.size() == 1 ? src[0] : -1);
        for (size_t k = 0; src.size() > 1 && k < src.size(); k++) line(std::to_string(i) + "." + std::to_string(k), src[k]);
    }
}

}  // namespace

bool importscene(const gltfscene& g, const importoptions& o, importresult& out, std::string& why) {
    out = importresult();
    work w{g, o, out, g.model};
    auto fail = [&](const std::string& s) {
        why = g.name + ": " + s;
        return false;
    };
    if (!prepare(w, why)) return fail(why);
    collectimages(w);
    if (!buildobjects(w, why)) return fail(why);
    wcam cam;
    if (w.camnode >= 0) lens(w, cam);
    else framecamera(w, cam);
    std::vector<run> runs = sampleframes(w);
    if (!joinruns(w, runs, cam, why)) return fail(why);
    out.anim.firstframe = int16_t(w.first);
    out.anim.lastframe = int16_t(w.last);
    out.anim.cams.push_back(std::move(cam));
    if (o.profile) {
        lights(w);
        materiallines(w);
        out.profile = "mirewort-profile 1\n";
        for (const std::string& l : w.profile) out.profile += l + "\n";
    } else if (!w.m.lights.empty()) {
        out.notes.push_back("the scene's lights are left out: a production without a drawing profile draws the show's own light");
    }
    return true;
}
