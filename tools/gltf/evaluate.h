#pragma once
// The scene's nodes posed at a time: every animation of the file plays on one timeline, each channel
// with its own interpolation, and the world matrix of a node is its parents' composed with its own.
// Matrices here are glTF's: column-major, column vectors, y up, in double precision.
#include <string>
#include <vector>

#include "tools/gltf/gltfscene.h"

struct dmat {
    double m[16];  // element (row r, column c) at m[4 * c + r]
};

dmat dident();
dmat dmul(const dmat& a, const dmat& b);  // a applied after b

struct channel {
    int path = 0;               // 0 translation, 1 rotation, 2 scale
    int interpolation = 0;      // 0 STEP, 1 LINEAR, 2 CUBICSPLINE
    std::vector<float> times;
    std::vector<float> values;  // comps per element; CUBICSPLINE: in-tangent, value, out-tangent per key
};

struct animator {
    std::vector<std::vector<channel>> nodes;  // per node, the channels that move it
    bool animated = false;
    double first = 0, last = 0;               // the span of every channel's times
    std::vector<size_t> order;                // the nodes, parents before children
    std::vector<size_t> moving;               // of order, the nodes an animation moves or moves a parent of
    std::vector<int32_t> slot;                // per node, its place in moving, or -1
    std::vector<dmat> still;                  // per node, its world matrix where nothing moves it
};

// What one run of posing keeps from call to call: the moving nodes' world matrices, and per moving
// node and channel the key the last sample fell after (times are sampled mostly forward). One a
// thread; the animator is shared.
struct posecursor {
    std::vector<dmat> moved;  // per place in moving
    std::vector<std::vector<size_t>> at;
};

// Reads every channel; notes says what is left out (morph weights, animated matrix nodes). False with
// the reason when a sampler's data does not fit its channel.
bool buildanimator(const gltfscene& g, animator& a, std::vector<std::string>& notes, std::string& why);
// The moving nodes posed at time t (seconds).
void posenodes(const gltfscene& g, const animator& a, double t, posecursor& c);
// A node's world matrix as the last posenodes left it.
inline const dmat& worldof(const animator& a, const posecursor& c, size_t node) {
    return a.slot[node] >= 0 ? c.moved[size_t(a.slot[node])] : a.still[node];
}

// From glTF's y up to the show's z up, as Blender's importer turns a scene: (x, y, z) becomes (x, -z, y).
void toshow(const double in[3], double out[3]);
// A glTF world matrix as the show's key: row-major, row vectors, z up (rows 0 to 2 the axes, 3 the place).
void showmatrix(const dmat& w, float out[16]);
