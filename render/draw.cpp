#include <GL/gl.h>

#include <cstring>

#include "anim/anim.h"
#include "render/profile.h"
#include "render/render.h"

// Tested in this order, every row for every mapped face.
const objtexture objtextures[25] = {
    {"flyeyel", tex_eyes, true},         {"flyeyer", tex_eyes, true},         {"flybutt", tex_skin, false},
    {"bod", tex_skin, false},            {"tooth1", tex_skin, false},         {"tooth2", tex_skin, false},
    {"tooth03", tex_skin, false},        {"tooth04", tex_skin, false},        {"tooth05", tex_skin, false},
    {"flywingl", tex_wing, true},        {"flywingr", tex_wing, true},        {"flynose", tex_skin, false},
    {"floor", tex_floor, false},         {"GeoSphere01", tex_sunset, false},  {"baseplantl1", tex_evrgreen, true},
    {"baseplantl2", tex_evrgreen, true}, {"baseplantl3", tex_evrgreen, true}, {"plantleaf1", tex_evrgreen, false},
    {"plantleaf2", tex_evrgreen, false}, {"plantleaf3", tex_evrgreen, false}, {"plantstem", tex_evrgreen, false},
    {"venusbase", tex_evrgreen, false},  {"venustopl", tex_evrgreen, false},  {"venusbotl", tex_evrgreen, false},
    {"plantflower", tex_daisy, false},
};

const objtexture* findobjtexture(const char* name) {
    for (const objtexture& row : objtextures)
        if (name && std::strcmp(name, row.name) == 0) return &row;
    return nullptr;
}

uint32_t objecttexture(const char* name) {
    const objtexture* row = findobjtexture(name);
    return row ? row->texname : 0;
}

matrix poseview(scene& s, int32_t frame) {
    // Without a cam the scene is seen from the world origin, as a cam without keys would see it.
    matrix V;
    if (s.camlist && s.camcount > 0) {
        evalcam(s.camlist[0], frame);
        V = s.camlist[0].view;
    } else {
        identity(V);
    }
    return V;
}

namespace {

// Where the processor has AVX2 the same multiplies and adds load the vertex components straight into
// every lane; the results are equal to the bit (no fused multiply-add). The matrix comes by value, so it
// stays in registers.
// The loader runs the clones' resolver before ThreadSanitizer's runtime is up, so that build has one;
// so do targets without the clones (WebAssembly).
#if defined(__SANITIZE_THREAD__) || !defined(__x86_64__)
#define VERTCLONES
#else
#define VERTCLONES __attribute__((target_clones("avx2", "default")))
#endif
VERTCLONES void moveverts(vert* verts, int32_t count, const matrix O) {
    for (int32_t i = 0; i < count; i++) {
        vert& v = verts[i];
        v.tpos = xformpoint(v.pos, O);
        v.tnormal = xformdir(v.normal, O);
    }
}

}  // namespace

void poseobject(geomobj& obj, int32_t frame, const matrix& V) {
    int32_t k = selectkey(obj.animkeylist, obj.keycount, frame, obj.keyat);
    // A geomobj without keys keeps its file positions as world positions.
    matrix O = (obj.animkeylist && k >= 0) ? matmul(obj.animkeylist[k].transform, V) : V;
    if (obj.vertlist && obj.vertcount > 0) moveverts(obj.vertlist, obj.vertcount, O);
}

void drawscene(scene& s, int32_t frame) {
    if (s.look.present) return drawprofile(s, frame);
    glMatrixMode(GL_MODELVIEW);
    const matrix V = poseview(s, frame);
    glEnable(GL_NORMALIZE);

    const face* last = nullptr;
    for (int32_t g = 0; s.geomobjlist && g < s.geomobjcount; g++) {
        geomobj& obj = s.geomobjlist[g];
        poseobject(obj, frame, V);

        // The rows' names are distinct, so at most one matches: looked up once per geomobj, its calls are
        // still made for every mapped face.
        const objtexture* match = findobjtexture(obj.name);

        for (int32_t f = 0; obj.facelist && f < obj.facecount; f++) {
            const face& fc = obj.facelist[f];
            bool mapped = fc.material->mapped != 0;
            if (mapped) {
                glEnable(GL_TEXTURE_2D);
                if (match) {
                    glBindTexture(GL_TEXTURE_2D, match->texname);
                    if (match->blend) glEnable(GL_BLEND);
                }
            }
            bool texcoords = mapped && obj.tvertcount != 0;
            glBegin(GL_TRIANGLES);
            for (int c = 0; c < 3; c++) {
                const vert& v = *fc.verts[c];
                // Camera frame (x right, y ahead, z up) to GL eye space (x right, y up, -z ahead).
                GLfloat n[3] = {v.tnormal.x, v.tnormal.z, -v.tnormal.y};
                glNormal3fv(n);
                if (texcoords) glTexCoord2f(fc.tverts[c]->u, fc.tverts[c]->v);
                GLfloat p[3] = {v.tpos.x, v.tpos.z, -v.tpos.y};
                glVertex3fv(p);
            }
            glEnd();
            last = &fc;
        }
    }

    if (last && last->material->mapped) glDisable(GL_TEXTURE_2D);
}
