#include "tools/gltf/geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tools/gltf/evaluate.h"
#include "tools/gltf/jsonscan.h"

namespace {


std::string quoted(const std::string& s) { return echoed(s); }

vec3 showpoint(const float* p) {
    const double in[3] = {p[0], p[1], p[2]};
    double out[3];
    toshow(in, out);
    return vset(float(out[0]), float(out[1]), float(out[2]));
}

}  // namespace



vec3 cross3(vec3 a, vec3 b) { return vset(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
vec3 sub3(vec3 a, vec3 b) { return vset(a.x - b.x, a.y - b.y, a.z - b.z); }
vec3 unit(vec3 a, vec3 fallback) {
    const double l = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
    return l > 0 && std::isfinite(l) ? vset(float(a.x / l), float(a.y / l), float(a.z / l)) : fallback;
}

namespace {

// An index list as triangles in glTF's order, which the mesh file keeps: counter-clockwise seen from the front.
std::vector<std::array<uint32_t, 3>> triangles(const std::vector<uint32_t>& idx, int mode) {
    std::vector<std::array<uint32_t, 3>> tris;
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
    return tris;
}

// Smooth normals from the faces around each of the n vertices from base, weighted by their areas.
void smoothnormals(geometry& geo, uint32_t base, size_t n, const std::vector<std::array<uint32_t, 3>>& tris) {
    std::vector<vec3> acc(n, vset(0, 0, 0));
    for (const auto& t : tris) {
        const vec3 a = geo.pos[base + t[0]], b = geo.pos[base + t[1]], c = geo.pos[base + t[2]];
        const vec3 fn = cross3(sub3(b, a), sub3(c, a));
        for (uint32_t v : t) acc[v] = vset(acc[v].x + fn.x, acc[v].y + fn.y, acc[v].z + fn.z);
    }
    for (size_t i = 0; i < n; i++) geo.nrm.push_back(unit(acc[i], vset(0, 0, 1)));
}

using triangle = std::array<uint32_t, 3>;

// Points and lines, which the show cannot draw, are noted and left out: false for those.
bool drawstriangles(const tinygltf::Primitive& p, const std::string& name, const std::string& objname,
                    std::vector<std::string>& notes) {
    if (p.mode == TINYGLTF_MODE_TRIANGLES || p.mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
        p.mode == TINYGLTF_MODE_TRIANGLE_FAN || p.mode == -1)
        return true;
    notes.push_back("object " + quoted(objname) + ": " + name + " draws " +
                    (p.mode == TINYGLTF_MODE_POINTS ? "points" : "lines") + ", which the show cannot draw: left out");
    return false;
}

// A primitive's vertex attributes as the file holds them: n positions, then normals, texture coordinates,
// joints and weights where it has them, each list n long.
struct attributes {
    size_t n = 0;
    std::vector<float> pos, nrm, uv, joints, weights;
};

// A skinned primitive's joints and weights, four to a vertex.
bool readjoints(const gltfscene& g, const tinygltf::Primitive& p, const std::string& name, attributes& a,
                std::string& why) {
    auto jt = p.attributes.find("JOINTS_0"), wt = p.attributes.find("WEIGHTS_0");
    if (jt == p.attributes.end() || wt == p.attributes.end()) {
        why = name + " is skinned but has no JOINTS_0 and WEIGHTS_0";
        return false;
    }
    if (!readfloats(g, jt->second, 4, a.joints, why) || !readfloats(g, wt->second, 4, a.weights, why)) return false;
    if (a.joints.size() != 4 * a.n || a.weights.size() != 4 * a.n) {
        why = name + "'s attributes have different counts";
        return false;
    }
    return true;
}

bool readattributes(const gltfscene& g, const tinygltf::Primitive& p, const std::string& name, bool skinned,
                    const std::string& objname, attributes& a, std::vector<std::string>& notes, std::string& why) {
    auto at = p.attributes.find("POSITION");
    if (at == p.attributes.end()) {
        why = name + " has no POSITION";
        return false;
    }
    if (!readfloats(g, at->second, 3, a.pos, why)) return false;
    a.n = a.pos.size() / 3;
    for (float v : a.pos)
        if (!std::isfinite(v)) {
            why = name + " holds a position that is not a number";
            return false;
        }
    auto nt = p.attributes.find("NORMAL");
    if (nt != p.attributes.end() && (!readfloats(g, nt->second, 3, a.nrm, why))) return false;
    auto ut = p.attributes.find("TEXCOORD_0");
    if (ut != p.attributes.end() && !readfloats(g, ut->second, 2, a.uv, why)) return false;
    if ((!a.nrm.empty() && a.nrm.size() != 3 * a.n) || (ut != p.attributes.end() && a.uv.size() != 2 * a.n)) {
        why = name + "'s attributes have different counts";
        return false;
    }
    if (p.attributes.count("COLOR_0"))
        notes.push_back("object " + quoted(objname) + ": " + name +
                        "'s vertex colours (COLOR_0) are left out: the mesh file has no place for them");
    return !skinned || readjoints(g, p, name, a, why);
}

// The primitive's triangles over its n vertices: by its indices, or the vertices in order when it has none.
bool readtriangles(const gltfscene& g, const tinygltf::Primitive& p, size_t n, const std::string& name,
                   std::vector<triangle>& tris, std::string& why) {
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
    tris = triangles(idx, p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode);
    return true;
}

// The vertices appended from base in the show's axes: each with the joint that weighs most on it,
// the file's normals or smooth ones, and texture coordinates once any primitive of the object has them.
void addvertices(geometry& geo, uint32_t base, const attributes& a, bool skinned, const std::vector<triangle>& tris) {
    const size_t n = a.n;
    for (size_t i = 0; i < n; i++) geo.pos.push_back(showpoint(&a.pos[3 * i]));
    for (size_t i = 0; skinned && i < n; i++) {
        size_t best = 0;
        for (size_t c = 1; c < 4; c++)
            if (a.weights[4 * i + c] > a.weights[4 * i + best]) best = c;
        geo.joint.push_back(int(a.joints[4 * i + best]));
    }
    if (!a.nrm.empty()) {
        for (size_t i = 0; i < n; i++) geo.nrm.push_back(unit(showpoint(&a.nrm[3 * i]), vset(0, 0, 1)));
    } else {
        smoothnormals(geo, base, n, tris);
    }
    if (!a.uv.empty()) {
        if (!geo.hasuv) geo.uv.assign(base, {0.0f, 1.0f});
        geo.hasuv = true;
        for (size_t i = 0; i < n; i++) geo.uv.push_back({a.uv[2 * i], 1.0f - a.uv[2 * i + 1]});
    } else if (geo.hasuv) {
        geo.uv.resize(geo.pos.size(), {0.0f, 1.0f});
    }
}

// The object's sub-material for a glTF material, a new one at its first use.
bool materialslot(geometry& geo, int material, const std::string& objname, int8_t& slot, std::string& why) {
    auto m = std::find(geo.materials.begin(), geo.materials.end(), material);
    if (m == geo.materials.end()) {
        if (geo.materials.size() == 127) {
            why = "object " + quoted(objname) + " uses more than 127 materials";
            return false;
        }
        geo.materials.push_back(material);
        m = geo.materials.end() - 1;
    }
    slot = int8_t(m - geo.materials.begin());
    return true;
}

}  // namespace

bool readprimitive(const gltfscene& g, int meshi, size_t k, bool skinned, geometry& geo, std::vector<std::string>& notes,
                   const std::string& objname, std::string& why) {
    const tinygltf::Primitive& p = g.model.meshes[size_t(meshi)].primitives[k];
    const std::string name = "mesh " + std::to_string(meshi) + " primitive " + std::to_string(k);
    if (!drawstriangles(p, name, objname, notes)) return true;
    attributes a;
    if (!readattributes(g, p, name, skinned, objname, a, notes, why)) return false;
    std::vector<triangle> tris;
    if (!readtriangles(g, p, a.n, name, tris, why)) return false;
    const uint32_t base = uint32_t(geo.pos.size());
    geo.pos.reserve(base + a.n);
    geo.nrm.reserve(base + a.n);
    geo.tris.reserve(geo.tris.size() + tris.size());
    geo.sub.reserve(geo.sub.size() + tris.size());
    addvertices(geo, base, a, skinned, tris);
    int8_t s = 0;
    if (!materialslot(geo, p.material, objname, s, why)) return false;
    for (const triangle& t : tris) {
        geo.tris.push_back({base + t[0], base + t[1], base + t[2]});
        geo.sub.push_back(s);
    }
    return true;
}

namespace {

// An object being cut into parts, in one pass over its faces: the parts so far, the last being filled.
struct cutting {
    const geometry& geo;
    std::vector<wobject> parts;
    std::vector<int32_t> local;   // per vertex of the object: its index in the part it was last placed in
    std::vector<uint32_t> stamp;  // per vertex of the object: the number of that part
    uint32_t partno = 0;
    // The part's edges as lists in flat arrays: for each local vertex, the edges it starts (the lower end).
    std::vector<int32_t> head, enext, eother;
    std::vector<uint32_t> globalof;  // per vertex of the part: the object's vertex
};

// The last part's texture vertices and bounding corners, once its faces are all placed.
void finishpart(cutting& c) {
    if (c.parts.empty()) return;
    wobject& o = c.parts.back();
    if (c.geo.hasuv) {
        o.tverts.reserve(c.globalof.size());
        for (uint32_t v : c.globalof) o.tverts.push_back(c.geo.uv[v]);
    }
    vec3 lo = vset(0, 0, 0), hi = vset(0, 0, 0);
    for (size_t i = 0; i < o.verts.size(); i++) {
        const vec3 p = o.verts[i];
        lo = i ? vset(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)) : p;
        hi = i ? vset(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)) : p;
    }
    for (int k = 0; k < 8; k++) o.corners[k] = vset(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
}

// A new part, after donefaces faces were placed in earlier ones.
void startpart(cutting& c, size_t donefaces) {
    finishpart(c);
    c.parts.emplace_back();
    wobject& o = c.parts.back();
    o.material = 0;
    // As large as a part can be, or as what is left.
    const size_t faces = c.geo.tris.size();
    o.faces.reserve(std::min(faces - std::min(faces, donefaces), size_t(maxcount)));
    o.verts.reserve(std::min(c.geo.pos.size(), size_t(maxcount)));
    c.partno++;
    c.head.assign(size_t(maxcount), -1);
    c.enext.clear();
    c.eother.clear();
    c.globalof.clear();
}

// The part's edge between two of its vertices, added at its first use.
int16_t edgeof(cutting& c, wobject& o, int32_t a, int32_t b) {
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    int32_t e = -1;
    for (int32_t k = lo < 0 ? -1 : c.head[size_t(lo)]; k >= 0; k = c.enext[size_t(k)])
        if (c.eother[size_t(k)] == hi) {
            e = k;
            break;
        }
    // Nothing draws by the edges: past the count the file holds, the last record stands in.
    if (e < 0 && int32_t(o.edges.size()) == maxcount) e = maxcount - 1;
    if (e < 0) {
        e = int32_t(o.edges.size());
        o.edges.push_back(1);
        c.enext.push_back(c.head[size_t(lo)]);
        c.eother.push_back(hi);
        c.head[size_t(lo)] = e;
    }
    return int16_t(e);
}

// Face t into the last part, or into a new one when its vertices or faces would not fit.
void placeface(cutting& c, size_t t) {
    const geometry& geo = c.geo;
    const auto& tri = geo.tris[t];
    int32_t newv = 0;
    for (uint32_t v : tri) newv += c.stamp[v] != c.partno;
    wobject* o = &c.parts.back();
    if (int32_t(o->verts.size()) + newv > maxcount || int32_t(o->faces.size()) + 1 > maxcount) {
        startpart(c, t);
        o = &c.parts.back();
    }
    wface f;
    for (int k = 0; k < 3; k++) {
        const uint32_t v = tri[size_t(k)];
        if (c.stamp[v] != c.partno) {
            c.stamp[v] = c.partno;
            c.local[v] = int32_t(o->verts.size());
            o->verts.push_back(geo.pos[v]);
            c.globalof.push_back(v);
        }
        f.v[k] = int16_t(c.local[v]);
        f.t[k] = f.v[k];
    }
    for (int k = 0; k < 3; k++) f.e[k] = edgeof(c, *o, f.v[k], f.v[(k + 1) % 3]);
    f.sub = geo.sub[t];
    const vec3 a = geo.pos[tri[0]], b = geo.pos[tri[1]], p = geo.pos[tri[2]];
    f.normal = unit(cross3(sub3(b, a), sub3(p, a)), vset(0, 0, 1));
    // The file's vertex normals run the other way round: the first belongs to the third vertex.
    for (int k = 0; k < 3; k++) f.vnormal[k] = geo.nrm[tri[size_t(2 - k)]];
    o->faces.push_back(f);
}

}  // namespace

std::vector<wobject> fitobject(const geometry& geo) {
    cutting c{geo, {}, std::vector<int32_t>(geo.pos.size(), -1), std::vector<uint32_t>(geo.pos.size(), 0)};
    startpart(c, 0);
    for (size_t t = 0; t < geo.tris.size(); t++) placeface(c, t);
    finishpart(c);
    return std::move(c.parts);  // a member: not moved by itself
}

std::vector<geometry> splitbyjoint(const gltfscene& g, int skin, const geometry& geo, std::string& why) {
    const tinygltf::Skin& sk = g.model.skins[size_t(skin)];
    const size_t joints = sk.joints.size();
    // Each joint's inverse bind matrix as the show's row-vector matrix; identity where the file gives none.
    std::vector<float> ibm;
    if (sk.inverseBindMatrices >= 0 && !readfloats(g, sk.inverseBindMatrices, 16, ibm, why)) return {};
    if (sk.inverseBindMatrices >= 0 && ibm.size() < 16 * joints) {
        why = "skin " + std::to_string(skin) + " has fewer inverse bind matrices than joints";
        return {};
    }
    std::vector<std::array<float, 16>> into(joints);
    for (size_t j = 0; j < joints; j++) {
        dmat d = dident();
        if (!ibm.empty())
            for (int e = 0; e < 16; e++) d.m[e] = ibm[16 * j + size_t(e)];
        showmatrix(d, into[j].data());
    }
    for (int j : geo.joint)
        if (j < 0 || size_t(j) >= joints) {
            why = "skin " + std::to_string(skin) + ": a vertex names joint " + std::to_string(j) + ", which the skin does not have";
            return {};
        }
    std::vector<geometry> out(joints);
    std::vector<int32_t> local(geo.pos.size(), -1);
    std::vector<int32_t> owner(geo.pos.size(), -1);  // the joint whose local is current
    for (size_t t = 0; t < geo.tris.size(); t++) {
        const auto& tri = geo.tris[t];
        const int a = geo.joint[tri[0]], b = geo.joint[tri[1]], c = geo.joint[tri[2]];
        const int j = (b == c) ? b : a;  // two of three agree, else the first
        geometry& o = out[size_t(j)];
        const float* m = into[size_t(j)].data();
        std::array<uint32_t, 3> nt{};
        for (int k = 0; k < 3; k++) {
            const uint32_t v = tri[size_t(k)];
            if (owner[v] != j) {
                owner[v] = j;
                local[v] = int32_t(o.pos.size());
                const vec3 p = geo.pos[v], n = geo.nrm[v];
                o.pos.push_back(vset(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                                     p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]));
                o.nrm.push_back(unit(vset(n.x * m[0] + n.y * m[4] + n.z * m[8], n.x * m[1] + n.y * m[5] + n.z * m[9],
                                          n.x * m[2] + n.y * m[6] + n.z * m[10]),
                                     vset(0, 0, 1)));
                if (geo.hasuv) o.uv.push_back(geo.uv[v]);
            }
            nt[size_t(k)] = uint32_t(local[v]);
        }
        o.hasuv = geo.hasuv;
        o.tris.push_back(nt);
        // The same materials in the same order, so that sub numbers stand.
        o.materials = geo.materials;
        o.sub.push_back(geo.sub[t]);
    }
    return out;
}
