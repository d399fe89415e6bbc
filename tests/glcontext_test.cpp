/*
 * Opens a small hidden context, switches on fixed-function lighting, clears to red and reads one
 * pixel back, so that a context which opens but cannot draw or lacks the legacy calls fails here.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/glcontext.h"

TEST(GlContext, OffscreenLegacyContextDrawsAndReadsBack) {
    glcontext gl;
    ASSERT_TRUE(gl.open(64, 48)) << SDL_GetError();
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // Fixed-function state exists only in a compatibility context.
    glEnable(GL_LIGHTING);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {};
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
