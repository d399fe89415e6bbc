/*
 * Reads one production into memory and reports on what was read. loadproduction fills the
 * production with its data and one status per loader, so it has to run before the other functions,
 * which read those statuses. productionstatus and loadfailures turn the statuses into one number
 * and into text. posescene moves the camera to the chosen frame, and the two check functions
 * return their findings as lines, empty when there is nothing to say.
 */
#include "anim/anim.h"
#include "app/cmdline.h"
#include "scene/mesh.h"
#include "tools/info/info.h"

void loadproduction(production& p) {
    // Nothing is uploaded: the pool loads, charges and keeps the images all the same.
    p.pool.upload = nullptr;
    reserve(p.pool, 4194304);
    p.s.pool = &p.pool;
    p.meshstatus = loadmesh(p.ctx, p.s, p.meshpath.c_str());
    // The profile comes after the mesh because it is handed the material count that the mesh load
    // fills in.
    if (p.meshstatus == mesh_loaded && p.inproduction) p.profilestatus = loadprofile(p.ctx, p.s.look, p.s.materialcount);
    // Returning here leaves animread as it was, which is how the reports tell an animation that
    // was never tried from one that failed.
    if (p.animpath.empty() || p.meshstatus != mesh_loaded) return;
    // As render set-up: initanim's status is not looked at, a failed one makes loadanim return 4.
    initanim(p.ctx, p.a, p.s.geomobjlist, p.s.geomobjcount);
    p.animstatus = loadanim(p.ctx, p.a, p.animpath.c_str());
    p.animread = true;
    if (p.animstatus == anim_loaded) bindanim(p.s, p.a);
}

// The first failing loader wins, in the order mesh, animation, profile: statuses 0, 4 and 2 give
// 4.
int32_t productionstatus(const production& p) {
    return p.meshstatus ? p.meshstatus : p.animstatus ? p.animstatus : p.profilestatus;
}

std::vector<std::string> loadfailures(const production& p) {
    // The loaders' own lines name the list or step that failed; these name the file.
    std::vector<std::string> out;
    if (p.meshstatus != mesh_loaded)
        out.push_back(shownname(p.meshname) + ": the mesh did not load (status " + std::to_string(p.meshstatus) + ")");
    else if (p.animread && p.animstatus != anim_loaded)
        out.push_back(shownname(p.animname) + ": the animation did not load (status " + std::to_string(p.animstatus) + ")");
    // Not part of the chain above: the animation and the profile can both fail in one run, and
    // each then gets its line.
    if (p.profilestatus != 0)
        out.push_back("data/profile.txt: the drawing profile did not load (status " + std::to_string(p.profilestatus) + ")");
    return out;
}

// Only the first camera is evaluated here; printpose picks the objects' keys itself.
void posescene(production& p) {
    if (p.posed && p.s.camlist && p.s.camcount > 0) evalcam(p.s.camlist[0], p.frame);
}

namespace {

// Reports the first step backwards only. Equal frames pass: 0, 10, 10, 5 gives key 3 (frame 5)
// after frame 10.
template <typename key>
void checkorder(std::vector<std::string>& out, const key* keys, int32_t count, const std::string& what) {
    for (int32_t i = 1; keys && i < count; i++)
        if (keys[i].frame < keys[i - 1].frame) {
            out.push_back(what + " are out of frame order: key " + std::to_string(i) + " (frame " +
                          std::to_string(keys[i].frame) + ") comes after frame " + std::to_string(keys[i - 1].frame));
            return;
        }
}

}  // namespace

std::vector<std::string> checkproduction(const production& p) {
    std::vector<std::string> out;
    // The checks concern the animation's hold on the scene; without one there is nothing to check.
    if (!p.animread || p.animstatus != anim_loaded) return out;
    const scene& s = p.s;
    for (int32_t i = 0; s.geomobjlist && i < s.geomobjcount; i++) {
        const geomobj& g = s.geomobjlist[i];
        std::string name = std::string("object '") + (g.name ? g.name : "") + "'";
        if (g.keycount <= 0)
            out.push_back(name + " has no keys");
        else
            checkorder(out, g.animkeylist, g.keycount, "the keys of " + name);
    }
    for (int32_t i = 0; s.camlist && i < s.camcount; i++) {
        const cam& c = s.camlist[i];
        std::string name = "cam " + std::to_string(i);
        // Scene cameras and animation records are paired by index. With three cams and one record,
        // cams 1 and 2 get this line and skip the key checks, which would only repeat it.
        if (i >= p.a.camcount) {
            out.push_back("the animation has no camera record for " + name);
            continue;
        }
        // With both lists empty only the position keys are named.
        if (c.poscount <= 0 || c.targetcount <= 0)
            out.push_back(name + " has no " + (c.poscount <= 0 ? "position" : "target") + " keys");
        checkorder(out, c.poslist, c.poscount, "the position keys of " + name);
        checkorder(out, c.targetlist, c.targetcount, "the target keys of " + name);
    }
    return out;
}

std::vector<std::string> checkprofile(const production& p) {
    std::vector<std::string> out;
    const profile& look = p.s.look;
    if (!look.present) return out;
    if (look.lightsleft > 0)
        out.push_back("data/profile.txt: " + std::to_string(look.lightsleft) + " light line" +
                      (look.lightsleft == 1 ? " after the first is" : "s after the first are") + " not drawn (one light)");
    if (look.light.kind != light_none && !(look.light.strength > 0))
        out.push_back("data/profile.txt: the light's strength is 0: only the ambient light is seen");
    // The ratio matters, not the distance: near 0.1 with far 200000 gives two million and is
    // warned about, near 1 with far 1000 is not.
    if (look.farplane / look.nearplane > 1e6f)
        out.push_back("data/profile.txt: far is over a million times near: the depth test cannot tell faces apart");
    return out;
}
