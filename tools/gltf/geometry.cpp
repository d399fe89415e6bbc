#include "tools/gltf/geometry.h"

#include <algorithm>
#include <cmath>

#include "tools/gltf/evaluate.h"
#include "tools/gltf/jsonscan.h"

namespace {

const int32_t maxcount = 32767;  // every count of the mesh file is signed 16-bit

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

}  // namespace

bool readprimitive(const gltfscene& g, int meshi, size_t k, bool skinned, geometry& geo, std::vector<std::string>& notes,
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
    if (p.attributes.count("COLOR_0"))
        notes.push_back("object " + quoted(objname) + ": " + name +
                        "'s vertex colours (COLOR_0) are left out: the mesh file has no place for them");
    std::vector<float> joints, weights;
    if (skinned) {
        auto jt = p.attributes.find("JOINTS_0"), wt = p.attributes.find("WEIGHTS_0");
        if (jt == p.attributes.end() || wt == p.attributes.end()) {
            why = name + " is skinned but has no JOINTS_0 and WEIGHTS_0";
            return false;
        }
        if (!readfloats(g, jt->second, 4, joints, why) || !readfloats(g, wt->second, 4, weights, why)) return false;
        if (joints.size() != 4 * n || weights.size() != 4 * n) {
            why = name + "'s attributes have different counts";
            return false;
        }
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
    const std::vector<std::array<uint32_t, 3>> tris = triangles(idx, p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode);
    const uint32_t base = uint32_t(geo.pos.size());
    geo.pos.reserve(base + n);
    geo.nrm.reserve(base + n);
    geo.tris.reserve(geo.tris.size() + tris.size());
    geo.sub.reserve(geo.sub.size() + tris.size());
    for (size_t i = 0; i < n; i++) geo.pos.push_back(showpoint(&pos[3 * i]));
    for (size_t i = 0; skinned && i < n; i++) {
        size_t best = 0;
        for (size_t c = 1; c < 4; c++)
            if (weights[4 * i + c] > weights[4 * i + best]) best = c;
        geo.joint.push_back(int(joints[4 * i + best]));
    }
    if (!nrm.empty()) {
        for (size_t i = 0; i < n; i++) geo.nrm.push_back(unit(showpoint(&nrm[3 * i]), vset(0, 0, 1)));
    } else {
        smoothnormals(geo, base, n, tris);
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
// One pass over the faces with the part's edge lists kept between them: longer than most, since cut
// apart every piece would pass the same lists around.
std::vector<wobject> fitobject(const geometry& geo) {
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
        parts.back().material = 0;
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
