#include "render/profile.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "anim/anim.h"
#include "render/render.h"

namespace {

const float pi = 3.14159265358979f;

// Where a material stands in the table: "3", "3.1" for a sub-material; empty when it is in none.
bool placeof(const material& at, const material* m, const std::string& here, std::string& out) {
    if (&at == m) {
        out = here;
        return true;
    }
    for (int32_t i = 0; at.sublist && i < at.subcount; i++)
        if (placeof(at.sublist[i], m, here + "." + std::to_string(i), out)) return true;
    return false;
}

std::string placeof(const scene& s, const material* m) {
    std::string out;
    for (int32_t i = 0; s.materiallist && i < s.materialcount; i++)
        if (placeof(s.materiallist[i], m, std::to_string(i), out)) break;
    return out;
}

// A linear colour component as the display shows it.
float display(float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }

// What a face is drawn with: its material's image where it has coordinates, its colour, its sides.
profilerun lookof(const scene& s, const material* m, bool texcoords) {
    profilerun r{};
    const profilematerial pm = profileof(s.look, placeof(s, m));
    if (pm.colored) {
        for (int k = 0; k < 3; k++) r.color[k] = display(pm.color[k]);
        r.color[3] = pm.color[3];
    } else {
        r.color[0] = float(m->red) / 255.0f, r.color[1] = float(m->green) / 255.0f;
        r.color[2] = float(m->blue) / 255.0f, r.color[3] = 1.0f;
    }
    const texslot* t = m->texture;
    const bool image = texcoords && t && t->pixels;
    r.texname = image ? uint32_t(t->glname) : 0;
    r.blend = r.color[3] < 1.0f || (image && t->depth == 32);
    r.cull = !pm.doublesided;
    return r;
}

bool samelook(const profilerun& a, const profilerun& b) {
    return a.texname == b.texname && a.blend == b.blend && a.cull == b.cull &&
           std::memcmp(a.color, b.color, sizeof a.color) == 0;
}

// gluPerspective's matrix.
void perspective(float fovy, float nearplane, float farplane, float* m) {
    const float f = 1.0f / std::tan(fovy / 2), aspect = 4.0f / 3.0f;
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (farplane + nearplane) / (nearplane - farplane);
    m[11] = -1;
    m[14] = 2 * farplane * nearplane / (nearplane - farplane);
}

// The light in GL's eye space: GL takes a direction towards the light, the profile the way it travels.
void placelight(const profile& p, const matrix& V, profileframe& out) {
    const profilelight& l = p.light;
    out.lit = l.kind != light_none;
    if (!out.lit) return;
    const bool sun = l.kind == light_sun;
    const vec3 e = sun ? xformdir(vset(-l.at.x, -l.at.y, -l.at.z), V) : xformpoint(l.at, V);
    out.lightpos[0] = e.x, out.lightpos[1] = e.z, out.lightpos[2] = -e.y, out.lightpos[3] = sun ? 0.0f : 1.0f;
    // A sun of strength 1 lights a face turned to it in its full colour; a point light gives what a sun of
    // its strength over the distance squared would.
    const float scale = sun ? l.strength : (l.strength > 0 ? 1.0f : 0.0f);
    for (int k = 0; k < 3; k++) out.diffuse[k] = display(l.color[k]) * scale;
    out.diffuse[3] = 1.0f;
    out.quadratic = sun || !(l.strength > 0) ? 0.0f : 1.0f / l.strength;
}

// Seen from its back (clockwise faces are fronts): the eye, at the origin, on the other side of it.
bool seenfromback(const fastcorner* k) {
    const float a[3] = {k[1].p[0] - k[0].p[0], k[1].p[1] - k[0].p[1], k[1].p[2] - k[0].p[2]};
    const float b[3] = {k[2].p[0] - k[0].p[0], k[2].p[1] - k[0].p[1], k[2].p[2] - k[0].p[2]};
    const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return n[0] * k[0].p[0] + n[1] * k[0].p[1] + n[2] * k[0].p[2] < 0;
}

}  // namespace

float profilefov(const scene& s, int32_t frame) {
    if (!s.camlist || s.camcount < 1) return pi / 3;
    const cam& c = s.camlist[0];
    if (!c.fovlist || c.fovcount < 1) return pi / 3;
    int32_t k = selectkey(c.poslist, c.poscount, frame);
    if (k < 0) k = 0;
    if (k >= c.fovcount) k = c.fovcount - 1;
    const float fov = c.fovlist[k];
    // A lens GL cannot draw is the show's own.
    return fov > 0.001f && fov < pi - 0.001f ? fov : pi / 3;
}

void buildprofile(scene& s, int32_t frame, profileframe& out) {
    out.runs.clear();
    growframe(s, out.verts, out.indices, out.slot);
    uint32_t* index = out.indices.data();
    fastcorner* verts = out.verts.data();
    int32_t* slot = out.slot.data();
    int32_t n = 0;
    uint32_t made = 0;

    perspective(profilefov(s, frame), s.look.nearplane, s.look.farplane, out.projection);
    const matrix V = poseview(s, frame);
    placelight(s.look, V, out);
    for (int32_t g = 0; s.geomobjlist && g < s.geomobjcount; g++) {
        geomobj& obj = s.geomobjlist[g];
        poseobject(obj, frame, V);
        const int32_t vertcount = obj.vertlist ? obj.vertcount : 0;
        if (vertcount > 0) std::memset(slot, 0xff, size_t(vertcount) * sizeof(int32_t));
        const material* had = nullptr;
        bool hadcoords = false;
        profilerun look{};
        bool newobject = true;  // every object starts a run: nothing carries over from the one before
        for (int32_t f = 0; obj.facelist && f < obj.facecount; f++) {
            const face& fc = obj.facelist[f];
            const bool texcoords = obj.tvertcount != 0 && fc.tverts[0] && fc.tverts[1] && fc.tverts[2];
            if (fc.material != had || texcoords != hadcoords) {
                look = lookof(s, fc.material, texcoords);
                had = fc.material;
                hadcoords = texcoords;
            }
            if (newobject || !samelook(look, out.runs.back())) {
                if (!out.runs.empty()) out.runs.back().count = n - out.runs.back().first;
                look.first = n;
                look.low = UINT32_MAX, look.high = 0;
                out.runs.push_back(look);
                newobject = false;
            }
            profilerun& run = out.runs.back();
            fastcorner k[3];
            for (int c = 0; c < 3; c++) {
                const vert& v = *fc.verts[c];
                // Camera frame (x right, y ahead, z up) to GL eye space (x right, y up, -z ahead).
                k[c].t[0] = texcoords ? fc.tverts[c]->u : 0.0f;
                k[c].t[1] = texcoords ? fc.tverts[c]->v : 0.0f;
                k[c].n[0] = v.tnormal.x, k[c].n[1] = v.tnormal.z, k[c].n[2] = -v.tnormal.y;
                k[c].p[0] = v.tpos.x, k[c].p[1] = v.tpos.z, k[c].p[2] = -v.tpos.y;
            }
            // Lit from the side seen, as GL's two-sided lighting does it.
            if (!run.cull && seenfromback(k))
                for (fastcorner& c : k)
                    for (float& x : c.n) x = -x;
            for (int c = 0; c < 3; c++) {
                const int32_t i = fc.vertidx[c];
                const bool own = i >= 0 && i < vertcount && obj.vertlist + i == fc.verts[c];
                int32_t e = own ? slot[i] : -1;
                if (e < 0 || std::memcmp(&verts[e], &k[c], sizeof k[c]) != 0) {
                    verts[made] = k[c];
                    e = int32_t(made++);
                    if (own) slot[i] = e;
                }
                index[n++] = uint32_t(e);
                if (uint32_t(e) < run.low) run.low = uint32_t(e);
                if (uint32_t(e) > run.high) run.high = uint32_t(e);
            }
        }
    }
    if (!out.runs.empty()) out.runs.back().count = n - out.runs.back().first;
}

void submitprofile(const profileframe& f) {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(f.projection);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    if (f.lit) {
        const GLfloat none[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT1, GL_POSITION, f.lightpos);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, f.diffuse);
        glLightfv(GL_LIGHT1, GL_AMBIENT, none);
        glLightfv(GL_LIGHT1, GL_SPECULAR, none);
        glLightf(GL_LIGHT1, GL_CONSTANT_ATTENUATION, f.quadratic > 0 ? 0.0f : 1.0f);
        glLightf(GL_LIGHT1, GL_LINEAR_ATTENUATION, 0.0f);
        glLightf(GL_LIGHT1, GL_QUADRATIC_ATTENUATION, f.quadratic);
    }
    pointarrays(f.verts);
    for (const profilerun& r : f.runs) {
        if (r.count <= 0) continue;
        // Every state a run draws with is set for it, so nothing of an earlier run, card or frame holds.
        if (r.texname) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, r.texname);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        if (r.blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        if (r.cull)
            glEnable(GL_CULL_FACE);
        else
            glDisable(GL_CULL_FACE);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, r.color);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, r.color);
        glDrawRangeElements(GL_TRIANGLES, r.low, r.high, r.count, GL_UNSIGNED_INT, f.indices.data() + r.first);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // Left as the show leaves it for the overlays: no texturing, no blending, backs culled.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
}

void drawprofile(scene& s, int32_t frame) {
    thread_local profileframe f;
    buildprofile(s, frame, f);
    submitprofile(f);
}

void profileimages(texpool& pool) {
    if (!pool.upload) return;
    std::vector<uint8_t> swapped;
    for (int32_t i = 0; i < 128; i++) {
        texslot& t = pool.slots[i];
        if (!t.used || !t.pixels || t.width <= 0 || t.height <= 0) continue;
        // Name 0 is no texture of its own (GL's default one, none on the page): slot 0 moves too.
        if (t.glname == 0 || iscard(uint32_t(t.glname))) t.glname = 128 + i;
        // The pool keeps the file's B G R (A) order and its rows last first, which the show draws as they
        // are; drawn as authored, an image reads as the cards do: colours as they are, first row at t = 0.
        const size_t bpp = t.depth == 32 ? 4 : 3, rowbytes = size_t(t.width) * bpp, rows = size_t(t.height);
        swapped.resize(rowbytes * rows);
        for (size_t y = 0; y < rows; y++) {
            const uint8_t* from = t.pixels + (rows - 1 - y) * rowbytes;
            uint8_t* to = swapped.data() + y * rowbytes;
            for (size_t k = 0; k < rowbytes; k += bpp) {
                to[k] = from[k + 2], to[k + 1] = from[k + 1], to[k + 2] = from[k];
                if (bpp == 4) to[k + 3] = from[k + 3];
            }
        }
        texslot upright = t;
        upright.name = nullptr;
        upright.pixels = swapped.data();
        pool.upload(uint32_t(t.glname), upright, t.depth);
    }
}
