#include "tools/info/folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/errortext.h"
#include "app/frameclock.h"
#include "app/timearg.h"
#include "io/input.h"
#include "io/reader.h"
#include "platform/hostpath.h"
#include "platform/sound.h"
#include "render/render.h"
#include "scene/image.h"
#include "scene/mesh.h"
#include "scene/showfacts.h"

namespace {

const int32_t playrate = 44100;  // the presentation's output rate, which the positions are heard at

void checkmaterial(const material& m, const std::string& name, std::vector<std::string>& out) {
    if (m.hastexture && !m.texture) out.push_back(name + ": its image did not load into the pool (see above)");
    for (int32_t i = 0; m.sublist && i < m.subcount; i++) checkmaterial(m.sublist[i], name + "." + std::to_string(i), out);
}

std::string secs(int32_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", ms / 1000.0);
    return buf;
}

// A card that never comes plays as a show without it: a warning, not a fault.
void checkoverlays(const production& p, const decodedmusic& t, std::vector<std::string>& problems,
                   std::vector<std::string>& out) {
    const int64_t last = t.marks.empty() ? 0 : t.marks.back().offset;
    const std::vector<cardtime> cards = cardtimes(t);
    // A soundtrack that ends before the show does and before its first card is most likely one cut short:
    // the show would hold its title for good, in silence.
    const double musiclength = t.rate ? double(t.frames) / t.rate : 0;
    const bool posed = p.animread && p.animstatus == anim_loaded;
    if (!cards.empty() && !cards.front().heard && posed && musiclength < seconds(framestart(p.s.lastframe))) {
        char buf[160];
        std::snprintf(buf, sizeof buf, " ends at %.3f s, before the show does (%.3f s) and before its first card (the title ",
                      musiclength, seconds(framestart(p.s.lastframe)));
        problems.push_back(musicfileshown + std::string(buf) + slashed(cards.front().image) + " ends at stream position " +
                           std::to_string(cards.front().position) + ", the file " + std::to_string(t.filesize) +
                           " bytes long): is it cut short?");
        return;
    }
    for (const cardtime& c : cards) {
        std::string at = (c.ends ? "the title " + slashed(c.image) + " ends" : slashed(c.image) + " starts") +
                         " at stream position " + std::to_string(c.position);
        if (!c.heard) {
            out.push_back(at + ", past the end of the track (its last frame is at position " + std::to_string(last) +
                          ", the file " + std::to_string(t.filesize) + " bytes long)");
            continue;
        }
        if (p.animread && p.animstatus == anim_loaded && c.frame >= p.s.lastframe)
            out.push_back(at + ", at " + secs(c.ms) + " (frame " + std::to_string(c.frame) + "), after the last frame " +
                          std::to_string(p.s.lastframe));
    }
}

}  // namespace

std::string absolutepath(const std::string& path) {
    std::error_code ec;
    std::string a = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) return path;
    if (a.size() > 1 && a.back() == '/') a.pop_back();  // "dir/." reads "dir/"
    return a;
}

std::string productionof(const std::string& mesh) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // As the path reads, not through links: a data/ that links elsewhere still belongs to this folder.
    fs::path dir = fs::absolute(mesh, ec).lexically_normal().parent_path();
    if (ec) return "";
    std::string name = dir.filename().string();
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name == "data" ? dir.parent_path().string() : "";
}

std::string inside(const std::string& file, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path full = fs::absolute(file, ec).lexically_normal();
    fs::path rel = full.lexically_relative(fs::path(folder));
    if (ec || rel.empty() || *rel.begin() == "..") return full.string();
    return rel.string();
}

bool isproduction(const std::string& folder) {
    struct stat st;
    return statpath(inroot(folder, hostpath(folder, "data")), st) == 0 && S_ISDIR(st.st_mode);
}

void checkfolder(const production& p, std::vector<std::string>& out, std::vector<std::string>& warnings) {
    // Material images, as the pool loaded them with the mesh.
    if (p.pool.status != 0) out.push_back("the material image pool failed with status " + std::to_string(p.pool.status));
    for (int32_t i = 0; p.meshstatus == mesh_loaded && p.s.materiallist && i < p.s.materialcount; i++)
        checkmaterial(p.s.materiallist[i], "material " + std::to_string(i), out);

    // Objects the drawing gives no texture by name: they draw with the one bound last, as they may. A
    // production drawn by its profile wears its materials, and names mean nothing there.
    for (int32_t i = 0; p.meshstatus == mesh_loaded && !p.s.look.present && p.s.geomobjlist && i < p.s.geomobjcount; i++) {
        const char* name = p.s.geomobjlist[i].name;
        if (objecttexture(name) == 0)
            warnings.push_back(std::string("object '") + (name ? name : "") +
                          "' has no row in the object texture table: it draws with whatever texture was bound last");
    }

    // The twelve fixed images, checked as loadimage checks them, nothing uploaded.
    for (const std::string& f : fixedimagefaults(p.ctx)) out.push_back(f);

    // The soundtrack, opened and decoded to its end as the stream decodes it.
    decodedmusic t;
    int32_t code = decodemusic(p.ctx, musicfilename, playrate, t);
    if (code != 0) {
        out.push_back(std::string(musicfileshown) + ": " + errortext(code));
        return;
    }
    checkoverlays(p, t, out, warnings);
}

std::vector<cardtime> cardtimes(const decodedmusic& t) {
    // Where each overlay's condition first changes.
    std::vector<cardtime> out;
    for (const card& c : cards) out.push_back({c.image, c.from == cardalways, int32_t(cardchange(c))});
    for (cardtime& c : out) {
        // The first sample heard with the position at or past the threshold.
        for (const framemark& m : t.marks)
            if (m.offset >= c.position) {
                c.heard = m.start < t.frames;
                c.ms = heardtime(m.start, playrate);
                c.frame = frameat(c.ms);
                break;
            }
    }
    return out;
}
