/*
 * Builds matrices for row-vector use; translate and the rotations start from identity, so nothing
 * the matrix held before survives.
 */
#include "math/vecmath.h"

matrix& identity(matrix& m) {
    for (float& e : m.m) e = 0.0f;
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

matrix& translate(matrix& m, vec3 t) {
    identity(m);
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

// A quarter turn (c = 0, s = 1) makes row 1 (0, 0, 1), so +y goes to +z; rotz likewise takes +x to
// +y.
matrix& rotx(matrix& m, float a) {
    identity(m);
    float c = std::cos(a), s = std::sin(a);
    m.m[5] = c;
    m.m[6] = s;
    m.m[9] = -s;
    m.m[10] = c;
    return m;
}

matrix& rotz(matrix& m, float a) {
    identity(m);
    float c = std::cos(a), s = std::sin(a);
    m.m[0] = c;
    m.m[1] = s;
    m.m[4] = -s;
    m.m[5] = c;
    return m;
}

matrix expandkey(const float k[12]) {
    matrix m;
    for (int row = 0; row < 4; row++) {
        m.m[4 * row] = k[3 * row];
        m.m[4 * row + 1] = k[3 * row + 1];
        m.m[4 * row + 2] = k[3 * row + 2];
        m.m[4 * row + 3] = (row == 3) ? 1.0f : 0.0f;
    }
    return m;
}
