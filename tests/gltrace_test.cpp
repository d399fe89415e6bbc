// The presentation's GL calls as a tracer records them from the real program: a tiny production written
// here plays headless under apitrace, and the calls from the context's first use to the first presented
// frame are compared one by one with the list that the production implies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

// ---- The production ----

// One object and what a mapped face of it must do by its name.
struct piece {
    const char* name;
    int16_t material;
    bool textured;  // has texture vertices, so the material of its faces is mapped
    int bind;       // texture name bound per mapped face; -1: the name is in no row, nothing is bound
    bool blend;     // a mapped face switches blending on
    vec3 at;        // its key at frame 0 moves it here
    int faces;      // 1: triangle 0 only; 2: both triangles of the quad
};

const piece bod = {"bod", 0, true, 21, false, {4, 8, -2}, 2};
const piece stone = {"stone", 1, false, -1, false, {-6, 10, 0}, 1};
const piece flywingl = {"flywingl", 2, true, 17, true, {0, 20, 5}, 1};
const piece pebble = {"pebble", 3, true, -1, false, {3, 5, 1}, 1};

// Every object has this quad; distinct normals and texture coordinates per vertex show any corner mix-up.
const vec3 quadverts[4] = {{0, 1, 0}, {2, 0, 0}, {2, -1, 2}, {0, 0.5f, 2}};
const vec3 quadnormals[4] = {{0.6f, 0, 0.8f}, {0, -0.6f, 0.8f}, {-0.8f, 0.6f, 0}, {0, 0, -1}};
const float quadtverts[4][2] = {{0.25f, 0.25f}, {0.5f, 0}, {1, 0.75f}, {0, 1}};  // as in the file
const int16_t quadfaces[2][3] = {{0, 1, 2}, {0, 2, 3}};                           // file order

const vec3 eye = {1, 2, 3};  // looking along +y: the view is the translation by -eye
const vec3 target = {1, 12, 3};

wobject object(const piece& p) {
    wobject o;
    o.name = p.name;
    o.material = p.material;
    o.verts.assign(quadverts, quadverts + 4);
    o.edges = {1, 1, 1, 1, 1};
    for (int f = 0; f < p.faces; f++) {
        wface w;
        const int16_t* v = quadfaces[f];
        for (int j = 0; j < 3; j++) {
            w.v[j] = v[j];
            w.t[j] = v[j];
            w.e[j] = int16_t(2 * f + j);
            w.vnormal[j] = quadnormals[v[2 - j]];  // the file's first vertex normal belongs to vc
        }
        o.faces.push_back(w);
    }
    if (p.textured)
        for (const auto& t : quadtverts) o.tverts.push_back({t[0], t[1]});
    return o;
}

// The fixed images this production holds, in load order. Of the others n.tga is there but refused
// (3 x 3) and the rest are absent: none of them may cause a call.
struct fixedimage {
    const char* file;
    unsigned texname;
    int width, height, depth;
};
const fixedimage fixedimages[] = {
    {"sunset.tga", 13, 8, 4, 24}, {"wing.tga", 17, 4, 4, 32}, {"plova.tga", 19, 8, 8, 32}, {"skin.tga", 21, 2, 2, 24}};

// The one material image: gfx\leaf.tga, 4 x 2 at 32 bits, in pool slot 0.
const int leafwidth = 4, leafheight = 2;

std::vector<uint8_t> music() {
    const int rate = 44100;
    return encodemp3(tonepcm(2, rate, rate * 6 / 5, 440.0, 5000), 2, rate, 64);
}

std::vector<uint8_t> tga(int w, int h, int depth) {
    std::vector<uint8_t> px(size_t(w * h * depth / 8));
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 37);
    return writetga(w, h, depth, px);
}

bool writeproduction(const std::string& dir, const std::vector<piece>& pieces) {
    wmesh m;
    m.materials.resize(4);
    m.materials[0].image = "maps\\leaf.tga";
    m.materials[2].image = "LEAF.tga";  // the same file by case: the pool's slot 0 again, no upload
    m.materials[3].image = "gone.tga";  // missing: no upload
    wanim a;
    a.firstframe = 0;
    a.lastframe = 4;
    a.cams = {stillcam(eye, target, 0.8f)};
    for (const piece& p : pieces) {
        m.objects.push_back(object(p));
        wtrack t;
        t.name = p.name;
        t.keys = {movekey(0, p.at), movekey(30, {100, 100, 100})};
        a.tracks.push_back(t);
    }
    bool ok = writefile(dir + "/data/1.plm", writemesh(m)) && writefile(dir + "/data/1a.plm", writeanim(a)) &&
              writefile(dir + "/data/track.mp3", music()) &&
              writefile(dir + "/gfx/leaf.tga", tga(leafwidth, leafheight, 32)) &&
              writefile(dir + "/gfx/n.tga", tga(3, 3, 24));
    for (const fixedimage& f : fixedimages)
        ok = ok && writefile(dir + "/gfx/" + f.file, tga(f.width, f.height, f.depth));
    return ok;
}

// ---- The calls the production implies, as the tracer's dump spells them ----

// Floats as the dump prints them; the comparison allows for the last printed digit.
std::string num(double v, int digits = 7) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*g", digits, v);
    return b;
}

std::string triple(vec3 v) { return "{" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + "}"; }

// Camera frame (x right, y ahead, z up) to GL eye space.
vec3 togl(vec3 v) { return {v.x, v.z, -v.y}; }

struct calls {
    std::vector<std::string> v;
    void operator()(const std::string& c) { v.push_back(c); }
};

void upload(calls& c, unsigned texname, int w, int h, int depth, bool fixed) {
    const std::string format = depth == 32 ? "GL_RGBA" : "GL_RGB";
    const std::string param = "glTexParameteri(target = GL_TEXTURE_2D, pname = ";
    c("glBindTexture(target = GL_TEXTURE_2D, texture = " + std::to_string(texname) + ")");
    c("glPixelStorei(pname = GL_UNPACK_ALIGNMENT, param = 1)");
    if (fixed) {
        c(param + "GL_TEXTURE_WRAP_S, param = GL_REPEAT)");
        c(param + "GL_TEXTURE_WRAP_T, param = GL_REPEAT)");
    }
    c(param + "GL_TEXTURE_MAG_FILTER, param = GL_LINEAR)");
    c(param + "GL_TEXTURE_MIN_FILTER, param = GL_LINEAR)");
    if (fixed) c("glTexEnvf(target = GL_TEXTURE_ENV, pname = GL_TEXTURE_ENV_MODE, param = GL_MODULATE)");
    c("glTexImage2D(target = GL_TEXTURE_2D, level = 0, internalformat = " + format + ", width = " +
      std::to_string(w) + ", height = " + std::to_string(h) + ", border = 0, format = " + format +
      ", type = GL_UNSIGNED_BYTE, pixels = blob(" + std::to_string(w * h * depth / 8) + "))");
}

void setup(calls& c) {
    upload(c, 0, leafwidth, leafheight, 32, false);
    for (const fixedimage& f : fixedimages) upload(c, f.texname, f.width, f.height, f.depth, true);

    const char* lights[3] = {"GL_LIGHT0", "GL_LIGHT1", "GL_LIGHT2"};
    const char* diffuse[3] = {"{1.5, 2.2, 1.2, 2}", "{1, 2.2, 1.7, 2}", "{1.8, 1, 1, 2}"};
    for (int i = 0; i < 3; i++)
        c(std::string("glLightfv(light = ") + lights[i] + ", pname = GL_DIFFUSE, params = " + diffuse[i] + ")");
    for (const char* l : lights) {
        c(std::string("glLightfv(light = ") + l + ", pname = GL_AMBIENT, params = {0.2, 0.2, 1.2, 0})");
        c(std::string("glLightfv(light = ") + l + ", pname = GL_SPECULAR, params = {1, 1, 1, 1})");
    }
    for (const char* l : lights) {
        c(std::string("glLightf(light = ") + l + ", pname = GL_CONSTANT_ATTENUATION, param = 0.1)");
        c(std::string("glLightf(light = ") + l + ", pname = GL_LINEAR_ATTENUATION, param = 0.05)");
    }
    c("glEnable(cap = GL_LIGHT1)");
    c("glEnable(cap = GL_LIGHTING)");
    c("glFogfv(pname = GL_FOG_COLOR, params = {0, 0, 0, 0})");
    c("glFogf(pname = GL_FOG_DENSITY, param = 0.0001)");
    c("glFogf(pname = GL_FOG_START, param = 2000)");
    c("glFogf(pname = GL_FOG_END, param = 7000)");
    c("glEnable(cap = GL_FOG)");
    c("glViewport(x = 0, y = 0, width = 640, height = 480)");
    c("glBlendFunc(sfactor = GL_SRC_ALPHA, dfactor = GL_ONE_MINUS_SRC_ALPHA)");
}

void projection(calls& c) {
    c("glMatrixMode(mode = GL_PROJECTION)");
    c("glLoadIdentity()");
    // gluPerspective (60 degrees, 4:3, 2 to 5500) reaches GL as the matrix it multiplies in.
    const double f = 1 / std::tan(M_PI / 6), n = 2, far = 5500;
    const double m[16] = {f / (4.0 / 3), 0, 0, 0, 0, f, 0, 0, 0, 0, (far + n) / (n - far), -1,
                          0, 0, 2 * far * n / (n - far), 0};
    std::string s = "glMultMatrixd(m = {";
    for (int i = 0; i < 16; i++) s += (i ? ", " : "") + num(m[i], 16);
    c(s + "})");
    c("glMatrixMode(mode = GL_MODELVIEW)");
    c("glLoadIdentity()");
    c("glEnable(cap = GL_DEPTH_TEST)");
    c("glCullFace(mode = GL_BACK)");
    c("glEnable(cap = GL_CULL_FACE)");
    c("glFrontFace(mode = GL_CW)");
}

// Frame 0: every object at its first key, seen from the eye.
void scene(calls& c, const std::vector<piece>& pieces) {
    c("glMatrixMode(mode = GL_MODELVIEW)");
    c("glEnable(cap = GL_NORMALIZE)");
    bool lastmapped = false;
    for (const piece& p : pieces) {
        for (int f = 0; f < p.faces; f++) {
            if (p.textured) {
                c("glEnable(cap = GL_TEXTURE_2D)");
                if (p.bind >= 0) c("glBindTexture(target = GL_TEXTURE_2D, texture = " + std::to_string(p.bind) + ")");
                if (p.blend) c("glEnable(cap = GL_BLEND)");
            }
            c("glBegin(mode = GL_TRIANGLES)");
            for (int corner = 0; corner < 3; corner++) {
                const int16_t i = quadfaces[f][2 - corner];  // the reader reverses the file's corners
                c("glNormal3fv(v = " + triple(togl(quadnormals[i])) + ")");
                if (p.textured)  // the reader stores v as 1 - v
                    c("glTexCoord2f(s = " + num(quadtverts[i][0]) + ", t = " + num(1 - quadtverts[i][1]) + ")");
                const vec3 q = quadverts[i];
                const vec3 seen = {q.x + p.at.x - eye.x, q.y + p.at.y - eye.y, q.z + p.at.z - eye.z};
                c("glVertex3fv(v = " + triple(togl(seen)) + ")");
            }
            c("glEnd()");
            lastmapped = p.textured;
        }
    }
    if (lastmapped) c("glDisable(cap = GL_TEXTURE_2D)");
}

// The stream has just started, so only the first overlay is drawn, at its initial alpha.
void overlay(calls& c) {
    c("glMatrixMode(mode = GL_PROJECTION)");
    c("glPushMatrix()");
    c("glLoadIdentity()");
    c("glOrtho(left = 0, right = 640, bottom = 0, top = 480, zNear = -1, zFar = 1)");
    c("glDisable(cap = GL_LIGHTING)");
    c("glEnable(cap = GL_BLEND)");
    c("glEnable(cap = GL_TEXTURE_2D)");
    c("glBindTexture(target = GL_TEXTURE_2D, texture = 19)");
    c("glDisable(cap = GL_DEPTH_TEST)");
    c("glColor4f(red = 1, green = 1.2, blue = 1.7, alpha = 1)");
    c("glBegin(mode = GL_POLYGON)");
    c("glNormal3d(nx = 0, ny = 0, nz = 1)");
    const int corners[4][4] = {{1, 1, 640, 480}, {1, 0, 640, 0}, {0, 0, 0, 0}, {0, 1, 0, 480}};
    for (const auto& k : corners) {
        c("glTexCoord2f(s = " + num(k[0]) + ", t = " + num(k[1]) + ")");
        c("glVertex3f(x = " + num(k[2]) + ", y = " + num(k[3]) + ", z = 0)");
    }
    c("glEnd()");
    c("glDisable(cap = GL_BLEND)");
    c("glEnable(cap = GL_LIGHTING)");
    c("glEnable(cap = GL_DEPTH_TEST)");
    c("glPopMatrix()");
}

std::vector<std::string> expected(const std::vector<piece>& pieces) {
    calls c;
    setup(c);
    projection(c);
    c("glClear(mask = GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT)");
    scene(c, pieces);
    overlay(c);
    // The platform layer's own, before the offscreen surface's swap, which neither flushes nor waits: a
    // fence after the frame, and a flush that sends both to the renderer. From the second frame on, a
    // wait for the fence of the frame before and its deletion follow, so one frame at most is in flight.
    c("glFenceSync(condition = GL_SYNC_GPU_COMMANDS_COMPLETE, flags = 0)");
    c("glFlush()");
    c("eglSwapBuffers()");
    return c.v;
}

// ---- The trace ----

struct traced {
    long number;  // the tracer's call number
    std::string text;
};

// The call "name(arguments)" of a dump line, without its number, result and comment; empty for other lines.
bool parseline(const std::string& line, traced& out, bool& fake) {
    size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) i++;
    if (i == 0 || i >= line.size() || line[i] != ' ') return false;
    out.number = std::strtol(line.c_str(), nullptr, 10);
    size_t start = i + 1, open = line.find('(', start);
    if (open == std::string::npos) return false;
    int depth = 0;
    bool quoted = false;
    size_t end = open;
    for (; end < line.size(); end++) {
        char ch = line[end];
        if (quoted) {
            if (ch == '\\') end++;
            else if (ch == '"') quoted = false;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == '(') {
            depth++;
        } else if (ch == ')' && --depth == 0) {
            break;
        }
    }
    if (end >= line.size()) return false;
    out.text = line.substr(start, end + 1 - start);
    fake = line.find("// fake", end) != std::string::npos;
    return true;
}

bool startswith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// The GL calls of the program, from the context's creation to its release at shutdown. The tracer's own
// "fake" calls and the queries SDL makes as it creates the context are left out, and of EGL only the
// buffer swaps are kept, without their handles.
std::vector<traced> programcalls(const std::string& dump) {
    std::vector<traced> v;
    bool inside = false, begun = false;
    size_t pos = 0;
    while (pos < dump.size()) {
        size_t nl = dump.find('\n', pos);
        if (nl == std::string::npos) nl = dump.size();
        std::string line = dump.substr(pos, nl - pos);
        pos = nl + 1;
        traced t;
        bool fake = false;
        if (!parseline(line, t, fake)) continue;
        if (startswith(t.text, "eglMakeCurrent(")) {
            if (t.text.find("ctx = NULL") != std::string::npos) {
                if (inside) break;
            } else {
                inside = true;
            }
            continue;
        }
        if (!inside) continue;
        if (startswith(t.text, "eglDestroyContext(") || startswith(t.text, "eglTerminate(")) break;
        if (fake) continue;
        if (startswith(t.text, "egl")) {
            if (startswith(t.text, "eglSwapBuffers(")) v.push_back({t.number, "eglSwapBuffers()"});
            continue;
        }
        if (!begun && startswith(t.text, "glGet")) continue;
        begun = true;
        v.push_back(t);
    }
    return v;
}

// Words and punctuation must match exactly; numbers match to the digits the dump prints.
std::vector<std::string> tokens(const std::string& s) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        size_t j = i + 1;
        if (std::isspace(ch)) {
            i++;
            continue;
        }
        if (std::isalpha(ch) || ch == '_') {
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) j++;
        } else if (std::isdigit(ch) || ((ch == '-' || ch == '.') && j < s.size() &&
                                         (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.'))) {
            char* e = nullptr;
            std::strtod(s.c_str() + i, &e);
            j = size_t(e - s.c_str());
            if (j <= i) j = i + 1;
        }
        v.push_back(s.substr(i, j - i));
        i = j;
    }
    return v;
}

bool isnumber(const std::string& t) {
    if (t.empty()) return false;
    char* e = nullptr;
    std::strtod(t.c_str(), &e);
    return *e == '\0' && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-' || t[0] == '.');
}

bool same(const std::string& want, const std::string& got) {
    std::vector<std::string> a = tokens(want), b = tokens(got);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (isnumber(a[i]) && isnumber(b[i])) {
            double x = std::strtod(a[i].c_str(), nullptr), y = std::strtod(b[i].c_str(), nullptr);
            if (std::fabs(x - y) > 1e-6 * std::fmax(std::fabs(x), std::fabs(y)) + 1e-20) return false;
        } else if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Empty when the trace starts with the expected calls; otherwise the first difference with what led to it.
std::string firstdifference(const std::vector<std::string>& want, const std::vector<traced>& got) {
    for (size_t i = 0; i < want.size(); i++) {
        if (i < got.size() && same(want[i], got[i].text)) continue;
        std::string s = "call " + std::to_string(i) + " of the program's GL calls differs\n  expected: " + want[i] +
                        "\n  got:      " +
                        (i < got.size() ? got[i].text + "   (trace call " + std::to_string(got[i].number) + ")"
                                        : std::string("the end of the program's calls")) +
                        "\n  preceded by:";
        for (size_t k = i >= 4 ? i - 4 : 0; k < i; k++) s += "\n    " + got[k].text;
        return s;
    }
    return "";
}

bool onpath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(pos, colon - pos);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        pos = colon + 1;
    }
    return false;
}

std::string readall(FILE* f) {
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

struct tempdir {
    std::string path;
    tempdir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mirewort-gltrace-XXXXXX").string();
        if (mkdtemp(&tmpl[0])) path = tmpl;
    }
    ~tempdir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Plays the production in dir under the tracer; the dump of the trace, or empty with the reason in why.
std::string tracerun(const std::string& dir, std::string& why) {
    const std::string bin = std::string(MIREWORT_BIN_DIR) + "/mirewort";
    // A sanitizer build must accept the tracer's preloaded library ahead of its runtime; the tracer's own
    // allocations are not the program's leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanopts = std::string(asan ? asan : "") + ":verify_asan_link_order=0:detect_leaks=0";
    const std::string cmd = "cd '" + dir + "' && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS='" +
                            asanopts + "' timeout -s KILL 120 apitrace trace --api egl -o run.trace '" + bin +
                            "' >out.txt 2>err.txt";
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
        FILE* e = std::fopen((dir + "/err.txt").c_str(), "r");
        why = "the traced run ended with status " + std::to_string(rc) + (e ? ":\n" + readall(e) : "");
        if (e) std::fclose(e);
        return "";
    }
    FILE* d = popen(("apitrace dump --color=never '" + dir + "/run.trace' 2>/dev/null").c_str(), "r");
    if (!d) {
        why = "apitrace dump could not be started";
        return "";
    }
    std::string dump = readall(d);
    if (pclose(d) != 0 || dump.empty()) why = "apitrace dump failed";
    return dump;
}

TEST(GLTrace, StartUpAndFirstFrameCallByCall) {
    if (!onpath("apitrace")) GTEST_SKIP() << "apitrace is not installed (scripts/deps installs it)";
    struct row {
        const char* what;
        std::vector<piece> pieces;
    };
    const row rows[] = {
        {"the last face drawn is mapped: texturing is switched off at the end", {bod, stone, flywingl, pebble}},
        {"the last face drawn is unmapped: texturing stays on", {bod, flywingl, pebble, stone}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tempdir dir;
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(writeproduction(dir.path, r.pieces));
        std::string why;
        const std::string dump = tracerun(dir.path, why);
        ASSERT_TRUE(why.empty()) << why;
        const std::vector<traced> got = programcalls(dump);
        const std::vector<std::string> want = expected(r.pieces);
        const std::string diff = firstdifference(want, got);
        EXPECT_TRUE(diff.empty()) << diff;
        // After the last presented frame the program makes no GL call: nothing is deleted or drawn.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().text, "eglSwapBuffers()") << "trace call " << got.back().number;
    }
}

}  // namespace
