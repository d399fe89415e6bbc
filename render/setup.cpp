#include <GL/gl.h>

#include "anim/anim.h"
#include "render/profile.h"
#include "render/render.h"
#include "scene/image.h"
#include "scene/mesh.h"

namespace {

const GLenum lights[3] = {GL_LIGHT0, GL_LIGHT1, GL_LIGHT2};
const GLfloat diffuse[3][4] = {{1.5f, 2.2f, 1.2f, 2.0f}, {1.0f, 2.2f, 1.7f, 2.0f}, {1.8f, 1.0f, 1.0f, 2.0f}};
const GLfloat ambient[4] = {0.2f, 0.2f, 1.2f, 0.0f};
const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat fogcolor[4] = {0.0f, 0.0f, 0.0f, 0.0f};


}  // namespace

int32_t setupscene(const loadctx& c, scene& s, texpool& pool, anim& a, const char** box) {
    reserve(pool, 4194304);
    s.pool = &pool;
    if (const int32_t failed = loadmeshanim(c, s, a)) {
        *box = failed == meshanim_nomesh   ? "MESH error: couldn't load!"
               : failed == meshanim_noanim ? "ANIM error: couldn't load!"
                                           : "PROFILE error: couldn't load!";
        return setup_failed;
    }
    for (int32_t i = 0; s.camlist && i < s.camcount; i++) {
        s.camlist[i].width = float(picturewidth);
        s.camlist[i].height = float(pictureheight);
        s.camlist[i].scale = 1.0f;
    }

    // A missing image leaves its name as it was; drawing goes on without it. A profile production's
    // objects wear their materials' images: of the fixed ones it loads the cards alone.
    for (const fixedtexture& img : fixedtextures)
        if (!s.look.present || iscard(img.texname)) loadimage(c, img.path, img.texname);
    if (s.look.present) profileimages(pool);

    for (int i = 0; i < 3; i++) glLightfv(lights[i], GL_DIFFUSE, diffuse[i]);
    for (GLenum l : lights) {
        glLightfv(l, GL_AMBIENT, ambient);
        glLightfv(l, GL_SPECULAR, specular);
    }
    for (GLenum l : lights) {
        glLightf(l, GL_CONSTANT_ATTENUATION, 0.1f);
        glLightf(l, GL_LINEAR_ATTENUATION, 0.05f);
    }
    glEnable(GL_LIGHT1);
    glEnable(GL_LIGHTING);

    // The fog mode stays GL's initial exponential one; start and end only matter in linear mode.
    glFogfv(GL_FOG_COLOR, fogcolor);
    glFogf(GL_FOG_DENSITY, 0.0001f);
    glFogf(GL_FOG_START, 2000.0f);
    glFogf(GL_FOG_END, 7000.0f);
    glEnable(GL_FOG);

    glViewport(0, 0, picturewidth, pictureheight);
    // Blending itself is switched on by the drawing that needs it.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    return setup_done;
}
