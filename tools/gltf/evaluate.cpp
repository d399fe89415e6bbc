/*
 * Turns the animation channels of a glTF scene into node world matrices at a given time, and
 * converts such matrices to the show's axes. buildanimator checks the channels and stores them per
 * node, then order sorts the nodes parents first and gives each a matrix for time 0; it has to
 * succeed before posenodes is called. posenodes walks the moving nodes in that order: localmatrix
 * samples a node's channels over its own placement, and the result is multiplied onto the parent's
 * matrix. Posing only reads the animator; key hints and results live in the caller's posecursor.
 */
#include "tools/gltf/evaluate.h"

#include <algorithm>
#include <cmath>

dmat dident() {
    dmat d{};
    d.m[0] = d.m[5] = d.m[10] = d.m[15] = 1;
    return d;
}

// The product is built in a fresh r, so a caller may assign it over one of its own operands, as
// order does with still.
dmat dmul(const dmat& a, const dmat& b) {
    dmat r{};
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            double s = 0;
            for (int k = 0; k < 4; k++) s += a.m[4 * k + row] * b.m[4 * c + k];
            r.m[4 * c + row] = s;
        }
    return r;
}

namespace {

// The defaults are the identity placement, so a property that neither the node nor a channel sets
// has no effect.
struct trs {
    double t[3] = {0, 0, 0};
    double r[4] = {0, 0, 0, 1};  // x, y, z, w
    double s[3] = {1, 1, 1};
};

// Translation times rotation times scale: each rotation column is multiplied by its axis's scale.
// The rotation formula holds only for a unit quaternion, hence the normalizeq before the call.
// Example: z = w = 0.7071 gives a first column of (0, 1, 0), a quarter turn about z.
dmat compose(const trs& p) {
    const double x = p.r[0], y = p.r[1], z = p.r[2], w = p.r[3];
    dmat m = dident();
    // Rotation columns, scaled.
    const double rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                           2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                           2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++) m.m[4 * c + row] = rot[3 * c + row] * p.s[c];
    for (int row = 0; row < 3; row++) m.m[12 + row] = p.t[row];
    return m;
}

void normalizeq(double q[4]) {
    double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion stays zero instead of becoming NaN, and compose then yields no rotation
    // for it.
    if (l > 0)
        for (int k = 0; k < 4; k++) q[k] /= l;
}

void slerp(const float* a, const float* b, double u, double out[4]) {
    double qa[4] = {a[0], a[1], a[2], a[3]}, qb[4] = {b[0], b[1], b[2], b[3]};
    normalizeq(qa);
    normalizeq(qb);
    double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    if (d < 0) {  // the short way round
        d = -d;
        for (double& v : qb) v = -v;
    }
    double ka = 1 - u, kb = u;
    // Nearly equal rotations keep the plain linear weights, since s would be close to zero as a
    // divisor. Example: for th = 90 degrees and u = 0.5 both weights are 0.7071.
    if (d < 0.9999995) {
        const double th = std::acos(std::min(1.0, d)), s = std::sin(th);
        ka = std::sin((1 - u) * th) / s;
        kb = std::sin(u * th) / s;
    }
    for (int k = 0; k < 4; k++) out[k] = ka * qa[k] + kb * qb[k];
    normalizeq(out);
}

// Writes 3 components, or 4 for a rotation, and holds the end keys outside the channel's span. The
// caller has to pass at least one key, with times that never descend. at is only a hint: a stale
// one costs a search, not a wrong result.
void sample(const channel& c, size_t& at, double t, double out[4]) {
    const int comps = c.path == 1 ? 4 : 3;
    const size_t n = c.times.size();
    const bool cubic = c.interpolation == 2;
    // A cubic key holds three elements with the value in the middle: key 2 of a translation starts
    // at (3 * 2 + 1) * 3 = 21.
    auto value = [&](size_t k) { return &c.values[(cubic ? 3 * k + 1 : k) * size_t(comps)]; };
    auto put = [&](const float* v) {
        for (int i = 0; i < comps; i++) out[i] = v[i];
    };
    if (n == 1 || t <= c.times[0]) {
        put(value(0));
    } else if (t >= c.times[n - 1]) {
        put(value(n - 1));
    } else {
        // From the last key found: one step forward, else a search.
        size_t k = at;
        // Compared as float because the keys are floats; the fraction u below still uses the
        // double t.
        const float ft = float(t);
        if (!(k + 1 < n && c.times[k] <= ft && ft < c.times[k + 1])) {
            if (k + 2 < n && c.times[k + 1] <= ft && ft < c.times[k + 2])
                k++;
            else
                k = size_t(std::upper_bound(c.times.begin(), c.times.end(), ft) - c.times.begin()) - 1;
        }
        at = k;
        const size_t k1 = std::min(k + 1, n - 1);
        // float(t) may round up onto the next key: its own interval then begins there.
        const double t0 = c.times[k], t1 = c.times[k1], td = t1 - t0;
        // The clamp catches a t just below t0 after rounding up, and equal times give 0 instead of
        // a division by zero.
        const double u = td > 0 ? std::clamp((t - t0) / td, 0.0, 1.0) : 0.0;
        if (c.interpolation == 0 || k1 == k) {
            put(value(k));
        } else if (c.interpolation == 1) {
            if (c.path == 1) {
                slerp(value(k), value(k1), u, out);
                return;
            }
            const float *a = value(k), *b = value(k1);
            for (int i = 0; i < comps; i++) out[i] = a[i] + (b[i] - a[i]) * u;
        } else {
            const float* v0 = value(k);
            const float* b0 = v0 + comps;                              // out-tangent of key k
            const float* a1 = &c.values[(3 * k1) * size_t(comps)];     // in-tangent of key k1
            const float* v1 = a1 + comps;
            // Hermite weights; td scales the tangents from per second to the interval's length. At
            // u = 0.5 the values weigh 0.5 each and the tangents 0.125 and -0.125 times td.
            const double u2 = u * u, u3 = u2 * u;
            for (int i = 0; i < comps; i++)
                out[i] = (2 * u3 - 3 * u2 + 1) * v0[i] + (u3 - 2 * u2 + u) * td * b0[i] + (-2 * u3 + 3 * u2) * v1[i] +
                         (u3 - u2) * td * a1[i];
        }
    }
    // Cubic blending doesn't keep unit length, and stored keys may not have it either; slerp has
    // normalized its own result.
    if (c.path == 1) normalizeq(out);
}

void localmatrix(const tinygltf::Node& node, const std::vector<channel>& chans, double t, std::vector<size_t>& at, dmat& out) {
    // A full matrix wins over separate properties. Both sides are column-major, so the elements
    // copy straight across.
    if (node.matrix.size() == 16) {
        for (int k = 0; k < 16; k++) out.m[k] = node.matrix[size_t(k)];
        return;
    }
    trs p;
    if (node.translation.size() == 3) std::copy(node.translation.begin(), node.translation.end(), p.t);
    if (node.rotation.size() == 4) std::copy(node.rotation.begin(), node.rotation.end(), p.r);
    if (node.scale.size() == 3) std::copy(node.scale.begin(), node.scale.end(), p.s);
    // New hints start at key 0, and existing ones survive from the last call.
    at.resize(chans.size(), 0);
    for (size_t k = 0; k < chans.size(); k++) {
        const channel& ch = chans[k];
        sample(ch, at[k], t, ch.path == 0 ? p.t : ch.path == 1 ? p.r : p.s);
    }
    normalizeq(p.r);
    out = compose(p);
}

// The nodes parents first, which of them move, and every node's matrix where nothing moves it.
void order(const gltfscene& g, animator& a) {
    const tinygltf::Model& m = g.model;
    // Parents before children: the graph is a forest (checked at load), so depth orders it.
    const size_t n = m.nodes.size();
    std::vector<char> done(n, 0);
    std::vector<size_t> chain;
    for (size_t i = 0; i < n; i++) {
        chain.clear();
        // Climbs from the node to the root or to an ancestor already placed; the reverse walk then
        // adds the topmost first. If node 0 has parent 2, a root, the chain is 0, 2 and the order
        // gets 2, 0.
        for (int k = int(i); k >= 0 && !done[size_t(k)]; k = g.parent[size_t(k)]) chain.push_back(size_t(k));
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            a.order.push_back(*it);
            done[*it] = 1;
        }
    }
    std::vector<char> moves(n, 0);
    a.slot.assign(n, -1);
    a.still.resize(n);
    std::vector<size_t> none;
    for (size_t i : a.order) {
        const int p = g.parent[i];
        // The parent's flag is already final, because a.order puts it earlier.
        moves[i] = !a.nodes[i].empty() || (p >= 0 && moves[size_t(p)]);
        if (moves[i]) {
            a.slot[i] = int32_t(a.moving.size());
            a.moving.push_back(i);
        }
        // The moving ones too, as at time 0, so that every matrix is set.
        none.clear();
        localmatrix(m.nodes[i], a.nodes[i], 0, none, a.still[i]);
        if (p >= 0) a.still[i] = dmul(a.still[size_t(p)], a.still[i]);
    }
}

}  // namespace

bool buildanimator(const gltfscene& g, animator& a, std::vector<std::string>& notes, std::string& why) {
    const tinygltf::Model& m = g.model;
    a = animator();
    a.nodes.resize(m.nodes.size());
    bool weights = false, pointer = false;
    for (size_t ai = 0; ai < m.animations.size(); ai++) {
        const tinygltf::Animation& an = m.animations[ai];
        for (size_t ci = 0; ci < an.channels.size(); ci++) {
            const tinygltf::AnimationChannel& ch = an.channels[ci];
            const std::string name = "animation " + std::to_string(ai) + " channel " + std::to_string(ci);
            if (ch.target_node < 0) continue;
            channel c;
            if (ch.target_path == "translation") c.path = 0;
            else if (ch.target_path == "rotation") c.path = 1;
            else if (ch.target_path == "scale") c.path = 2;
            else {
                weights = weights || ch.target_path == "weights";
                pointer = pointer || ch.target_path == "pointer";
                continue;
            }
            const tinygltf::Node& node = m.nodes[size_t(ch.target_node)];
            if (!node.matrix.empty()) {
                notes.push_back("node " + std::to_string(ch.target_node) + " is placed by a matrix, so its animation is left out");
                continue;
            }
            const tinygltf::AnimationSampler& s = an.samplers[size_t(ch.sampler)];
            c.interpolation = s.interpolation == "STEP" ? 0 : s.interpolation == "LINEAR" ? 1 : 2;
            const int comps = c.path == 1 ? 4 : 3;
            if (!readfloats(g, s.input, 1, c.times, why) || !readfloats(g, s.output, comps, c.values, why)) {
                why = name + ": " + why;
                return false;
            }
            const size_t per = c.interpolation == 2 ? 3 : 1;
            // Five cubic rotation keys, for example, need 5 * 3 * 4 = 60 floats. sample relies on
            // this match and doesn't check its indices.
            if (c.times.empty() || c.values.size() != c.times.size() * per * size_t(comps)) {
                why = name + " has " + std::to_string(c.times.size()) + " times and " +
                      std::to_string(c.values.size() / size_t(comps)) + " values, which do not pair";
                return false;
            }
            // Equal neighbouring times pass; only a step backwards is refused, as the search in
            // sample needs sorted keys.
            for (size_t k = 0; k < c.times.size(); k++)
                if (!std::isfinite(c.times[k]) || (k > 0 && c.times[k] < c.times[k - 1])) {
                    why = name + "'s times are not ascending at key " + std::to_string(k);
                    return false;
                }
            for (float v : c.values)
                if (!std::isfinite(v)) {
                    why = name + " holds a value that is not a number";
                    return false;
                }
            // The first channel sets the span outright, or the default 0 would count as a time:
            // keys from 2 to 5 give 2 to 5, not 0 to 5.
            a.first = a.animated ? std::min(a.first, double(c.times.front())) : c.times.front();
            a.last = a.animated ? std::max(a.last, double(c.times.back())) : c.times.back();
            a.animated = true;
            // A later channel on the same property replaces the earlier one.
            auto& list = a.nodes[size_t(ch.target_node)];
            // The list is shared by all animations, so this also replaces a channel from an
            // earlier animation.
            list.erase(std::remove_if(list.begin(), list.end(), [&](const channel& o) { return o.path == c.path; }), list.end());
            list.push_back(std::move(c));
        }
    }
    if (weights) notes.push_back("morph target weights are animated in the file; the show keeps the base shapes");
    // KHR_animation_pointer: a camera's field of view, a light's colour, a material's; the show keys nodes.
    if (pointer) notes.push_back("the file animates properties other than nodes (KHR_animation_pointer); left out, the first frame's kept");
    // Needs the finished channel lists, since they decide which nodes move.
    order(g, a);
    return true;
}


void posenodes(const gltfscene& g, const animator& a, double t, posecursor& c) {
    const tinygltf::Model& m = g.model;
    c.moved.resize(a.moving.size());
    c.at.resize(a.moving.size());
    for (size_t k = 0; k < a.moving.size(); k++) {
        const size_t i = a.moving[k];
        dmat local;
        localmatrix(m.nodes[i], a.nodes[i], t, c.at[k], local);
        const int p = g.parent[i];
        // A moving parent has an earlier place in moving, so its matrix is already this call's; a
        // parent that doesn't move comes from still.
        c.moved[k] = p >= 0 ? dmul(worldof(a, c, size_t(p)), local) : local;
    }
}

void toshow(const double in[3], double out[3]) {
    const double x = in[0], y = in[1], z = in[2];
    out[0] = x;
    out[1] = -z;
    out[2] = y;
}

// The identity stays the identity: row 1 takes glTF's z axis negated, (0, 0, -1), which toshow
// turns into (0, 1, 0).
void showmatrix(const dmat& w, float out[16]) {
    // The show's matrix is C W C^-1 in row-vector form: row i is the image of axis i, converted.
    for (int i = 0; i < 4; i++) {
        // Axis i of the show is C applied to glTF's axis: x -> x, y (show) = -z (glTF), z (show) = y (glTF).
        double col[3];
        // The place is a point, not an axis, so it needs only the conversion, with no swap or
        // sign.
        if (i == 3) {
            for (int r = 0; r < 3; r++) col[r] = w.m[12 + r];
        } else {
            const int src = i == 0 ? 0 : i == 1 ? 2 : 1;
            const double sign = i == 1 ? -1 : 1;
            for (int r = 0; r < 3; r++) col[r] = sign * w.m[4 * src + r];
        }
        double conv[3];
        toshow(col, conv);
        for (int c = 0; c < 3; c++) out[4 * i + c] = float(conv[c]);
        out[4 * i + 3] = i == 3 ? 1.0f : 0.0f;
    }
}
