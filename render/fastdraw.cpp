#include "render/fastdraw.h"

#include <GL/gl.h>

#include <cstring>

#include "render/profile.h"
#include "render/render.h"

// Only the first two components of the current coordinate are carried: everything here sends its
// coordinates with glTexCoord2f, which leaves the other two at 0 and 1, as GL starts them.
faststate currentfaststate() {
    faststate s;
    GLfloat current[4] = {0, 0, 0, 1};
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, current);
    s.st[0] = current[0];
    s.st[1] = current[1];
    s.texturing = glIsEnabled(GL_TEXTURE_2D);
    s.blending = glIsEnabled(GL_BLEND);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    s.bound = GLuint(bound);
    return s;
}

namespace {

// A run ends at corner n with the vertices it named.
void endrun(fastframe& out, int32_t n, uint32_t low, uint32_t high) {
    fastrun& r = out.runs.back();
    r.count = n - r.first;
    r.low = low;
    r.high = high;
}

}  // namespace

void growframe(const scene& s, std::vector<fastcorner>& verts, std::vector<uint32_t>& indices, std::vector<int32_t>& slot) {
    size_t total = 0;
    int32_t widest = 0;
    for (int32_t g = 0; s.geomobjlist && g < s.geomobjcount; g++) {
        const geomobj& obj = s.geomobjlist[g];
        if (obj.facelist && obj.facecount > 0) total += size_t(obj.facecount);
        if (obj.vertlist && obj.vertcount > widest) widest = obj.vertcount;
    }
    if (indices.size() < 3 * total) indices.resize(3 * total);
    if (verts.size() < 3 * total) verts.resize(3 * total);
    if (slot.size() < size_t(widest)) slot.resize(size_t(widest));
}

void buildfast(scene& s, int32_t frame, const faststate& from, fastframe& out) {
    faststate at = from;
    out.runs.clear();
    out.sent = false;
    out.disable = false;

    growframe(s, out.verts, out.indices, out.slot);
    uint32_t* index = out.indices.data();
    fastcorner* verts = out.verts.data();
    int32_t* slot = out.slot.data();
    int32_t n = 0;
    uint32_t made = 0, low = UINT32_MAX, high = 0;
    out.runs.push_back({0, 0, 0, 0, false, 0, false});

    const matrix V = poseview(s, frame);
    const face* last = nullptr;
    for (int32_t g = 0; s.geomobjlist && g < s.geomobjcount; g++) {
        geomobj& obj = s.geomobjlist[g];
        poseobject(obj, frame, V);
        const objtexture* match = findobjtexture(obj.name);
        const int32_t vertcount = obj.vertlist ? obj.vertcount : 0;
        if (vertcount > 0) std::memset(slot, 0xff, size_t(vertcount) * sizeof(int32_t));

        for (int32_t f = 0; obj.facelist && f < obj.facecount; f++) {
            const face& fc = obj.facelist[f];
            const bool mapped = fc.material->mapped != 0;
            if (mapped) {
                // The calls of a mapped face; a new run only where they change something.
                const bool bind = match && match->texname != at.bound;
                const bool blend = match && match->blend && !at.blending;
                if (!at.texturing || bind || blend) {
                    endrun(out, n, low, high);
                    out.runs.push_back({n, 0, 0, 0, !at.texturing, bind ? match->texname : 0, blend});
                    low = UINT32_MAX, high = 0;
                    at.texturing = true;
                    if (bind) at.bound = match->texname;
                    if (blend) at.blending = true;
                }
            }
            // A face without coordinates of its own takes the current one, the last sent (by the frame
            // before or its overlays, too).
            const bool texcoords = mapped && obj.tvertcount != 0;
            for (int c = 0; c < 3; c++) {
                if (texcoords) {
                    at.st[0] = fc.tverts[c]->u;
                    at.st[1] = fc.tverts[c]->v;
                }
                // The vert's entry serves again when it carries the very same coordinate.
                const int32_t i = fc.vertidx[c];
                const bool own = i >= 0 && i < vertcount && obj.vertlist + i == fc.verts[c];
                int32_t e = own ? slot[i] : -1;
                if (e < 0 || std::memcmp(verts[e].t, at.st, sizeof at.st) != 0) {
                    const vert& v = *fc.verts[c];
                    fastcorner& k = verts[made];
                    // Camera frame (x right, y ahead, z up) to GL eye space (x right, y up, -z ahead).
                    k.t[0] = at.st[0], k.t[1] = at.st[1];
                    k.n[0] = v.tnormal.x, k.n[1] = v.tnormal.z, k.n[2] = -v.tnormal.y;
                    k.p[0] = v.tpos.x, k.p[1] = v.tpos.z, k.p[2] = -v.tpos.y;
                    e = int32_t(made++);
                    if (own) slot[i] = e;
                }
                index[n++] = uint32_t(e);
                if (uint32_t(e) < low) low = uint32_t(e);
                if (uint32_t(e) > high) high = uint32_t(e);
            }
            out.sent |= texcoords;
            last = &fc;
        }
    }
    endrun(out, n, low, high);
    out.used = n;
    out.st[0] = at.st[0];
    out.st[1] = at.st[1];
    out.disable = last && last->material->mapped;
}

void pointarrays(const std::vector<fastcorner>& verts) {
    const fastcorner* k = verts.data();
    glVertexPointer(3, GL_FLOAT, sizeof(fastcorner), k ? k->p : nullptr);
    glNormalPointer(GL_FLOAT, sizeof(fastcorner), k ? k->n : nullptr);
    glTexCoordPointer(2, GL_FLOAT, sizeof(fastcorner), k ? k->t : nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

void submitfast(const fastframe& f) {
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_NORMALIZE);
    pointarrays(f.verts);
    for (const fastrun& r : f.runs) {
        if (r.texturing) glEnable(GL_TEXTURE_2D);
        if (r.bind) glBindTexture(GL_TEXTURE_2D, r.bind);
        if (r.blend) glEnable(GL_BLEND);
        if (r.count > 0)
            glDrawRangeElements(GL_TRIANGLES, r.low, r.high, r.count, GL_UNSIGNED_INT, f.indices.data() + r.first);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // The current values the per-face calls leave: the last corner's normal, the last coordinate sent.
    if (f.used > 0) glNormal3fv(f.verts[f.indices[size_t(f.used - 1)]].n);
    if (f.sent) glTexCoord2f(f.st[0], f.st[1]);
    if (f.disable) glDisable(GL_TEXTURE_2D);
}

void drawscenefast(scene& s, int32_t frame) {
    // A profile production has one drawing, the player's.
    if (s.look.present) return drawprofile(s, frame);
    thread_local fastframe f;
    buildfast(s, frame, currentfaststate(), f);
    submitfast(f);
}
