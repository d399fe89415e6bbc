// The human summary: materials as a tree, each object with its counts, bounds and mapping.
#include <cmath>

#include "scene/showfacts.h"
#include "tools/info/info.h"

#include <string>
#include <vector>

#include "app/errortext.h"
#include "app/timearg.h"
#include "platform/sound.h"
#include "render/render.h"

namespace {

// Prints one material and then its sub-materials by recursion. The path carries the indexes from
// the root, so the second child of material 0's third child is 0.2.1, at depth 2 and indented by
// six spaces.
void printmaterial(FILE* f, const production& p, const ::material& m, const std::string& path, int depth) {
    std::fprintf(f, "%*s%s  colour %d %d %d", 2 + 2 * depth, "", path.c_str(), m.red, m.green, m.blue);
    // The slot number is the texture's distance from the start of the pool's slots, so the pointer
    // must point into that array.
    if (m.texture)
        std::fprintf(f, ", image slot %d (%s)", int(m.texture - p.pool.slots), m.texture->name ? m.texture->name : "");
    else if (m.hastexture)
        std::fprintf(f, ", image not loaded");
    std::fprintf(f, "%s\n", m.mapped ? ", mapped" : "");
    for (int32_t j = 0; m.sublist && j < m.subcount; j++)
        printmaterial(f, p, m.sublist[j], path + "." + std::to_string(j), depth + 1);
}

void bounds(FILE* f, const geomobj& g) {
    // The box starts inside out, so the first finite vertex sets both corners without a special
    // case.
    vec3 lo = vset(INFINITY, INFINITY, INFINITY), hi = vset(-INFINITY, -INFINITY, -INFINITY);
    int32_t n = 0;
    for (int32_t i = 0; g.vertlist && i < g.vertcount; i++) {
        vec3 v = g.vertlist[i].pos;
        // One bad coordinate drops the whole vertex; an infinite one would otherwise stretch the
        // box without end.
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) continue;
        lo = vset(std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z));
        hi = vset(std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z));
        n++;
    }
    // With no finite vertex the corners are still infinite, so no bounds are printed.
    if (n)
        std::fprintf(f, ", bounds (%g, %g, %g) to (%g, %g, %g)", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    // With 8 vertices of which 6 were finite, this adds that 2 are not.
    if (n < g.vertcount) std::fprintf(f, ", %d vertices not finite", int(g.vertcount - n));
}

// Takes the first and last key as stored, not the smallest and largest frame, so the span is right
// only for keys in frame order, which checkorder tests. Keys at 0, 40 and 90 give ", frames 0 to
// 90"; no keys give an empty string, and the line simply ends after the count.
template <typename key>
std::string framespan(const key* keys, int32_t n) {
    if (!keys || n <= 0) return "";
    return ", frames " + std::to_string(keys[0].frame) + " to " + std::to_string(keys[n - 1].frame);
}

// Also runs for an animation that failed to load, since printsummary goes by animread; the status
// on the first line tells the two apart.
void printanim(FILE* f, const production& p) {
    const anim& a = p.a;
    std::fprintf(f, "anim %s: status %d\n", p.animname.c_str(), int(p.animstatus));
    std::fprintf(f, "frames %d to %d, spare %d; %d camera records, %d lights\n", int(a.firstframe),
                 int(a.lastframe), int(a.spare), int(a.camcount), int(a.lightcount));
    for (int32_t i = 0; a.camlist && i < a.camcount; i++) {
        const cam& c = a.camlist[i];
        // The strings from framespan are temporaries that live until the end of this statement, so
        // their c_str pointers hold for the whole call.
        std::fprintf(f, "  camera %d: %d fov values, %d position keys%s, %d target keys%s\n", int(i), int(c.fovcount),
                     int(c.poscount), framespan(c.poslist, c.poscount).c_str(), int(c.targetcount),
                     framespan(c.targetlist, c.targetcount).c_str());
    }
    for (int32_t i = 0; a.tracks && i < a.trackcount; i++) {
        const animtrack& t = a.tracks[i];
        std::fprintf(f, "  track '%s': %d keys%s\n", t.name ? t.name : "", int(t.keycount),
                     framespan(t.animkeylist, t.keycount).c_str());
    }
}

// posescene has to run first for the camera's eye to belong to p.frame. The objects need no such
// step, as their keys are looked up here.
void printpose(FILE* f, const production& p) {
    const scene& s = p.s;
    std::fprintf(f, "pose at frame %d\n", int(p.frame));
    if (s.camlist && s.camcount > 0) {
        vec3 e = s.camlist[0].eye;
        std::fprintf(f, "  cam 0: eye (%g, %g, %g)\n", e.x, e.y, e.z);
    } else {
        std::fprintf(f, "  no cam\n");
    }
    for (int32_t i = 0; p.meshstatus == 0 && s.geomobjlist && i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        // An object without keys must be skipped before selectkey, whose result is used as an
        // index into the key list.
        if (g.keycount <= 0) {
            std::fprintf(f, "  '%s': no key\n", g.name);
            continue;
        }
        // The chosen key's transform is printed as stored, without blending. Its own frame can
        // differ from the pose's, so the line shows it beside the index.
        int32_t k = selectkey(g.animkeylist, g.keycount, p.frame);
        // Elements 12 to 14 of the matrix hold the translation, printed as the object's place.
        const float* m = g.animkeylist[k].transform.m;
        std::fprintf(f, "  '%s': key %d (frame %d), at (%g, %g, %g)\n", g.name, int(k), int(g.animkeylist[k].frame),
                     m[12], m[13], m[14]);
    }
}

void printprofile(FILE* f, const profile& look) {
    if (!look.present) {
        std::fprintf(f, "drawing profile: none (drawn as the original show draws)\n");
        return;
    }
    size_t sides = 0, colours = 0;
    // Each flag is summed on its own, so a material that is both double-sided and coloured counts
    // in both totals.
    for (const auto& [place, m] : look.materials) sides += m.doublesided, colours += m.colored;
    std::fprintf(f, "drawing profile: data/profile.txt: near %g, far %g, %zu double-sided, %zu coloured materials, ",
                 double(look.nearplane), double(look.farplane), sides, colours);
    // The kind decides how the light's at is worded: a direction to look towards for a sun, a
    // position for a point light.
    const profilelight& l = look.light;
    if (l.kind == light_none)
        std::fprintf(f, "the show's own light\n");
    else
        std::fprintf(f, "a %s light (%g %g %g, strength %g) %s (%g, %g, %g)\n", l.kind == light_sun ? "sun" : "point",
                     double(l.color[0]), double(l.color[1]), double(l.color[2]), double(l.strength),
                     l.kind == light_sun ? "towards" : "at", double(l.at.x), double(l.at.y), double(l.at.z));
}

}  // namespace

// Prints whatever was loaded, with the mesh status first, so a failed load still gets a summary.
// The profile, animation and pose parts follow only if the run was in a production, read an
// animation or was given a time.
void printsummary(FILE* f, const production& p) {
    const scene& s = p.s;
    std::fprintf(f, "mesh %s: status %d\n", p.meshname.c_str(), int(p.meshstatus));
    std::fprintf(f, "%d materials, %d objects, %d cams, %d lights; %d images loaded, %d bytes of budget left\n",
                 int(s.materialcount), int(s.geomobjcount), int(s.camcount), int(s.lightcount),
                 int(p.pool.usedcount), int(p.pool.left));
    for (int32_t i = 0; s.materiallist && i < s.materialcount; i++)
        printmaterial(f, p, s.materiallist[i], std::to_string(i), 0);
    // The listing stops at the first object without a name, even if the count says more follow.
    for (int32_t i = 0; s.geomobjlist && i < s.geomobjcount && s.geomobjlist[i].name; i++) {
        const geomobj& g = s.geomobjlist[i];
        std::fprintf(f, "  object '%s': %d verts, %d edges, %d faces, %d tverts, %s", g.name, int(g.vertcount),
                     int(g.edgecount), int(g.facecount), int(g.tvertcount), g.tvertcount ? "mapped" : "not mapped");
        bounds(f, g);
        std::fprintf(f, "\n");
    }
    if (p.inproduction) printprofile(f, p.s.look);
    if (p.animread) printanim(f, p);
    if (p.posed) printpose(f, p);
}

void printshow(FILE* f, const production& p) {
    // The last frame ends the show and is not drawn: frames 0 to 100 print as 0 to 99, while the
    // length is the time at which frame 100 would start.
    if (p.animread && p.animstatus == 0)
        std::fprintf(f, "show: frames %d to %d drawn, %.3f s\n", int(p.a.firstframe), int(p.a.lastframe - 1),
                     seconds(framestart(p.a.lastframe)));
    decodedmusic t;
    const int32_t code = decodemusic(p.ctx, musicfilename, musicrate, t);
    if (code != 0) {
        std::fprintf(f, "track %s: %s\n", musicfileshown, errortext(code));
    } else {
        // A rate of 0 gives length 0, and the bit rate below then prints as 0 instead of dividing
        // by it.
        const double length = t.rate ? double(t.frames) / t.rate : 0;
        // The bit rate is the file's average: 960000 bytes over 60 seconds are 7680000 bits, or
        // 128 kbps.
        std::fprintf(f, "track %s: %.3f s, %.0f kbps, played at %d Hz\n", musicfileshown, length,
                     length > 0 ? double(t.filesize) * 8 / length / 1000 : 0.0, int(t.rate));
    }
    // The count relies on one line per image that fails: two lines give 10 of 12.
    const std::vector<std::string> faults = fixedimagefaults(p.ctx);
    std::fprintf(f, "fixed images: %d of 12 load\n", int(12 - faults.size()));
    for (const std::string& w : faults) std::fprintf(f, "  %s: drawn without it\n", w.c_str());
}
