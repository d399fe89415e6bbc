#include "render/fastdraw.h"

#include <GL/gl.h>

#include <vector>

#include "render/render.h"

namespace {

// One corner as the arrays carry it.
struct corner {
    GLfloat t[2];
    GLfloat n[3];
    GLfloat p[3];
};

}  // namespace

void drawscenefast(scene& s, int32_t frame) {
    // Grown to the largest frame and kept, so a frame allocates nothing once the first is drawn.
    thread_local std::vector<corner> corners;

    glMatrixMode(GL_MODELVIEW);
    const matrix V = poseview(s, frame);
    glEnable(GL_NORMALIZE);

    // What the per-face calls would find and change, so that a draw ends only where the state does. A
    // face without coordinates of its own takes the current one, the last sent (by the frame before or
    // its overlays, too), which the arrays must carry for it.
    GLfloat current[4] = {0, 0, 0, 1};
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, current);
    GLfloat st[2] = {current[0], current[1]};
    bool sent = false;
    bool texturing = glIsEnabled(GL_TEXTURE_2D);
    bool blending = glIsEnabled(GL_BLEND);
    GLint boundname = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundname);
    GLuint bound = GLuint(boundname);

    size_t total = 0;
    for (int32_t g = 0; s.geomobjlist && g < s.geomobjcount; g++)
        if (s.geomobjlist[g].facelist && s.geomobjlist[g].facecount > 0) total += size_t(s.geomobjlist[g].facecount);
    if (corners.size() < 3 * total) corners.resize(3 * total);
    corner* out = corners.data();

    glVertexPointer(3, GL_FLOAT, sizeof(corner), &out->p);
    glNormalPointer(GL_FLOAT, sizeof(corner), &out->n);
    glTexCoordPointer(2, GL_FLOAT, sizeof(corner), &out->t);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);

    size_t n = 0, run = 0;
    auto flush = [&]() {
        if (n > run) glDrawArrays(GL_TRIANGLES, GLint(run), GLsizei(n - run));
        run = n;
    };

    const face* last = nullptr;
    for (int32_t g = 0; s.geomobjlist && g < s.geomobjcount; g++) {
        geomobj& obj = s.geomobjlist[g];
        poseobject(obj, frame, V);
        const objtexture* match = findobjtexture(obj.name);

        for (int32_t f = 0; obj.facelist && f < obj.facecount; f++) {
            const face& fc = obj.facelist[f];
            const bool mapped = fc.material->mapped != 0;
            if (mapped) {
                // The calls of a mapped face, made only where they change something.
                const bool bind = match && match->texname != bound;
                const bool blend = match && match->blend && !blending;
                if (!texturing || bind || blend) {
                    flush();
                    if (!texturing) glEnable(GL_TEXTURE_2D);
                    if (bind) glBindTexture(GL_TEXTURE_2D, match->texname);
                    if (blend) glEnable(GL_BLEND);
                    texturing = true;
                    if (bind) bound = match->texname;
                    if (blend) blending = true;
                }
            }
            const bool texcoords = mapped && obj.tvertcount != 0;
            for (int c = 0; c < 3; c++) {
                const vert& v = *fc.verts[c];
                corner& k = out[n++];
                // Camera frame (x right, y ahead, z up) to GL eye space (x right, y up, -z ahead).
                k.n[0] = v.tnormal.x, k.n[1] = v.tnormal.z, k.n[2] = -v.tnormal.y;
                if (texcoords) {
                    st[0] = fc.tverts[c]->u;
                    st[1] = fc.tverts[c]->v;
                    sent = true;
                }
                k.t[0] = st[0], k.t[1] = st[1];
                k.p[0] = v.tpos.x, k.p[1] = v.tpos.z, k.p[2] = -v.tpos.y;
            }
            last = &fc;
        }
    }
    flush();

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // The current values the per-face calls leave: the last corner's normal, the last coordinate sent.
    if (n > 0) glNormal3fv(out[n - 1].n);
    if (sent) glTexCoord2f(st[0], st[1]);
    if (last && last->material->mapped) glDisable(GL_TEXTURE_2D);
}
