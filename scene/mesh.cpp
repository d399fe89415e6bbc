#include "scene/mesh.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "io/reader.h"
#include "platform/hostpath.h"
#include "scene/texpool.h"

namespace {

// Smallest number of file bytes one entry of each list takes; a count is checked against the bytes
// left before its list is allocated.
const size_t materialbytes = 3 + 1 + 2;                    // colour, empty name, sub-material count
const size_t objectbytes = 2 + 1 + 96 + 2 + 2 + 2 + 2;     // index, empty name, corners, four counts
const size_t vertbytes = 12;
const size_t facebytes = 13;
const size_t tvertbytes = 8;
const size_t tindexbytes = 6;
const size_t normalbytes = 48;

// Real files nest sub-materials a level or two; the bound keeps a crafted file off the end of the stack.
const int maxdepth = 256;

// A list large enough to hold whole huge pages is first touched a huge page at a time: one fault where
// there would be 512. The advice is a hint; where the system has none to give it changes nothing.
void hugepages(void* p, size_t bytes) {
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t start = (uintptr_t(p) + huge - 1) & ~(huge - 1), end = (uintptr_t(p) + bytes) & ~(huge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// A negative count is refused like a failed allocation of its list. The records are constructed as
// their type says: the large lists (vertices, edges, faces, texture vertices) are plain records, left
// unset and written whole by the one loop that decodes them.
template <typename T>
T* allocate(int32_t n, bool zeroed = false) {
    if (n < 0) return nullptr;
    T* p = zeroed ? new (std::nothrow) T[size_t(n)]() : new (std::nothrow) T[size_t(n)];
    if (p && !zeroed) hugepages(p, sizeof(T) * size_t(n));
    return p;
}

// The standard error report of an allocation that failed.
int32_t nomem(const loadctx& c, const char* label) {
    reportsys(c, label, ENOMEM);
    return mesh_nomemory;
}

// The images a material table names, loaded in the table's order once it has been read (or 128 of them
// are waiting): all of them are asked for (prefetchtexture) before the first is waited for.
struct pendingimage {
    material* m;
    std::string name;
};

void loadimages(const loadctx& c, scene& s, std::vector<pendingimage>& images) {
    for (pendingimage& p : images) p.m->texture = gettexture(c, *s.pool, p.name.c_str());
    images.clear();
}

// mesh_nomemory for a failed allocation, reported by the caller once the images before it are loaded;
// a failed read shows in the reader.
int32_t readmaterialtree(const loadctx& c, scene& s, material& m, reader& r, const std::string& where, int depth,
                         std::vector<pendingimage>& images) {
    m.red = readu8(r, where.c_str());
    m.green = readu8(r, where.c_str());
    m.blue = readu8(r, where.c_str());
    std::string image;
    if (!readstring(r, image, 1023, ("the image name of " + where).c_str())) return mesh_loaded;
    m.hastexture = image.empty() ? 0 : 1;
    m.texture = nullptr;
    if (!image.empty() && s.pool) {
        prefetchtexture(c, image.c_str());
        images.push_back({&m, image});
        // A pool holds 128 images: a longer wait list would only hold a crafted file's names.
        if (images.size() == 128) loadimages(c, s, images);
    }
    m.mapped = 0;
    m.subcount = reads16(r, ("the sub-material count of " + where).c_str());
    if (m.subcount <= 0 || r.failed) return mesh_loaded;
    if (depth >= maxdepth) {
        failreader(r, where + " nests sub-materials deeper than " + std::to_string(maxdepth) + " levels");
        return mesh_loaded;
    }
    if (!need(r, size_t(m.subcount) * materialbytes, ("the sub-materials of " + where).c_str())) return mesh_loaded;
    m.sublist = allocate<material>(m.subcount);
    if (!m.sublist) return mesh_nomemory;
    for (int32_t j = 0; j < m.subcount && !r.failed; j++) {
        int32_t status = readmaterialtree(c, s, m.sublist[j], r, where + "." + std::to_string(j), depth + 1, images);
        if (status) return status;
    }
    return mesh_loaded;
}

// A material tree and its images; a failed allocation reported after the images read before it.
int32_t readmaterialimages(const loadctx& c, scene& s, material& m, reader& r, const std::string& where,
                           std::vector<pendingimage>& images) {
    const int32_t status = readmaterialtree(c, s, m, r, where, 0, images);
    loadimages(c, s, images);
    if (status) nomem(c, "Not enough memory");
    return status;
}

// The line of a malformed file: the reader's error, at the byte where the bad field starts.
int32_t refuse(reader& r, const std::string& why, size_t at) {
    failreader(r, why);
    r.failpos = at;
    return mesh_unreadable;
}

int32_t badindex(reader& r, const geomobj& g, int32_t k, const char* kind, int32_t index, int32_t count,
                 const char* list, size_t at) {
    return refuse(r,
                  "object '" + std::string(g.name) + "' face " + std::to_string(k) + " has " + kind + " index " +
                      std::to_string(index) + ", but the object has " + std::to_string(count) + " " + list,
                  at);
}

// Faces from k on, as a failed read leaves them: no links, so nothing that walks the scene follows one.
void clearfaces(geomobj& g, int32_t k) {
    if (k < g.facecount) std::memset(static_cast<void*>(&g.facelist[k]), 0, sizeof(face) * size_t(g.facecount - k));
}

// A list's count, then its bytes, checked whole before the list is allocated: false with the reader
// failed. A negative count takes no bytes and is refused by the allocation after; at is where the list
// starts.
bool takelist(reader& r, int32_t& count, size_t entrybytes, const char* list, const std::string& of,
              const uint8_t*& p, size_t& at) {
    count = reads16(r, ("the " + std::string(list) + " count" + of).c_str());
    if (r.failed) return false;
    at = r.pos;
    p = nullptr;
    return count < 0 || (p = take(r, size_t(count) * entrybytes, ("the " + std::string(list) + " list" + of).c_str()));
}

int32_t readverts(const loadctx& c, geomobj& g, reader& r, const std::string& of) {
    const uint8_t* p;
    size_t at;
    if (!takelist(r, g.vertcount, vertbytes, "vertex", of, p, at)) return mesh_unreadable;
    g.vertlist = allocate<vert>(g.vertcount);
    if (!g.vertlist) return nomem(c, "vertlist");
    // A vertex no face names keeps a zero normal; the per-frame fields start zero too.
    for (int32_t v = 0; v < g.vertcount; v++, p += vertbytes)
        g.vertlist[v] = vert{getvec3(p), vec3{0, 0, 0}, vec3{0, 0, 0}, vec3{0, 0, 0}};
    return mesh_loaded;
}

int32_t readedges(const loadctx& c, geomobj& g, reader& r, const std::string& of) {
    const uint8_t* p;
    size_t at;
    if (!takelist(r, g.edgecount, 1, "edge", of, p, at)) return mesh_unreadable;
    g.edgelist = allocate<edge>(g.edgecount);
    if (!g.edgelist) return nomem(c, "edgelist");
    for (int32_t e = 0; e < g.edgecount; e++) g.edgelist[e].flags = p[e];
    return mesh_loaded;
}

// The object's material index m, read at mat, checked once there are faces to take it: out of range, or
// -1 with no material to fall back on, refuses the file there with no face linked.
int32_t checkmaterial(const scene& s, geomobj& g, reader& r, int32_t m, size_t mat) {
    if (g.facecount <= 0) return mesh_loaded;
    const bool outside = m >= s.materialcount || m < -1;
    const bool nofallback = m == -1 && s.materialcount == 0;
    if (outside || nofallback) clearfaces(g, 0);
    const std::string object = "object '" + std::string(g.name) + "'";
    if (outside)
        return refuse(r,
                      object + " face 0 has material index " + std::to_string(m) + ", but the file has " +
                          std::to_string(s.materialcount) + " materials",
                      mat);
    if (nofallback) return refuse(r, object + " face 0 has no material, and the file has none to fall back on", mat);
    return mesh_loaded;
}

// Faces link their vertices (in reverse order), edges and material; texture vertices and normals come
// later in the file.
int32_t readfaces(const loadctx& c, scene& s, geomobj& g, reader& r, const std::string& of, int32_t m, size_t mat) {
    const uint8_t* p;
    size_t faces;
    if (!takelist(r, g.facecount, facebytes, "face", of, p, faces)) return mesh_unreadable;
    g.facelist = allocate<face>(g.facecount);
    if (!g.facelist) return nomem(c, "facelist");
    if (const int32_t status = checkmaterial(s, g, r, m, mat)) return status;
    // The face's top-level material; none for -1 (the faces then take the first). Faces exist only where m
    // was checked above.
    material* top = m >= 0 && m < s.materialcount ? &s.materiallist[m] : nullptr;
    for (int32_t k = 0; k < g.facecount; k++, p += facebytes) {
        face& f = g.facelist[k];
        const size_t at = faces + size_t(k) * facebytes;
        const int32_t v[3] = {gets16(p), gets16(p + 2), gets16(p + 4)};
        const int32_t e[3] = {gets16(p + 6), gets16(p + 8), gets16(p + 10)};
        const int32_t sub = int8_t(p[12]);
        for (int j = 0; j < 3; j++)
            if (v[j] < 0 || v[j] >= g.vertcount) {
                clearfaces(g, k);
                return badindex(r, g, k, "vertex", v[j], g.vertcount, "vertices", at + 2 * j);
            }
        for (int j = 0; j < 3; j++)
            if (e[j] < 0 || e[j] >= g.edgecount) {
                clearfaces(g, k);
                return badindex(r, g, k, "edge", e[j], g.edgecount, "edges", at + 6 + 2 * j);
            }
        for (int j = 0; j < 3; j++) {
            f.vertidx[j] = v[2 - j];
            f.verts[j] = &g.vertlist[v[2 - j]];
            f.edges[j] = &g.edgelist[e[j]];
            f.tverts[j] = nullptr;
        }
        f.normal = vec3{0, 0, 0};
        if (!top) {
            f.material = &s.materiallist[0];
            reportline(c, report_warning,
                       "obj '" + std::string(g.name) + "' face " + std::to_string(k) + " has no material!");
        } else {
            // The non-negative remainder, so large numbers an exporter wrote as negative still land.
            f.material = top->subcount <= 0 ? top : &top->sublist[(sub % top->subcount + top->subcount) % top->subcount];
        }
    }
    return mesh_loaded;
}

// Texture vertices, then each face's three indices into them; a face's material is mapped when the object
// has texture vertices, unmapped when it has none.
int32_t readtexture(const loadctx& c, geomobj& g, reader& r, const std::string& of) {
    g.tvertcount = reads16(r, ("the texture vertex count" + of).c_str());
    if (r.failed) return mesh_unreadable;
    if (g.tvertcount == 0) {
        for (int32_t k = 0; k < g.facecount; k++) g.facelist[k].material->mapped = 0;
        return mesh_loaded;
    }
    const uint8_t* p = nullptr;
    if (g.tvertcount > 0 && !(p = take(r, size_t(g.tvertcount) * tvertbytes, ("the texture vertex list" + of).c_str())))
        return mesh_unreadable;
    g.tvertlist = allocate<tvert>(g.tvertcount);
    if (!g.tvertlist) return nomem(c, "tvertlist");
    for (int32_t t = 0; t < g.tvertcount; t++, p += tvertbytes) {
        float u = getf32(p);
        float v = float(1.0 - getf32(p + 4));
        // Written so that NaN fails the first test and becomes 0.
        g.tvertlist[t].u = !(u >= 0.0f) ? 0.0f : u > 1.0f ? 1.0f : u;
        g.tvertlist[t].v = !(v >= 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v;
    }
    size_t indices = r.pos;
    if (!(p = take(r, size_t(g.facecount) * tindexbytes, ("the texture indices" + of).c_str()))) return mesh_unreadable;
    for (int32_t k = 0; k < g.facecount; k++, p += tindexbytes) {
        face& f = g.facelist[k];
        const int32_t t[3] = {gets16(p), gets16(p + 2), gets16(p + 4)};
        for (int j = 0; j < 3; j++)
            if (t[j] < 0 || t[j] >= g.tvertcount)
                return badindex(r, g, k, "texture vertex", t[j], g.tvertcount, "texture vertices",
                                indices + size_t(k) * tindexbytes + 2 * j);
        for (int j = 0; j < 3; j++) f.tverts[j] = &g.tvertlist[t[2 - j]];
        f.material->mapped = 1;
    }
    return mesh_loaded;
}

// Each face's normal and those of its three vertices; a vertex shared by faces keeps the last.
int32_t readnormals(geomobj& g, reader& r, const std::string& of) {
    const uint8_t* p = take(r, size_t(g.facecount) * normalbytes, ("the normals" + of).c_str());
    if (!p) return mesh_unreadable;
    for (int32_t k = 0; k < g.facecount; k++, p += normalbytes) {
        face& f = g.facelist[k];
        f.normal = getvec3(p);
        for (int j = 0; j < 3; j++) f.verts[j]->normal = getvec3(p + 12 + 12 * j);
    }
    return mesh_loaded;
}

// Reads one object record; 0, 1 malformed (the reader holds the reason) or 2 allocation. Each list is
// checked against the bytes left once, then decoded in one loop over its bytes.
int32_t readobject(const loadctx& c, scene& s, geomobj& g, reader& r, int32_t i) {
    const size_t mat = r.pos;
    const int32_t m = reads16(r, ("the material index of object " + std::to_string(i)).c_str());
    std::string name;
    if (!readstring(r, name, 255, ("the name of object " + std::to_string(i)).c_str())) return mesh_unreadable;
    g.name = new (std::nothrow) char[name.size() + 1];
    if (!g.name) return nomem(c, "name");
    std::memcpy(g.name, name.c_str(), name.size() + 1);
    const std::string of = " of object '" + name + "'";
    for (vec3& corner : g.corners) corner = readvec3(r, ("the corners" + of).c_str());

    int32_t status = readverts(c, g, r, of);
    if (!status) status = readedges(c, g, r, of);
    if (!status) status = readfaces(c, s, g, r, of, m, mat);
    if (!status) status = readtexture(c, g, r, of);
    if (!status) status = readnormals(g, r, of);
    return status;
}

}  // namespace

int32_t readmaterial(const loadctx& c, scene& s, material& m, reader& r) {
    std::vector<pendingimage> images;
    return readmaterialimages(c, s, m, r, "a material", images);
}

int32_t loadmesh(const loadctx& c, scene& s, const char* path) {
    std::string host = hostpath(c.root, path);
    reader r;
    if (!openreader(r, inroot(c.root, host), host, 0)) {
        reportopen(c, r, "Unable to open file");
        return mesh_unreadable;
    }
    return readchecked(c, r, 1, [&](const loadctx& held) { return readmesh(held, s, r); });
}

int32_t readmesh(const loadctx& c, scene& s, reader& r) {
    auto malformed = [&c, &r]() {
        reportline(c, report_failure, readerror(r));
        return mesh_unreadable;
    };

    // The magic is compared as a string, so byte 11 must be its zero; a short file that starts like
    // one is a cut mesh file, anything else is no mesh file at all.
    static const char magic[12] = "_PellumMesh";
    size_t have = bytesleft(r) < 12 ? bytesleft(r) : 12;
    const uint8_t* head = peek(r, have);
    if (have && head && std::memcmp(head, magic, have) != 0) {
        reportsys(c, "This is not a valid mesh file\n", 0);
        return mesh_unreadable;
    }
    uint8_t header[12];
    readbytes(r, header, 12, "the header");
    reads16(r, "the header");
    if (r.failed) return malformed();

    s.materialcount = reads16(r, "the material count");
    if (r.failed) return malformed();
    if (s.materialcount >= 0 && !need(r, size_t(s.materialcount) * materialbytes, "the material list"))
        return malformed();
    s.materiallist = allocate<material>(s.materialcount);
    if (!s.materiallist) return nomem(c, "Not enough memory");
    // The whole table is read, each image asked for as it comes, before the first image is loaded.
    std::vector<pendingimage> images;
    for (int32_t i = 0; i < s.materialcount; i++) {
        if (readmaterialtree(c, s, s.materiallist[i], r, "material " + std::to_string(i), 0, images)) {
            // Only a failed allocation stops a material.
            loadimages(c, s, images);
            nomem(c, "Not enough memory");
            reportsys(c, "readmaterial", ENOMEM);
            return mesh_nomemory;
        }
        if (r.failed) {
            loadimages(c, s, images);
            return malformed();
        }
    }
    loadimages(c, s, images);

    s.geomobjcount = reads16(r, "the object count");
    s.camcount = reads16(r, "the camera count");
    s.lightcount = reads16(r, "the light count");
    if (r.failed) return malformed();
    if (s.geomobjcount >= 0 && !need(r, size_t(s.geomobjcount) * objectbytes, "the object list"))
        return malformed();
    s.geomobjlist = allocate<geomobj>(s.geomobjcount);
    if (!s.geomobjlist) return nomem(c, "geomobj");
    s.camlist = allocate<cam>(s.camcount, true);  // cams and lights: few, and read as constructed
    if (!s.camlist) return nomem(c, "cam");
    s.lightlist = allocate<light>(s.lightcount, true);
    if (!s.lightlist) return nomem(c, "light");
    for (int32_t i = 0; i < s.geomobjcount; i++) {
        int32_t status = readobject(c, s, s.geomobjlist[i], r, i);
        if (status == mesh_nomemory) return mesh_nomemory;
        if (status || r.failed) return malformed();
    }
    return mesh_loaded;
}
