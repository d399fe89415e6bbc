#pragma once
// Vectors and affine matrices, all in 32-bit floats, angles in radians.
// A matrix is row-major: element 4i + j is row i, column j. Points are row vectors, p' = p x M;
// rows 0 to 2 hold the linear part, row 3 the translation; no result depends on column 3.
// matmul(A, B) applies A first, then B.
#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

struct vec3 {
    float x, y, z;
};

struct matrix {
    float m[16];
};

inline vec3 vset(float x, float y, float z) { return vec3{x, y, z}; }
inline vec3 vcopy(vec3 a) { return vset(a.x, a.y, a.z); }
inline vec3 vsub(vec3 a, vec3 b) { return vset(a.x - b.x, a.y - b.y, a.z - b.z); }
inline float vlength(vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// identity, translate, rotx and rotz overwrite their matrix and return it.
matrix& identity(matrix& m);
matrix& translate(matrix& m, vec3 t);
matrix& rotx(matrix& m, float a);
matrix& rotz(matrix& m, float a);

// A stored key: rows 0..3, three floats each; column 3 becomes 0, 0, 0, 1.
matrix expandkey(const float k[12]);

// Affine product A x B; the result may alias either operand since callers get a copy.
inline matrix matmul(const matrix& A, const matrix& B) {
    const float* a = A.m;
    const float* b = B.m;
    matrix r;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 3; j++)
            r.m[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j];
        r.m[4 * i + 3] = (i == 3) ? 1.0f : 0.0f;
    }
    r.m[12] += b[12];
    r.m[13] += b[13];
    r.m[14] += b[14];
    return r;
}

// Frame drawing runs both transforms for every vertex. With SSE a matrix row is one register and each
// component comes out of the same chain of multiplies and adds as in the scalar form, in the same
// order, so the results are equal to the bit; the fourth lane (column 3) is worked and dropped.
inline vec3 xformpoint(vec3 p, const matrix& M) {
    const float* m = M.m;
#if defined(__SSE__)
    __m128 r = _mm_mul_ps(_mm_set1_ps(p.x), _mm_loadu_ps(m));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(p.y), _mm_loadu_ps(m + 4)));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(p.z), _mm_loadu_ps(m + 8)));
    r = _mm_add_ps(r, _mm_loadu_ps(m + 12));
    float out[4];
    _mm_storeu_ps(out, r);
    return vset(out[0], out[1], out[2]);
#else
    return vset(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12],
                p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]);
#endif
}

inline vec3 xformdir(vec3 d, const matrix& M) {
    const float* m = M.m;
#if defined(__SSE__)
    __m128 r = _mm_mul_ps(_mm_set1_ps(d.x), _mm_loadu_ps(m));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(d.y), _mm_loadu_ps(m + 4)));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(d.z), _mm_loadu_ps(m + 8)));
    float out[4];
    _mm_storeu_ps(out, r);
    return vset(out[0], out[1], out[2]);
#else
    return vset(d.x * m[0] + d.y * m[4] + d.z * m[8],
                d.x * m[1] + d.y * m[5] + d.z * m[9],
                d.x * m[2] + d.y * m[6] + d.z * m[10]);
#endif
}
