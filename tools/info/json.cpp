// The --json document: field names as in the records, floats to round-trip, non-finite as null.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "app/frameclock.h"
#include "app/timearg.h"
#include "platform/sound.h"
#include "render/render.h"
#include "scene/showfacts.h"
#include "tools/info/folder.h"
#include "tools/info/info.h"

namespace {

// Writes the --json document straight to a FILE, with no tree in memory, so the order of the calls
// is the order of the text. writejson decides which top-level keys appear and calls a function for
// each of the larger ones; those print through this struct's methods, with list supplying brackets
// and separators. Links between records are pointers in memory and leave as indices: index
// subtracts a list's start, and pathsof maps a material's address to its place. The soundtrack and
// the fixed images are the exception to printing what is already loaded: jsonshow has them
// examined as it writes.
struct out {
    FILE* f;
    void raw(const char* s) { std::fputs(s, f); }
    // Nine significant digits bring a 32-bit float back exactly: 0.1f goes out as 0.100000001.
    // JSON has no spelling for NaN or infinity.
    void num(float v) {
        if (std::isfinite(v))
            std::fprintf(f, "%.9g", double(v));
        else
            raw("null");
    }
    // An int32_t converts equally well to float and to int64_t, so a bare num(count) would be
    // ambiguous; that is why callers cast to int64_t.
    void num(int64_t v) { std::fprintf(f, "%lld", static_cast<long long>(v)); }
    // A double has a method of its own because num would be ambiguous for it too. Non-finite
    // values are not caught here, so callers keep them out, as jsoncards does for a rate of 0.
    void seconds(double s) { std::fprintf(f, "%.9g", s); }
    void key(const char* k) { std::fprintf(f, "\"%s\": ", k); }
    // Names are bytes from the file: what is not printable ASCII is escaped, high bytes as Latin-1.
    void str(const char* s) {
        std::fputc('"', f);
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s); *c; c++) {
            if (*c == '"' || *c == '\\')
                std::fprintf(f, "\\%c", *c);
            else if (*c < 0x20 || *c >= 0x7f)
                std::fprintf(f, "\\u%04x", *c);
            else
                std::fputc(*c, f);
        }
        std::fputc('"', f);
    }
    void vec(vec3 v) {
        raw("[");
        num(v.x), raw(", "), num(v.y), raw(", "), num(v.z);
        raw("]");
    }
    // One flat array of sixteen numbers in the order they are stored, not four rows.
    void mat(const matrix& m) {
        raw("[");
        for (int i = 0; i < 16; i++) {
            if (i) raw(", ");
            num(m.m[i]);
        }
        raw("]");
    }
    // Writes items 0..n-1 of a list that may be absent or have a count of 0 or less.
    template <typename fn>
    void list(int32_t n, bool present, fn item, const char* sep = ", ") {
        // present is tested ahead of each item call, so the lambdas index their pointer without a
        // null check of their own. An absent list and an empty one both read [].
        raw("[");
        for (int32_t i = 0; present && i < n; i++) {
            if (i) raw(sep);
            item(i);
        }
        raw("]");
    }
};

// A link's index in its list, or null.
template <typename T>
void index(out& o, const T* link, const T* list) {
    // The difference counts elements, so a link to the fourth one writes 3. It holds only when
    // link points into the very array that list starts.
    if (link && list)
        o.num(int64_t(link - list));
    else
        o.raw("null");
}

// Calls itself for the sub-materials, to whatever depth they nest, whereas pathsof below stops at
// the second level.
void jsonmaterial(out& o, const production& p, const ::material& m) {
    o.raw("{"), o.key("red"), o.num(int64_t(m.red));
    o.raw(", "), o.key("green"), o.num(int64_t(m.green));
    o.raw(", "), o.key("blue"), o.num(int64_t(m.blue));
    o.raw(", "), o.key("hastexture"), o.num(int64_t(m.hastexture));
    o.raw(", "), o.key("mapped"), o.num(int64_t(m.mapped));
    // The index is a place in the pool's slots, the same places the "images" list of jsonshow goes
    // through, so a reader can join the two. It is null when no image is linked, even with
    // hastexture set.
    o.raw(", "), o.key("texture"), index(o, m.texture, m.texture ? p.pool.slots : nullptr);
    o.raw(", "), o.key("sublist");
    o.list(m.subcount, m.sublist != nullptr, [&](int32_t i) { jsonmaterial(o, p, m.sublist[i]); });
    o.raw("}");
}

// A face's material is a top-level material or one of its sub-materials.
using materialpaths = std::unordered_map<const ::material*, std::vector<int32_t>>;

// The keys are addresses inside the scene's own arrays, so the map is good only while those arrays
// stay where they are. Top-level material 2 maps to {2} and its sub-material 1 to {2, 1}.
materialpaths pathsof(const scene& s) {
    materialpaths paths;
    for (int32_t i = 0; s.materiallist && i < s.materialcount; i++) {
        const ::material& m = s.materiallist[i];
        paths[&m] = {i};
        for (int32_t j = 0; m.sublist && j < m.subcount; j++) paths[&m.sublist[j]] = {i, j};
    }
    return paths;
}

// g.name must not be null, since str reads it at once; writejson passes only objects that have
// one.
void jsongeomobj(out& o, const ::geomobj& g, const materialpaths& paths) {
    o.raw("{"), o.key("name"), o.str(g.name);
    o.raw(",\n   "), o.key("corners");
    o.list(8, true, [&](int32_t i) { o.vec(g.corners[i]); });
    o.raw(",\n   "), o.key("verts");
    o.list(g.vertcount, g.vertlist != nullptr, [&](int32_t i) {
        o.raw("{"), o.key("pos"), o.vec(g.vertlist[i].pos);
        o.raw(", "), o.key("normal"), o.vec(g.vertlist[i].normal), o.raw("}");
    });
    o.raw(",\n   "), o.key("edges");
    o.list(g.edgecount, g.edgelist != nullptr, [&](int32_t i) { o.num(int64_t(g.edgelist[i].flags)); });
    o.raw(",\n   "), o.key("tverts");
    o.list(g.tvertcount, g.tvertlist != nullptr, [&](int32_t i) {
        o.raw("["), o.num(g.tvertlist[i].u), o.raw(", "), o.num(g.tvertlist[i].v), o.raw("]");
    });
    o.raw(",\n   "), o.key("faces");
    o.list(g.facecount, g.facelist != nullptr, [&](int32_t i) {
        const face& f = g.facelist[i];
        o.raw("{"), o.key("vertidx");
        o.list(3, true, [&](int32_t j) { o.num(int64_t(f.vertidx[j])); });
        o.raw(", "), o.key("edges");
        // Faces hold pointers to their edges; what goes out is the position in the "edges" list
        // written above. The texture vertices below are treated alike.
        o.list(3, true, [&](int32_t j) { index(o, f.edges[j], g.edgelist); });
        o.raw(", "), o.key("tverts");
        // The first corner decides for the whole face: without texture vertices it gets a single
        // null, not a list of three.
        if (f.tverts[0])
            o.list(3, true, [&](int32_t j) { index(o, f.tverts[j], g.tvertlist); });
        else
            o.raw("null");
        o.raw(", "), o.key("normal"), o.vec(f.normal);
        o.raw(", "), o.key("material");
        // Looked up by address, not by content, so two materials with equal fields stay apart.
        auto path = paths.find(f.material);
        if (path == paths.end())
            o.raw("null");  // a face the load did not reach
        else
            o.list(int32_t(path->second.size()), true, [&](int32_t j) { o.num(int64_t(path->second[j])); });
        o.raw("}");
    }, ",\n    ");
    o.raw("}");
}

// Serves both the positions and the targets of a camera; a key type needs no more than a frame and
// a point.
template <typename key>
void camkeys(out& o, const key* keys, int32_t n) {
    o.list(n, keys != nullptr, [&](int32_t i) {
        o.raw("{"), o.key("frame"), o.num(int64_t(keys[i].frame));
        o.raw(", "), o.key("point"), o.vec(keys[i].point), o.raw("}");
    });
}

// Also called when the animation failed to load, so the status goes first and the lists lean on
// their null tests.
void jsonanim(out& o, const anim& a, int32_t status) {
    o.raw("{"), o.key("status"), o.num(int64_t(status));
    o.raw(", "), o.key("firstframe"), o.num(int64_t(a.firstframe));
    o.raw(", "), o.key("lastframe"), o.num(int64_t(a.lastframe));
    o.raw(", "), o.key("spare"), o.num(int64_t(a.spare));
    o.raw(", "), o.key("camcount"), o.num(int64_t(a.camcount));
    o.raw(", "), o.key("lightcount"), o.num(int64_t(a.lightcount));
    o.raw(",\n  "), o.key("camlist");
    o.list(a.camcount, a.camlist != nullptr, [&](int32_t i) {
        const cam& c = a.camlist[i];
        o.raw("{"), o.key("fovlist");
        o.list(c.fovcount, c.fovlist != nullptr, [&](int32_t j) { o.num(c.fovlist[j]); });
        o.raw(", "), o.key("poslist"), camkeys(o, c.poslist, c.poscount);
        o.raw(", "), o.key("targetlist"), camkeys(o, c.targetlist, c.targetcount), o.raw("}");
    });
    o.raw(",\n  "), o.key("tracks");
    o.list(a.trackcount, a.tracks != nullptr, [&](int32_t i) {
        const animtrack& t = a.tracks[i];
        // str cannot take null, so a track without a name gets an empty one.
        o.raw("{"), o.key("name"), o.str(t.name ? t.name : "");
        o.raw(", "), o.key("keycount"), o.num(int64_t(t.keycount));
        o.raw(", "), o.key("animkeylist");
        o.list(t.keycount, t.animkeylist != nullptr, [&](int32_t j) {
            o.raw("{"), o.key("frame"), o.num(int64_t(t.animkeylist[j].frame));
            o.raw(", "), o.key("transform"), o.mat(t.animkeylist[j].transform), o.raw("}");
        });
        o.raw("}");
    }, ",\n   ");
    o.raw("}");
}

void jsonpose(out& o, const production& p) {
    const scene& s = p.s;
    o.raw("{"), o.key("frame"), o.num(int64_t(p.frame));
    o.raw(", "), o.key("cam");
    if (s.camlist && s.camcount > 0) {
        o.raw("{"), o.key("eye"), o.vec(s.camlist[0].eye);
        o.raw(", "), o.key("view"), o.mat(s.camlist[0].view), o.raw("}");
    } else {
        o.raw("null");
    }
    o.raw(",\n  "), o.key("geomobjs");
    // After a failed mesh load some objects may have no name, which str cannot take, so the list
    // is left empty then.
    o.list(s.geomobjcount, s.geomobjlist != nullptr && p.meshstatus == 0, [&](int32_t i) {
        const ::geomobj& g = s.geomobjlist[i];
        o.raw("{"), o.key("name"), o.str(g.name);
        // -1 marks an object without keys, for which selectkey is not called.
        o.raw(", "), o.key("key"), o.num(int64_t(g.keycount > 0 ? selectkey(g.animkeylist, g.keycount, p.frame) : -1));
        o.raw("}");
    });
    o.raw("}");
}

// Continues the object jsonshow has open, hence the comma at the start and no closing brace.
// Should decoding fail, the code is written and the other keys still follow, from what t holds.
void jsoncards(out& o, const loadctx& c) {
    decodedmusic t;
    const int32_t code = decodemusic(c, musicfilename, musicrate, t);
    o.raw(", "), o.key("trackstatus"), o.num(int64_t(code));
    // Without a rate there is no length to work out; 0 also keeps the division in the bit rate
    // below from running.
    const double length = t.rate ? double(t.frames) / t.rate : 0;
    o.raw(", "), o.key("tracklength"), o.seconds(length);
    // Bytes to bits, over seconds, over 1000: a file of 2400000 bytes lasting 150 s gives 128.
    o.raw(", "), o.key("trackkbps"), o.num(int64_t(length > 0 ? std::llround(double(t.filesize) * 8 / length / 1000) : 0));
    o.raw(", "), o.key("trackrate"), o.num(int64_t(t.rate));
    o.raw(",\n  "), o.key("cards");
    const std::vector<cardtime> cards = cardtimes(t);
    o.list(int32_t(cards.size()), true, [&](int32_t i) {
        const cardtime& k = cards[size_t(i)];
        o.raw("{"), o.key("image"), o.str(k.image);
        o.raw(", "), o.key("change"), o.str(k.ends ? "ends" : "starts");
        o.raw(", "), o.key("position"), o.num(int64_t(k.position));
        // A card that is not heard still has ms and frame at 0, which would read as one at the
        // very start, so null goes out for both.
        o.raw(", "), o.key("time"), k.heard ? o.seconds(k.ms / 1000.0) : o.raw("null");
        o.raw(", "), o.key("frame"), k.heard ? o.num(int64_t(k.frame)) : o.raw("null");
        o.raw("}");
    });
}

// The image a texture name binds: a fixed image's path, or null.
void fixedimage(out& o, uint32_t texname) {
    // The first row with this texname wins, and returning there keeps the null below from
    // following it.
    for (const fixedtexture& f : fixedtextures)
        if (f.texname == texname) return o.str(f.path);
    o.raw("null");
}

// Each object's top-level materials, in the order its faces first use them.
void jsonobjects(out& o, const scene& s) {
    const materialpaths paths = pathsof(s);
    // Stops at the first object without a name, since str needs one.
    int32_t reached = 0;
    while (s.geomobjlist && reached < s.geomobjcount && s.geomobjlist[reached].name) reached++;
    o.list(reached, true, [&](int32_t i) {
        const geomobj& g = s.geomobjlist[i];
        std::vector<int32_t> used;
        for (int32_t k = 0; g.facelist && k < g.facecount; k++) {
            auto path = paths.find(g.facelist[k].material);
            // Only the top-level part of the path counts, once: faces with {2, 1}, {0} and {2, 0}
            // give [2, 0]. A face whose material is not in the map adds nothing.
            if (path != paths.end() && std::find(used.begin(), used.end(), path->second[0]) == used.end())
                used.push_back(path->second[0]);
        }
        o.raw("{"), o.key("name"), o.str(g.name);
        o.raw(", "), o.key("materials");
        o.list(int32_t(used.size()), true, [&](int32_t j) { o.num(int64_t(used[size_t(j)])); });
        o.raw("}");
    }, ",\n   ");
}

// writejson calls this only when both the mesh and the animation loaded, so the frames and the
// object list can be taken as they are.
void jsonshow(out& o, const production& p) {
    o.raw("{"), o.key("fps"), o.num(int64_t(animrate));
    o.raw(", "), o.key("firstframe"), o.num(int64_t(p.a.firstframe));
    o.raw(", "), o.key("lastframe"), o.num(int64_t(p.a.lastframe));
    // The show ends on reaching its last frame.
    o.raw(", "), o.key("length"), o.seconds(seconds(framestart(p.a.lastframe)));
    jsoncards(o, p.ctx);
    // The fixed images the show is drawn without, each a line saying why.
    const std::vector<std::string> faults = fixedimagefaults(p.ctx);
    o.raw(",\n  "), o.key("imagefaults");
    o.list(int32_t(faults.size()), true, [&](int32_t i) { o.str(faults[size_t(i)].c_str()); });
    o.raw(",\n  "), o.key("texturetable");
    // The count must match the rows of objtextures: a shorter table would be read past its end, a
    // longer one cut off.
    o.list(25, true, [&](int32_t i) {
        const objtexture& row = objtextures[i];
        o.raw("{"), o.key("name"), o.str(row.name);
        o.raw(", "), o.key("image"), fixedimage(o, row.texname);
        o.raw(", "), o.key("blend"), o.raw(row.blend ? "true" : "false"), o.raw("}");
    });
    o.raw(",\n  "), o.key("images");
    // A slot without a name still writes "", because dropping it would shift the later places that
    // the materials' "texture" indices refer to.
    o.list(p.pool.usedcount, true, [&](int32_t i) { o.str(p.pool.slots[i].name ? p.pool.slots[i].name : ""); });
    o.raw(",\n  "), o.key("objects");
    jsonobjects(o, p.s);
    o.raw("}");
}

void jsonprofile(out& o, const profile& look) {
    o.raw("{"), o.key("near"), o.num(look.nearplane);
    o.raw(", "), o.key("far"), o.num(look.farplane);
    o.raw(", "), o.key("materials"), o.raw("[");
    bool first = true;
    for (const auto& [place, m] : look.materials) {
        // The materials are walked as pairs and not by index, so list does not fit and the
        // separator goes out with the opening brace.
        o.raw(first ? "{" : ", {"), o.key("material"), o.str(place.c_str());
        first = false;
        o.raw(", "), o.key("doublesided"), o.raw(m.doublesided ? "true" : "false");
        o.raw(", "), o.key("color");
        if (m.colored) {
            o.raw("[");
            for (int k = 0; k < 4; k++) o.raw(k ? ", " : ""), o.num(m.color[k]);
            o.raw("]");
        } else {
            o.raw("null");
        }
        o.raw("}");
    }
    o.raw("], "), o.key("light");
    const profilelight& l = look.light;
    // Closes the profile too, since the return skips the braces at the end.
    if (l.kind == light_none) return o.raw("null}");
    o.raw("{"), o.key("kind"), o.str(l.kind == light_sun ? "sun" : "point");
    o.raw(", "), o.key("color"), o.raw("[");
    for (int k = 0; k < 3; k++) o.raw(k ? ", " : ""), o.num(l.color[k]);
    o.raw("], "), o.key("strength"), o.num(l.strength);
    // One field serves both kinds, so the key tells how to read it: a direction for the sun, a
    // position for a point light. The two braces close the light and the profile.
    o.raw(", "), o.key(l.kind == light_sun ? "direction" : "position"), o.vec(l.at), o.raw("}}");
}

}  // namespace

void writejson(FILE* f, const production& p, bool facts, const std::vector<std::string>& only) {
    out o{f};
    const scene& s = p.s;
    // Each key after the first follows its separator; one left out is not computed either.
    bool first = true;
    // Writes the separator and the key, then tells the caller to write the value. With only
    // holding just "pose", the separator is left out and the document opens with that key. A name
    // in only that matches no key has no effect.
    auto field = [&](const char* k, const char* sep) {
        if (!only.empty() && std::find(only.begin(), only.end(), k) == only.end()) return false;
        o.raw(first ? "" : sep), o.key(k);
        first = false;
        return true;
    };
    o.raw("{");
    if (field("status", ", ")) o.num(int64_t(p.meshstatus));
    if (field("camcount", ", ")) o.num(int64_t(s.camcount));
    if (field("lightcount", ", ")) o.num(int64_t(s.lightcount));
    if (field("materials", ",\n "))
        o.list(
            s.materialcount, s.materiallist != nullptr, [&](int32_t i) { jsonmaterial(o, p, s.materiallist[i]); },
            ",\n  ");
    if (field("geomobjs", ",\n ")) {
        // Objects past the one a failed load stopped in were never reached and have no name.
        materialpaths paths = pathsof(s);
        int32_t reached = 0;
        while (s.geomobjlist && reached < s.geomobjcount && s.geomobjlist[reached].name) reached++;
        // An empty list stays [] on one line; otherwise the objects start on a line of their own.
        o.raw(reached ? "[\n  " : "[");
        for (int32_t i = 0; i < reached; i++) {
            if (i) o.raw(",\n  ");
            jsongeomobj(o, s.geomobjlist[i], paths);
        }
        o.raw("]");
    }
    // field comes last in this condition and the ones below because it prints: were a test after
    // it to fail, a key would stand without a value. An animation that was asked for but not read
    // is null.
    if (!p.animpath.empty() && field("anim", ",\n ")) {
        if (p.animread)
            jsonanim(o, p.a, p.animstatus);
        else
            o.raw("null");
    }
    if (p.posed && field("pose", ",\n ")) jsonpose(o, p);
    if (facts && p.meshstatus == 0 && p.animread && p.animstatus == 0 && field("show", ",\n ")) jsonshow(o, p);
    // Only where there is one, so a document of the original kind stays as it was.
    if (p.s.look.present && field("profile", ",\n ")) jsonprofile(o, p.s.look);
    o.raw("}\n");
}
