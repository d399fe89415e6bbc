// Frame: a whole drawscene + drawoverlays frame of the sample production on the headless GL context,
// against sending the same triangles, already transformed, with the same state changes, in immediate mode.
#include <GL/gl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/view.h"
#include "bench/paired.h"
#include "bench/production.h"
#include "platform/window.h"
#include "render/render.h"
#include "tools/writer/mp3.h"

namespace {

// The stream position at a play time, from the MPEG frames of the track: the offset of the frame that
// holds the sample being heard (the first frame is the Info frame, which holds none).
struct trackclock : musicclock {
    std::vector<mp3frame> frames;
    int32_t ms = 0;
    int32_t playtime() override { return ms; }
    int32_t position() override {
        if (frames.size() < 2) return 0;
        const size_t k = 1 + size_t(double(ms) * frames[1].samplerate / 1000.0) / size_t(frames[1].samples);
        return int32_t(frames[k < frames.size() ? k : frames.size() - 1].offset);
    }
};

// One frame's triangles as drawscene sent them: already in GL's eye space, with the state changes that
// came before each.
struct sentface {
    bool mapped;       // glEnable(GL_TEXTURE_2D) before it
    GLuint bind;       // the texture a row bound, or 0 for none
    bool blend;        // the row switched blending on
    bool texcoords;
    float n[3][3], t[3][2], p[3][3];
};

const char* rows[25] = {"flyeyel",  "flyeyer",    "flybutt",     "bod",         "tooth1",      "tooth2",     "tooth03",
                        "tooth04",  "tooth05",    "flywingl",    "flywingr",    "flynose",     "floor",      "GeoSphere01",
                        "baseplantl1", "baseplantl2", "baseplantl3", "plantleaf1", "plantleaf2", "plantleaf3",
                        "plantstem", "venusbase", "venustopl",   "venusbotl",   "plantflower"};
const GLuint rownames[25] = {16, 16, 21, 21, 21, 21, 21, 21, 21, 17, 17, 21, 15, 13, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 14};
const bool rowblend[25] = {true, true, false, false, false, false, false, false, false, true, true, false, false,
                           false, true, true, true, false, false, false, false, false, false, false, false};

// What drawscene sent for the frame it drew last, read back from the scene's transformed vertices.
void record(const scene& s, std::vector<sentface>& out) {
    out.clear();
    for (int32_t g = 0; g < s.geomobjcount; g++) {
        const geomobj& obj = s.geomobjlist[g];
        int row = -1;
        for (int r = 0; r < 25; r++)
            if (obj.name && std::strcmp(obj.name, rows[r]) == 0) row = r;
        for (int32_t f = 0; f < obj.facecount; f++) {
            const face& fc = obj.facelist[f];
            sentface e;
            e.mapped = fc.material->mapped != 0;
            e.bind = e.mapped && row >= 0 ? rownames[row] : 0;
            e.blend = e.mapped && row >= 0 && rowblend[row];
            e.texcoords = e.mapped && obj.tvertcount != 0;
            for (int c = 0; c < 3; c++) {
                const vert& v = *fc.verts[c];
                const float n[3] = {v.tnormal.x, v.tnormal.z, -v.tnormal.y};
                const float p[3] = {v.tpos.x, v.tpos.z, -v.tpos.y};
                std::memcpy(e.n[c], n, sizeof n);
                std::memcpy(e.p[c], p, sizeof p);
                e.t[c][0] = e.texcoords ? fc.tverts[c]->u : 0;
                e.t[c][1] = e.texcoords ? fc.tverts[c]->v : 0;
            }
            out.push_back(e);
        }
    }
}

// The limit: the same GL calls in the same order, from memory, with no work between them.
void submit(const std::vector<sentface>& faces) {
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_NORMALIZE);
    for (const sentface& e : faces) {
        if (e.mapped) {
            glEnable(GL_TEXTURE_2D);
            if (e.bind) glBindTexture(GL_TEXTURE_2D, e.bind);
            if (e.blend) glEnable(GL_BLEND);
        }
        glBegin(GL_TRIANGLES);
        for (int c = 0; c < 3; c++) {
            glNormal3fv(e.n[c]);
            if (e.texcoords) glTexCoord2f(e.t[c][0], e.t[c][1]);
            glVertex3fv(e.p[c]);
        }
        glEnd();
    }
    if (!faces.empty() && faces.back().mapped) glDisable(GL_TEXTURE_2D);
}

std::vector<uint8_t> readfile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

struct show {
    appwindow* window = nullptr;
    scene s;
    texpool pool;
    anim a;
    trackclock clock;
    std::string renderer;
    bool ok = false;

    // Start-up as the shell does it, without the sound: window, context, set-up, projection, fixed state.
    show() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        if (::chdir(bench::showdir().c_str()) != 0) return;
        clock.frames = mp3frames(readfile("data/track.mp3"));
        window = makewindow("mirewort", 640, 480);
        if (!window || !makecontext(window)) return;
        SDL_GL_SetSwapInterval(0);
        if (setupscene(s, pool, a) == 0) return;
        setview();
        const GLubyte* r = glGetString(GL_RENDERER);
        renderer = r ? reinterpret_cast<const char*>(r) : "?";
        ok = true;
    }
};

void Frame_production(benchmark::State& state) {
    static show w;
    if (!w.ok) {
        state.SkipWithError("no sample production or no GL context");
        return;
    }
    // Frames spread over the whole run, each drawn once untimed first so that its triangles can be
    // recorded, then timed both ways.
    std::vector<int32_t> frames;
    for (int32_t f = w.s.firstframe < 0 ? 0 : w.s.firstframe; f < w.s.lastframe; f += 16) frames.push_back(f);
    overlays fades;
    std::vector<sentface> sent;
    bench::paired times;
    size_t next = 0;
    for (auto _ : state) {
        const int32_t frame = frames[next % frames.size()];
        w.clock.ms = int32_t(int64_t(frame) * 1000 / 15);
        overlays before = fades;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawscene(w.s, frame);
        drawoverlays(before, w.clock);
        glFinish();
        record(w.s, sent);

        auto work = [&]() {
            return bench::timed([&]() {
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                drawscene(w.s, frame);
                drawoverlays(fades, w.clock);
                glFinish();
            });
        };
        auto limit = [&]() {
            // The overlays draw the same way on both sides; only their fades are the work's to advance.
            overlays same = fades;
            return bench::timed([&]() {
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                submit(sent);
                drawoverlays(same, w.clock);
                glFinish();
            });
        };
        double wt = 0, lt = 0;
        bench::alternate(next, [&]() { wt = work(); }, [&]() { lt = limit(); });
        times.add(wt, lt);
        state.SetIterationTime(wt);
    }
    size_t triangles = 0;
    for (int32_t g = 0; g < w.s.geomobjcount; g++) triangles += size_t(w.s.geomobjlist[g].facecount);
    bench::label(state, "drawscene + drawoverlays, " + std::to_string(triangles) + " triangles, " + w.renderer,
                 "the same triangles already transformed, same calls and state");
    bench::ceiling(state, times.pairmedian(), 1.1);
}
BENCHMARK(Frame_production)->Iterations(148)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
