/*
 * Holds the vector and matrix helpers to results worked by hand. A matrix is 16 floats with the
 * translation in elements 12 to 14, and in matmul(a, b) the effect of a comes first. The builders
 * fill the matrix they are given and also return the result, which lets a test pass it straight on
 * to xformpoint.
 */
#include <gtest/gtest.h>

#include "math/vecmath.h"

namespace {

const float pi = 3.14159265358979f;

// The tolerance is needed because pi / 2 is rounded: its cosine comes out near -4e-8, not 0.
void expectnear(vec3 a, vec3 b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(Math, VectorOperations) {
    EXPECT_EQ(vlength(vset(3, 0, 4)), 5.0f);
    vec3 d = vsub(vset(5, 7, 9), vset(1, 2, 3));
    EXPECT_EQ(d.x, 4.0f);
    EXPECT_EQ(d.y, 5.0f);
    EXPECT_EQ(d.z, 6.0f);
    vec3 c = vcopy(d);
    EXPECT_EQ(c.z, 6.0f);
}

TEST(Math, BuildersOverwriteAndStartFromIdentity) {
    matrix m;
    // Old values of 7 reveal an element that translate leaves unwritten.
    for (float& e : m.m) e = 7.0f;
    translate(m, vset(1, 2, 3));
    const float want[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(m.m[i], want[i]) << i;
    rotx(m, 0.5f);
    // translate left 1 here, so 0 shows that rotx clears the old translation too.
    EXPECT_EQ(m.m[12], 0.0f);
    // cos 0.5 = 0.8775825619, sin 0.5 = 0.4794255386
    EXPECT_FLOAT_EQ(m.m[5], 0.87758256f);
    EXPECT_FLOAT_EQ(m.m[6], 0.47942554f);
    EXPECT_FLOAT_EQ(m.m[9], -0.47942554f);
}

TEST(Math, RotationsTurnTheRightWay) {
    matrix m;
    expectnear(xformpoint(vset(1, 0, 0), rotz(m, pi / 2)), vset(0, 1, 0));
    expectnear(xformpoint(vset(0, 1, 0), rotx(m, pi / 2)), vset(0, 0, 1));
}

TEST(Math, ProductAppliesLeftFirst) {
    matrix t, r;
    translate(t, vset(1, 0, 0));
    rotz(r, pi / 2);
    // Move to (1,0,0) then turn: (0,1,0). Turn first (origin stays) then move: (1,0,0).
    expectnear(xformpoint(vset(0, 0, 0), matmul(t, r)), vset(0, 1, 0));
    expectnear(xformpoint(vset(0, 0, 0), matmul(r, t)), vset(1, 0, 0));
    matrix a = matmul(t, r);
    // a takes the origin to (0,1,0); applied again, it moves that to (1,1,0) and turns it to
    // (-1,1,0).
    a = matmul(a, a);  // aliasing the result with an operand
    expectnear(xformpoint(vset(0, 0, 0), a), vset(-1, 1, 0));
}

TEST(Math, DirectionsIgnoreTranslation) {
    matrix t;
    translate(t, vset(5, 6, 7));
    expectnear(xformdir(vset(1, 2, 3), t), vset(1, 2, 3));
    expectnear(xformpoint(vset(1, 2, 3), t), vset(6, 8, 10));
}

TEST(Math, ExpandKeyRows) {
    float k[12];
    for (int i = 0; i < 12; i++) k[i] = float(i + 1);
    matrix m = expandkey(k);
    const float want[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(m.m[i], want[i]) << i;
}

}  // namespace
