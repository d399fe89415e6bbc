// The OpenGL 1.1 entry points the show calls, over emscripten's legacy GL emulation (WebGL 1). The
// emulation lacks a few of them, refuses a vertex block whose corners do not all carry the same
// attributes, draws no GL_POLYGON and knows only texture names it generated itself. These definitions
// take the place of its own: they keep GL's current normal and texture coordinate, give every corner
// both, turn polygons into fans, map texture names, and gather the faces between two changes of state
// into one draw from client arrays, which is what makes thousands of one-triangle blocks affordable.
#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/web/web.h"

extern "C" {
void emscripten_glEnable(GLenum);
void emscripten_glDisable(GLenum);
void emscripten_glBindTexture(GLenum, GLuint);
void emscripten_glGenTextures(GLsizei, GLuint*);
void emscripten_glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
void emscripten_glTexParameteri(GLenum, GLenum, GLint);
void emscripten_glTexEnvf(GLenum, GLenum, GLfloat);
void emscripten_glTexEnvi(GLenum, GLenum, GLint);
void emscripten_glPixelStorei(GLenum, GLint);
void emscripten_glMatrixMode(GLenum);
void emscripten_glLoadIdentity();
void emscripten_glPushMatrix();
void emscripten_glPopMatrix();
void emscripten_glOrtho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble);
void emscripten_glViewport(GLint, GLint, GLsizei, GLsizei);
void emscripten_glScissor(GLint, GLint, GLsizei, GLsizei);
void emscripten_glClear(GLbitfield);
void emscripten_glColor4f(GLfloat, GLfloat, GLfloat, GLfloat);
void emscripten_glLightfv(GLenum, GLenum, const GLfloat*);
void emscripten_glFogf(GLenum, GLfloat);
void emscripten_glFogfv(GLenum, const GLfloat*);
void emscripten_glFrontFace(GLenum);
void emscripten_glCullFace(GLenum);
void emscripten_glBlendFunc(GLenum, GLenum);
void emscripten_glFlush();
void emscripten_glFinish();
void emscripten_glEnableClientState(GLenum);
void emscripten_glDisableClientState(GLenum);
void emscripten_glVertexPointer(GLint, GLenum, GLsizei, const void*);
void emscripten_glNormalPointer(GLenum, GLsizei, const void*);
void emscripten_glTexCoordPointer(GLint, GLenum, GLsizei, const void*);
void emscripten_glDrawRangeElements(GLenum, GLuint, GLuint, GLsizei, GLenum, const void*);
void emscripten_glMaterialfv(GLenum, GLenum, const GLfloat*);
void emscripten_glLoadMatrixf(const GLfloat*);
}

namespace {

struct corner {
    GLfloat x, y, z, nx, ny, nz, u, v;
};

struct glstate {
    GLfloat normal[3] = {0, 0, 1};
    GLfloat coord[2] = {0, 0};
    GLfloat colour[4] = {1, 1, 1, 1};
    GLenum mode = 0;  // of the open block; 0 outside one
    size_t blockstart = 0;
    std::vector<corner> batch;  // triangles waiting for a change of state
    // The batch as it is drawn: each distinct corner once, named by index, so that the browser copies
    // and shades a shared vertex once rather than once for every face around it.
    std::vector<corner> unique;
    std::vector<uint16_t> indices;
    std::vector<uint32_t> slots;  // open addressing: stamp << 16 | index into unique
    uint32_t stamp = 0;
    std::unordered_set<GLenum> enabled;
    std::unordered_map<GLuint, GLuint> names;  // the show's texture names to the emulation's
    GLuint bound = 0;
    std::vector<GLuint> blended;  // with tracing: the names drawn with blending since the last frame
};

glstate gl;

// The client arrays a drawing gives; its draws join the batch like the faces of a block.
struct clientarray {
    const unsigned char* at = nullptr;
    GLsizei stride = 0;
};
clientarray positions, normals, coords;

void pointer(clientarray& a, GLint size, GLsizei stride, const void* p) {
    a.at = static_cast<const unsigned char*>(p);
    a.stride = stride ? stride : GLsizei(size * sizeof(GLfloat));
}

void fetch(const clientarray& a, size_t i, GLfloat* out, int n) {
    if (a.at) std::memcpy(out, a.at + i * size_t(a.stride), size_t(n) * sizeof(GLfloat));
}

void vertex(GLfloat x, GLfloat y, GLfloat z) {
    gl.batch.push_back({x, y, z, gl.normal[0], gl.normal[1], gl.normal[2], gl.coord[0], gl.coord[1]});
}

}  // namespace

void blendeddraws(unsigned* names, int& count, int max) {
    count = 0;
    for (GLuint n : gl.blended)
        if (count < max) names[count++] = n;
    gl.blended.clear();
}

namespace {

const size_t tablesize = size_t(1) << 17;  // twice the most distinct corners one draw can name

uint32_t hashcorner(const corner& c) {
    uint32_t w[3];
    std::memcpy(w, &c.x, sizeof w);
    uint32_t h = w[0] * 0x9e3779b1u;
    h = (h ^ w[1]) * 0x85ebca77u;
    h = (h ^ w[2]) * 0xc2b2ae3du;
    return h ^ (h >> 15);
}

// One indexed draw of the distinct corners gathered so far.
void drawunique() {
    if (gl.indices.empty()) return;
    const corner* c = gl.unique.data();
    emscripten_glVertexPointer(3, GL_FLOAT, sizeof(corner), &c->x);
    emscripten_glNormalPointer(GL_FLOAT, sizeof(corner), &c->nx);
    emscripten_glTexCoordPointer(2, GL_FLOAT, sizeof(corner), &c->u);
    emscripten_glDrawRangeElements(GL_TRIANGLES, 0, GLuint(gl.unique.size() - 1), GLsizei(gl.indices.size()),
                                   GL_UNSIGNED_SHORT, gl.indices.data());
    gl.unique.clear();
    gl.indices.clear();
    // A new stamp empties the table; it is cleared for real only when the stamps wrap.
    if (++gl.stamp == 0x10000) {
        std::fill(gl.slots.begin(), gl.slots.end(), 0);
        gl.stamp = 1;
    }
}

}  // namespace

void flushgl() {
    if (gl.batch.empty()) return;
    if (tracing && gl.enabled.count(GL_BLEND)) gl.blended.push_back(gl.bound);
    if (gl.slots.empty()) {
        gl.slots.assign(tablesize, 0);
        gl.stamp = 1;
    }
    emscripten_glEnableClientState(GL_VERTEX_ARRAY);
    emscripten_glEnableClientState(GL_NORMAL_ARRAY);
    emscripten_glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // 16-bit indices: a draw names at most 65535 corners, so a large batch goes in several, whole
    // triangles each, in their order.
    const size_t most = 65535 - 3;
    for (size_t t = 0; t + 3 <= gl.batch.size(); t += 3) {
        if (gl.unique.size() > most) drawunique();
        for (size_t k = t; k < t + 3; k++) {
            const corner& c = gl.batch[k];
            size_t at = hashcorner(c) & (tablesize - 1);
            for (;;) {
                const uint32_t slot = gl.slots[at];
                if (slot >> 16 != gl.stamp) {
                    gl.slots[at] = gl.stamp << 16 | uint32_t(gl.unique.size());
                    gl.indices.push_back(uint16_t(gl.unique.size()));
                    gl.unique.push_back(c);
                    break;
                }
                const corner& had = gl.unique[slot & 0xffff];
                if (std::memcmp(&had, &c, sizeof c) == 0) {
                    gl.indices.push_back(uint16_t(slot & 0xffff));
                    break;
                }
                at = (at + 1) & (tablesize - 1);
            }
        }
    }
    drawunique();
    emscripten_glDisableClientState(GL_VERTEX_ARRAY);
    emscripten_glDisableClientState(GL_NORMAL_ARRAY);
    emscripten_glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.batch.clear();
}

extern "C" {

void glBegin(GLenum mode) {
    gl.mode = mode;
    gl.blockstart = gl.batch.size();
}

void glEnd() {
    if (gl.mode == GL_POLYGON) {
        // A convex polygon is the fan of its corners, in the same order and so the same winding.
        std::vector<corner> poly(gl.batch.begin() + std::ptrdiff_t(gl.blockstart), gl.batch.end());
        gl.batch.resize(gl.blockstart);
        for (size_t i = 1; i + 1 < poly.size(); i++) {
            gl.batch.push_back(poly[0]);
            gl.batch.push_back(poly[i]);
            gl.batch.push_back(poly[i + 1]);
        }
    } else if (gl.mode == GL_TRIANGLES) {
        gl.batch.resize(gl.blockstart + (gl.batch.size() - gl.blockstart) / 3 * 3);
    }
    gl.mode = 0;
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { vertex(x, y, z); }
void glVertex3fv(const GLfloat* p) { vertex(p[0], p[1], p[2]); }

void glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
    gl.normal[0] = x;
    gl.normal[1] = y;
    gl.normal[2] = z;
}
void glNormal3fv(const GLfloat* n) { glNormal3f(n[0], n[1], n[2]); }
void glNormal3d(GLdouble x, GLdouble y, GLdouble z) { glNormal3f(GLfloat(x), GLfloat(y), GLfloat(z)); }

void glTexCoord2f(GLfloat u, GLfloat v) {
    gl.coord[0] = u;
    gl.coord[1] = v;
}

void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    if (gl.colour[0] == r && gl.colour[1] == g && gl.colour[2] == b && gl.colour[3] == a) return;
    flushgl();
    gl.colour[0] = r, gl.colour[1] = g, gl.colour[2] = b, gl.colour[3] = a;
    emscripten_glColor4f(r, g, b, a);
}

// Switching on what is on, or binding what is bound, changes nothing and keeps the batch going.
void glEnable(GLenum cap) {
    if (gl.enabled.count(cap)) return;
    flushgl();
    gl.enabled.insert(cap);
    emscripten_glEnable(cap);
}

void glDisable(GLenum cap) {
    if (!gl.enabled.count(cap)) return;
    flushgl();
    gl.enabled.erase(cap);
    emscripten_glDisable(cap);
}

void glBindTexture(GLenum target, GLuint name) {
    if (name == gl.bound) return;
    flushgl();
    gl.bound = name;
    GLuint real = 0;
    if (name != 0) {
        auto it = gl.names.find(name);
        if (it == gl.names.end()) {
            emscripten_glGenTextures(1, &real);
            gl.names.emplace(name, real);
        } else {
            real = it->second;
        }
    }
    emscripten_glBindTexture(target, real);
}

void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
                  GLenum type, const void* pixels) {
    flushgl();
    // The legacy component counts are no WebGL format.
    if (internal == 3) internal = GL_RGB;
    if (internal == 4) internal = GL_RGBA;
    emscripten_glTexImage2D(target, level, internal, w, h, border, format, type, pixels);
}

void glTexParameteri(GLenum target, GLenum pname, GLint value) {
    flushgl();
    emscripten_glTexParameteri(target, pname, value);
}
// The emulation takes the environment's mode, an enum, only as an integer.
void glTexEnvf(GLenum target, GLenum pname, GLfloat value) {
    flushgl();
    if (pname == GL_TEXTURE_ENV_MODE)
        emscripten_glTexEnvi(target, pname, GLint(value));
    else
        emscripten_glTexEnvf(target, pname, value);
}
void glPixelStorei(GLenum pname, GLint value) {
    flushgl();
    emscripten_glPixelStorei(pname, value);
}
void glMatrixMode(GLenum mode) {
    flushgl();
    emscripten_glMatrixMode(mode);
}
void glLoadIdentity() {
    flushgl();
    emscripten_glLoadIdentity();
}
void glPushMatrix() {
    flushgl();
    emscripten_glPushMatrix();
}
void glPopMatrix() {
    flushgl();
    emscripten_glPopMatrix();
}
void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    flushgl();
    emscripten_glOrtho(l, r, b, t, n, f);
}
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    flushgl();
    emscripten_glViewport(x, y, w, h);
}
void glScissor(GLint x, GLint y, GLsizei w, GLsizei h) {
    flushgl();
    emscripten_glScissor(x, y, w, h);
}
void glClear(GLbitfield mask) {
    flushgl();
    emscripten_glClear(mask);
}
void glLightfv(GLenum light, GLenum pname, const GLfloat* v) {
    flushgl();
    emscripten_glLightfv(light, pname, v);
}
// The emulation has no attenuation. GL attenuates only lights with a position, and the show never gives
// one: its lights keep GL's default direction, so dropping the factors changes no pixel.
void glLightf(GLenum light, GLenum pname, GLfloat v) {
    if (pname == GL_CONSTANT_ATTENUATION || pname == GL_LINEAR_ATTENUATION || pname == GL_QUADRATIC_ATTENUATION) return;
    glLightfv(light, pname, &v);
}
void glFogf(GLenum pname, GLfloat v) {
    flushgl();
    emscripten_glFogf(pname, v);
}
void glFogfv(GLenum pname, const GLfloat* v) {
    flushgl();
    emscripten_glFogfv(pname, v);
}
void glFrontFace(GLenum mode) {
    flushgl();
    emscripten_glFrontFace(mode);
}
void glCullFace(GLenum mode) {
    flushgl();
    emscripten_glCullFace(mode);
}
void glBlendFunc(GLenum s, GLenum d) {
    flushgl();
    emscripten_glBlendFunc(s, d);
}
void glMaterialfv(GLenum face, GLenum pname, const GLfloat* v) {
    flushgl();
    // The emulation takes the two colours one at a time.
    if (pname == GL_AMBIENT_AND_DIFFUSE) {
        emscripten_glMaterialfv(face, GL_AMBIENT, v);
        emscripten_glMaterialfv(face, GL_DIFFUSE, v);
    } else {
        emscripten_glMaterialfv(face, pname, v);
    }
}
void glLoadMatrixf(const GLfloat* m) {
    flushgl();
    emscripten_glLoadMatrixf(m);
}
void glVertexPointer(GLint size, GLenum, GLsizei stride, const void* p) { pointer(positions, size, stride, p); }
void glNormalPointer(GLenum, GLsizei stride, const void* p) { pointer(normals, 3, stride, p); }
void glTexCoordPointer(GLint size, GLenum, GLsizei stride, const void* p) { pointer(coords, size, stride, p); }
// The batch draws from arrays of its own; a drawing's arrays are read at its draws.
void glEnableClientState(GLenum) {}
void glDisableClientState(GLenum) {}
void glDrawRangeElements(GLenum mode, GLuint, GLuint, GLsizei count, GLenum type, const void* indices) {
    if (mode != GL_TRIANGLES || count < 3) return;
    for (GLsizei i = 0; i < count / 3 * 3; i++) {
        const size_t k = type == GL_UNSIGNED_INT ? static_cast<const uint32_t*>(indices)[i]
                                                 : static_cast<const uint16_t*>(indices)[i];
        corner c{};
        fetch(positions, k, &c.x, 3);
        fetch(normals, k, &c.nx, 3);
        fetch(coords, k, &c.u, 2);
        gl.batch.push_back(c);
    }
}
void glFlush() {
    flushgl();
    emscripten_glFlush();
}
void glFinish() {
    flushgl();
    emscripten_glFinish();
}

}  // extern "C"
