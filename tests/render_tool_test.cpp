// mirewort-render run as a program on a tiny production written here: what its frames show, how many
// there are, that runs repeat, the video's streams, and its refusals.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

namespace fs = std::filesystem;

// Runs mirewort-render in dir; vars replace or add environment entries. Outputs made again and again
// are let replace the last (the rule itself is in the command-line table, tests/cmdline_test.cpp).
ran render(const std::string& dir, std::vector<std::string> args, const std::vector<std::string>& vars = {}) {
    // The caller's options follow --overwrite, so a test that needs the refusal of an existing
    // output must call run() itself.
    args.insert(args.begin(), {bin("mirewort-render"), "--overwrite"});
    return run(args, {dir, vars});
}

// A picture that could not be read keeps width and height 0 and no pixels. at() checks no bounds,
// so a test compares the size before it looks at pixels it isn't sure of.
struct image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows top first
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Reads through IEND with libpng's full reader, which refuses a bad CRC on any critical chunk: a file
// that decodes here is one every strict decoder takes.
image readpng(const std::string& path) {
    image img;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return img;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, so one branch cleans up both after a
    // failed creation and after a damaged file. With info null the test stops before png_jmpbuf is
    // reached, which matters when png is null as well.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        img = image();
        return img;
    }
    png_init_io(png, f);
    // The transforms bring 16-bit samples to 8, drop alpha and expand palettes to RGB. Greyscale
    // stays at one channel and fails the channel test below, so such a file comes back as an empty
    // image.
    png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_EXPAND, nullptr);
    const int w = int(png_get_image_width(png, info)), h = int(png_get_image_height(png, info));
    if (png_get_channels(png, info) == 3) {
        // The rows belong to the read struct and go with it, so they are copied out before it is
        // destroyed.
        png_bytepp rows = png_get_rows(png, info);
        img.rgb.resize(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; y++) std::memcpy(&img.rgb[size_t(y) * size_t(w) * 3], rows[y], size_t(w) * 3);
        img.width = w;
        img.height = h;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return img;
}

// What pngcheck says against the files, or nothing when it takes every one (its exit status agrees).
std::string pngcheckfails(const std::vector<std::string>& files) {
    // Without this, a run that made no frames at all would pass the check.
    if (files.empty()) return "no files to check";
    std::vector<std::string> args = {"/usr/bin/pngcheck", "-q"};
    args.insert(args.end(), files.begin(), files.end());
    ran o = run(args);
    // With -q pngcheck is silent about a good file, so both the exit status and an empty output
    // are asked for.
    if (o.status == 0 && o.out.empty()) return "";
    return o.status < 0 ? "pngcheck did not run (scripts/deps installs it)" : o.out + o.err;
}

// The frame files of a folder (six digits or more, .png), in order.
std::vector<std::string> framefiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        // Ten characters are six digits and ".png". The first character that is no digit must be
        // the dot: in "000123.png" it is at 6, which is 10 - 4. "12.png" is too short, and
        // ".tmp-abcdef-000123.png" fails at position 0.
        if (n.size() >= 10 && e.path().extension() == ".png" && n.find_first_not_of("0123456789") == n.size() - 4)
            out.push_back(e.path().string());
    }
    // A directory is listed in no set order. Sorting the paths as text gives the frame order as
    // long as the numbers have the same count of digits, which the zero padding sees to.
    std::sort(out.begin(), out.end());
    return out;
}

// ---- The production ----

// Quadrant colours of the title card, in the Targa's order (first row at the bottom): bottom-left,
// bottom-right, top-left, top-right. Its alpha lets the cleared frame through.
const uint8_t titlecolours[4][3] = {{200, 40, 0}, {0, 220, 60}, {30, 0, 240}, {250, 250, 20}};
const uint8_t titlealpha = 153;  // 0.6

// A Targa pixel is stored blue, green, red, alpha, so the colour's channels go in backwards. The
// first two colours make the bottom row.
std::vector<uint8_t> tga2x2(const uint8_t colours[4][3], uint8_t alpha) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 4; i++) {
        px.push_back(colours[i][2]);
        px.push_back(colours[i][1]);
        px.push_back(colours[i][0]);
        px.push_back(alpha);
    }
    return writetga(2, 2, 32, px);
}

// Two two-sided textured triangles, off to the side at frame 0 and in front of the camera from frame 5 on:
// "bod" binds the skin by its name; "leaf" has no row of its own and draws with whatever texture the frame
// before left bound (the last overlay's), so it shows the state one frame hands to the next.
wobject tinytriangle(const std::string& name) {
    // The added face takes the corners as 0, 2, 1, the opposite winding to 0, 1, 2, which is what
    // makes the triangle visible from both sides.
    wobject o = flattriangle(name);
    o.faces.resize(2);
    o.faces[1].v[0] = 0, o.faces[1].v[1] = 2, o.faces[1].v[2] = 1;
    return o;
}

wmesh tinymesh() {
    wmesh m;
    // The image name carries a folder from a Windows machine, while the production holds
    // gfx/skin.tga: just the last part of the name agrees, so the renderer has to look the image
    // up by that.
    m.materials.resize(1);
    m.materials[0].image = "C:\\maps\\skin.tga";
    m.objects = {tinytriangle("leaf"), tinytriangle("bod")};
    return m;
}

// 150 animation frames in 10 s are 15 a second, so the key at frame 5 is a third of a second in. A
// test that wants the triangles in view picks a time after that; before it they are on their way
// in from x = 5000.
wanim tinyanim() {
    wanim a;
    a.firstframe = 0;
    a.lastframe = 150;  // 10 s
    a.cams = {stillcam({0, -60, 0}, {0, 0, 0}, 0.8f)};
    wtrack t;
    t.name = "bod";
    t.keys = {movekey(0, {5000, 0, 0}), movekey(5, {-15, 0, 0})};
    wtrack l = t;
    l.name = "leaf";
    l.keys = {movekey(0, {5000, 0, 0}), movekey(5, {15, 0, 0})};
    a.tracks = {t, l};
    return a;
}

// 10 s at 320 kbps: 40000 bytes a second, so the first credit (position 342500) comes at about 8.55 s.
std::vector<uint8_t> tinymusic() {
    // Kept after the first call, since nearly each test builds a production and some build one per
    // row: the ten seconds are encoded once per test process, and the productions share the same
    // bytes.
    static std::vector<uint8_t> mp3;
    if (mp3.empty()) {
        const int rate = 44100;
        mp3 = encodemp3(tonepcm(2, rate, 10 * rate), 2, rate, 320);
    }
    return mp3;
}

// A small production in a temporary folder of its own, which goes with the object. It cannot be
// copied, because the copy's destructor would remove the folder the first one still uses. Tests
// that alter files build a fresh one for each row, so that no row sees another's changes.
struct production {
    std::string path;
    production() {
        std::string tmpl = (fs::temp_directory_path() / "mirewort-render-XXXXXX").string();
        // mkdtemp replaces the Xs in the string it is given, so it needs a writable buffer, and
        // the name is taken from there afterwards.
        if (mkdtemp(&tmpl[0])) path = tmpl;
        const uint8_t white[4][3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}};
        const uint8_t skin[4][3] = {{180, 120, 90}, {180, 120, 90}, {180, 120, 90}, {180, 120, 90}};
        put("data/1.plm", writemesh(tinymesh()));
        put("data/1a.plm", writeanim(tinyanim()));
        put("data/track.mp3", tinymusic());
        // The images written here are not the whole fixed set: gfx/sunset.tga, for one, is
        // missing. Runs therefore say on standard error what they draw without, and a test that
        // counts lines there goes through saidlines().
        put("gfx/plova.tga", tga2x2(titlecolours, titlealpha));
        put("gfx/n.tga", tga2x2(white, 255));
        put("gfx/skin.tga", tga2x2(skin, 255));
    }
    ~production() {
        // The error_code form keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        // An EXPECT rather than an ASSERT, because the constructor calls this too and an ASSERT
        // returns from the function it stands in. The callers put files into data/, gfx/ and bin/
        // without making those folders, so writefile has to.
        EXPECT_TRUE(writefile(path + "/" + name, bytes)) << name;
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    production(const production&) = delete;
    production& operator=(const production&) = delete;
};

// Counts by extension alone, so unlike framefiles() it takes in names that are no frame numbers,
// such as "12.png".
size_t pngcount(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
    return n;
}

// The number counts from 0 within the run, whatever time the run starts at. The leading slash lets
// the name be appended straight to a folder's path.
std::string framename(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "/%06d.png", i);
    return buf;
}

// Frame i's time at a rate in seconds, rounded up to the ninth decimal so it falls on the same sample.
std::string timeof(int i, int fps) {
    // Adding fps - 1 before the division rounds up. Frame 80 at 15 a second is 5.3333... s and
    // gives "5.333333334"; cut off instead, the time would lie just before the frame's and could
    // pick the one before. The LL matters as well: in 32 bits the product would overflow from
    // frame 3 on.
    long long ns = (i * 1000000000LL + fps - 1) / fps;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld.%09lld", ns / 1000000000LL, ns % 1000000000LL);
    return buf;
}

// The wanted colour is taken as a reference to an array of three, so an array of another length
// does not compile.
void expectnear(const uint8_t* px, const uint8_t (&want)[3], int tol, const std::string& where) {
    for (int c = 0; c < 3; c++) EXPECT_NEAR(int(px[c]), int(want[c]), tol) << where << " channel " << c;
}

// ---- Stills ----

TEST(RenderTool, StillAtZeroIsTheTitleOverAClearedFrameInItsLetterbox) {
    production p;
    struct row {
        const char* size;
        int w, h;     // the output
        int x, y, pw, ph;  // the 4:3 picture inside it, y from the top
    };
    // The picture keeps 4:3 and is centred. At 800x480 the full height allows a width of 640, and
    // the 160 left over make two bars of 80. At 320x400 the full width allows a height of 240, and
    // again 80 are left above and below.
    const row rows[] = {
        {"640x480", 640, 480, 0, 0, 640, 480},
        {"800x480", 800, 480, 80, 0, 640, 480},    // bars left and right
        {"320x400", 320, 400, 0, 80, 320, 240},    // bars above and below
        {"1280x960", 1280, 960, 0, 0, 1280, 960},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        ran o = render(p.path, {"--still", "0", "still.png", "--size", r.size});
        ASSERT_EQ(o.status, 0) << o.err;
        image img = readpng(p.file("still.png"));
        EXPECT_EQ(pngcheckfails({p.file("still.png")}), "");
        ASSERT_EQ(img.width, r.w);
        ASSERT_EQ(img.height, r.h);
        // Alpha 1 over black: each quadrant is its colour times the card's own alpha.
        const int qx[4] = {1, 3, 1, 3}, qy[4] = {3, 3, 1, 1};  // quarter-widths from the picture's top left
        // The samples sit in the middle of each quadrant, away from the filtered edges between
        // colours. Index 0 is the bottom left one, hence the 3 in qy, which counts from the top:
        // at 640x480 it is read at (160, 360) and should be (200, 40, 0) times 0.6, that is (120,
        // 24, 0).
        for (int q = 0; q < 4; q++) {
            uint8_t want[3];
            for (int c = 0; c < 3; c++) want[c] = uint8_t(std::lround(titlecolours[q][c] * (titlealpha / 255.0)));
            expectnear(img.at(r.x + qx[q] * r.pw / 4, r.y + qy[q] * r.ph / 4), want, 2, "quadrant " + std::to_string(q));
        }
        // The bars stay cleared.
        const uint8_t black[3] = {0, 0, 0};
        // The bars get no tolerance: they are read at their middles, for 800x480 at x = 40 and x =
        // 759, and must be exactly black.
        if (r.x > 0) {
            expectnear(img.at(r.x / 2, r.h / 2), black, 0, "left bar");
            expectnear(img.at(r.w - 1 - r.x / 2, r.h / 2), black, 0, "right bar");
        }
        if (r.y > 0) {
            expectnear(img.at(r.w / 2, r.y / 2), black, 0, "top bar");
            expectnear(img.at(r.w / 2, r.h - 1 - r.y / 2), black, 0, "bottom bar");
        }
    }
}

// Checks the overlay fades over a run, then that a still, which has no frames before it in its own
// run, gives the same bytes as the frame of that run. A still that skipped state carried from
// frame to frame, such as the fade count or the texture last bound, would differ here.
TEST(RenderTool, CreditsFadeOncePerFrameAndAStillEqualsTheFrameOfAFullRun) {
    production p;
    // The whole run up to 9 s at 15 frames a second, small.
    ran o = render(p.path, {"--frames", "all", "--to", "9", "--fps", "15", "--size", "64x48"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Frames at 0, 1/15 and so on up to but not including 9 s: 9 * 15 = 135.
    ASSERT_EQ(pngcount(p.file("all")), 135u);
    EXPECT_EQ(pngcheckfails(framefiles(p.file("all"))), "");

    // A corner the triangle never covers: the title at rest, then nothing, then the first credit at 0.5,
    // fading by 0.01 each frame.
    auto corner = [&](int i) { return int(readpng(p.file("all") + framename(i)).at(2, 2)[0]); };
    // The search starts at frame 100, about 6.7 s, so that the title's own brightness at the start
    // is not taken for the credit. The credit begins at 0.5 of 255, about 127, and has lost some
    // 13 by the last frame if it starts near frame 129, so 100 separates it from the dark frames
    // before.
    int first = -1;
    for (int i = 100; i < 135 && first < 0; i++)
        if (corner(i) > 100) first = i;
    ASSERT_GE(first, 0) << "no credit by 9 s";
    EXPECT_NEAR(first / 15.0, 8.55, 0.15) << "first credit frame " << first;
    EXPECT_LT(corner(first - 1), 60);
    // Each frame takes off 0.01 * 255 = 2.55, so a fade applied twice in a frame, or left out
    // once, passes the tolerance of 1.5 at that frame and stays wrong after it.
    for (int i = first; i < 135; i++) EXPECT_NEAR(corner(i), 255 * (0.5 - 0.01 * (i - first)), 1.5) << "frame " << i;

    // Stills taken alone show what the full run showed at their time: fades, scene and GL state alike.
    for (int i : {first - 1, first, first + 3, 80}) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // The frames chosen are the last before the credit, its first, one a little into the fade,
        // and one from the middle of the run where the scene is in view. timeof() rounds up so
        // that the still falls on the frame it is compared with.
        const std::string secs = timeof(i, 15);
        ran s = render(p.path, {"--still", secs, "still.png", "--fps", "15", "--size", "64x48"});
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_TRUE(slurp(p.file("still.png")) == slurp(p.file("all") + framename(i))) << "differs at " << secs << " s";
    }
}

TEST(RenderTool, SameArgumentsGiveTheSameBytes) {
    production p;
    // "f3" is a time in animation frames, 3/15 = 0.2 s, mixed here with an end in seconds. The
    // range holds 0.8 s, 24 frames at 30 a second, and the triangles come into place within it, at
    // a third of a second.
    const std::vector<std::string> args = {"--from", "f3", "--to", "1", "--fps", "30", "--size", "160x120"};
    std::vector<std::string> a = args, b = args;
    a.insert(a.begin(), {"--frames", "a"});
    b.insert(b.begin(), {"--frames", "b"});
    ran ra = render(p.path, a), rb = render(p.path, b);
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    // Equal counts are required first, since the loop below goes by the first folder's count and
    // would not notice surplus frames in the second.
    ASSERT_EQ(pngcount(p.file("a")), pngcount(p.file("b")));
    ASSERT_GT(pngcount(p.file("a")), 0u);
    bool drewscene = false;
    for (size_t i = 0; i < pngcount(p.file("a")); i++) {
        std::string fa = slurp(p.file("a") + framename(int(i))), fb = slurp(p.file("b") + framename(int(i)));
        EXPECT_TRUE(fa == fb) << "frame " << i << " differs";
        // The triangle is in view from frame 5: the centre differs from the corner there.
        image img = readpng(p.file("a") + framename(int(i)));
        drewscene = drewscene || std::memcmp(img.at(80, 60), img.at(2, 2), 3) != 0;
    }
    EXPECT_TRUE(drewscene) << "the scene never showed";
}

// ---- Ranges ----

TEST(RenderTool, FrameCountIsExactForEveryRangeAndRate) {
    production p;
    struct row {
        const char *from, *to, *fps;
        size_t frames;
    };
    // The start is inside a range and the end is not, so the count is the length times the rate,
    // rounded up. At 60000/1001 frame 59 falls at 59 * 1001 / 60000 = 0.984 s and frame 60 at
    // 1.001 s, which leaves 60. From 9.99 s to the show's end at 10 s there is 0.01 s, less than
    // one step at 60 a second, so just the first frame remains.
    const row rows[] = {
        {"0", "1", "25", 25},
        {"0.5", "1.5", "30", 30},
        {"0", "1", "60000/1001", 60},   // 59.94 a second: the 60th frame falls just before 1 s
        {"0", "1.001", "30", 31},       // 1 s itself is inside
        {"0", "0.999", "30", 30},
        {"1", "1.04", "25", 1},         // 1.04 is the second frame's time, not included
        {"f0", "f15", "15", 15},
        {"f30", "f45", "30", 30},
        {"", "", "3", 30},              // the default range: frames 0 to 150, 10 s
        {"9.99", "", "60", 1},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " to " + r.to + " at " + r.fps);
        // A folder for each row, because the count takes in whatever .png files are there.
        std::string dir = "out" + std::to_string(n++);
        std::vector<std::string> args = {"--frames", dir, "--fps", r.fps, "--size", "32x24"};
        // An empty string leaves the option off the command line altogether, which tests the
        // program's own default for that end of the range.
        if (*r.from) args.insert(args.end(), {"--from", r.from});
        if (*r.to) args.insert(args.end(), {"--to", r.to});
        ran o = render(p.path, args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(pngcount(p.file(dir)), r.frames);
    }
}

// ---- Video ----

std::string probe(const std::string& dir, const std::string& file, const std::string& stream, const std::string& entry) {
    // run() does not search PATH, so env does it for ffprobe. With -count_frames ffprobe decodes
    // the stream, and nb_read_frames is then the number of frames that really came out rather than
    // a number from the file's header.
    ran o = run({"/usr/bin/env", "ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                 "-show_entries", "stream=" + entry, "-of", "default=noprint_wrappers=1:nokey=1", file},
                {dir});
    std::string s = o.out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

TEST(RenderTool, OneSecondOfVideoHasOneSecondOfSoundAndEveryFrame) {
    production p;
    ran o = render(p.path, {"--video", "one.mp4", "--from", "2", "--to", "3", "--fps", "25", "--size", "160x120",
                            "--preset", "ultrafast"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(probe(p.path, "one.mp4", "v:0", "nb_read_frames"), "25");
    // The picture's length must be exact, 25 frames of 1/25 s. The sound is given 0.03 s because
    // audio codecs work in blocks of samples: one of 1024 at 44100 Hz already lasts 0.023 s.
    EXPECT_NEAR(std::atof(probe(p.path, "one.mp4", "v:0", "duration").c_str()), 1.0, 1e-6);
    EXPECT_EQ(probe(p.path, "one.mp4", "a:0", "sample_rate"), "44100");
    EXPECT_NEAR(std::atof(probe(p.path, "one.mp4", "a:0", "duration").c_str()), 1.0, 0.03);
}

// ---- Refusals ----

// A stand-in ffmpeg: an executable shell script in the production's bin/.
void fakeffmpeg(production& p, const std::string& body) {
    // The script stands in for ffmpeg just where a test puts bin/ at the front of PATH. The file
    // is written first and made executable after, since the bytes alone carry no mode.
    const std::string text = "#!/bin/sh\n" + body + "\n";
    p.put("bin/ffmpeg", std::vector<uint8_t>(text.begin(), text.end()));
    fs::permissions(p.file("bin/ffmpeg"), fs::perms::owner_all);
}

TEST(RenderTool, AFailedFfmpegIsAFailedVideo) {
    struct row {
        const char* what;
        const char* body;
        bool ignorechild;  // started with SIGCHLD ignored, which a child inherits
    };
    // In the first two rows the script takes in its input and then fails, so the writes succeed
    // and the failure shows only in the exit status. In the third it may be gone before the first
    // frame arrives; the message must still give its status 3, not just a broken pipe.
    const row rows[] = {
        {"ffmpeg fails after reading everything", "cat >/dev/null; exit 3", false},
        {"the same under an ignored SIGCHLD", "cat >/dev/null; exit 3", true},
        {"ffmpeg fails before reading a frame", "exit 3", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        production p;
        fakeffmpeg(p, r.body);
        std::vector<std::string> args = {bin("mirewort-render"), "--video", "x.mp4", "--from", "1", "--to", "2", "--size", "64x48"};
        // An ignored signal stays ignored across exec. With SIGCHLD ignored the kernel discards an
        // ended child's status and waiting for it fails, so the program has to undo that before it
        // starts ffmpeg, or status 3 would be lost. Perl is used to set this up because it can
        // ignore the signal and then become the program.
        if (r.ignorechild) args.insert(args.begin(), {"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or die"});
        // The system's folders stay on PATH after bin/, as the script itself needs cat.
        ran o = run(args, {p.path, {"PATH=" + p.file("bin") + ":/usr/bin:/bin"}});
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("ffmpeg failed with status 3"), std::string::npos) << o.err;
    }
}

TEST(RenderTool, WithoutPathTheSystemsFfmpegRunsNotTheProductions) {
    production p;
    fakeffmpeg(p, "touch ran; exit 0");
    // A second copy goes into the working folder itself, so that a search which takes in the
    // current folder would find it as well. Whichever copy ran would leave the file "ran" behind
    // and write no video.
    fs::copy_file(p.file("bin/ffmpeg"), p.file("ffmpeg"));
    // The variable list holds the bare name PATH, which removes it from the environment instead of
    // setting it.
    ran o = render(p.path, {"--video", "x.mp4", "--from", "1", "--to", "1.2", "--size", "64x48", "--preset", "ultrafast"},
                   {"PATH"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(fs::exists(p.file("ran")));
    EXPECT_TRUE(fs::exists(p.file("x.mp4")));
}

TEST(RenderTool, AStillThroughALinkKeepsTheLink) {
    production p;
    // A relative target is resolved from the link's own folder. An exporter that renamed its
    // finished file onto the name it was given would replace the link with a plain file; the
    // picture has to arrive at target.png instead. The missing target also means the program
    // cannot rely on finding a file there to resolve.
    fs::create_symlink("target.png", p.file("link.png"));  // its target not there yet
    ran o = render(p.path, {"--still", "1", "link.png", "--size", "64x48"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::is_symlink(p.file("link.png")));
    EXPECT_EQ(readpng(p.file("target.png")).width, 64);
}


// A fixed image that does not load is drawn without, as the presentation draws it, and said.
TEST(RenderTool, NamesEachFixedImageItDrawsWithout) {
    production p;
    // production() writes no such file, so this changes nothing today, and fs::remove does not
    // throw over a missing one. It keeps the test's condition true should the image ever be added
    // there.
    fs::remove(p.file("gfx/sunset.tga"));
    ran o = render(p.path, {"--still", "0", "x.png", "--size", "64x48"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("mirewort-render: gfx/sunset.tga cannot be opened (loadimage 13: No such file or directory); drawn "
                         "without it\n"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(fs::exists(p.file("x.png")));
}

TEST(RenderTool, ClearErrors) {
    struct row {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> vars;
        // A plain function pointer: the lambdas in the table capture nothing and so convert to it,
        // and nullptr leaves the production as it was made.
        void (*change)(production&);
        int status;
        std::vector<std::string> says;
    };
    // Status 64 is for a command line that can be refused from its words alone, 1 for what goes
    // wrong with files, folders, the show or ffmpeg. A row lists several pieces of text where the
    // message has something variable between them, as the temporary folder's path in "no track".
    const row rows[] = {
        {"no ffmpeg on PATH", {"--video", "x.mp4"}, {"PATH=/nonexistent"}, nullptr, 1, {"no ffmpeg on PATH"}},
        {"an output in a missing folder", {"--still", "0", "no/such/x.png"}, {}, nullptr, 1,
         {"cannot write no/such/x.png: no such folder 'no/such'"}},
        {"an output that is a folder", {"--video", "data.mp4"}, {}, [](production& p) { fs::create_directory(p.file("data.mp4")); },
         1, {"cannot write data.mp4: it is a folder"}},
        {"a still it cannot write", {"--still", "0", "x.jpg"}, {}, nullptr, 64,
         {"--still writes a PNG image: give a name ending in .png, not 'x.jpg'"}},
        {"a video it cannot write", {"--video", "x.txt"}, {}, nullptr, 64,
         {"--video writes .mp4, .mkv or .mov (the name picks the container), not 'x.txt'"}},
        {"frames into a file", {"--frames", "data/1.plm"}, {}, nullptr, 1, {"data/1.plm: it is a file, not a folder"}},
        {"frames where no parent folder is", {"--frames", "no/such/d"}, {}, nullptr, 1,
         {"cannot make the folder no/such/d: no such folder 'no/such'"}},
        {"no mesh", {"--still", "0", "x.png"}, {}, [](production& p) { fs::remove(p.file("data/1.plm")); }, 1,
         {"Unable to open file: No such file or directory", "MESH error: couldn't load!"}},
        {"a bad animation", {"--still", "0", "x.png"}, {},
         [](production& p) { fs::resize_file(p.file("data/1a.plm"), 30); }, 1,
         {"data/1a.plm: file ends inside", "ANIM error: couldn't load!"}},
        {"no track", {"--still", "0", "x.png"}, {}, [](production& p) { fs::remove(p.file("data/track.mp3")); }, 1,
         {"mirewort-render: data/track.mp3 in ", ": No such file or directory; give the production's folder after the options "
                                                 "(mirewort-render [options] DIR), or run mirewort-render in it"}},
        {"no animation", {"--still", "0", "x.png"}, {}, [](production& p) { fs::remove(p.file("data/1a.plm")); }, 1,
         {"mirewort-render: data/1a.plm in ", ": No such file or directory; give the production's folder"}},
        {"a size of nothing", {"--still", "0", "x.png", "--size", "0x0"}, {}, nullptr, 64, {"out of bounds"}},
        {"a size too large", {"--still", "0", "x.png", "--size", "9000x100"}, {}, nullptr, 64, {"out of bounds"}},
        {"not a size", {"--still", "0", "x.png", "--size", "640by480"}, {}, nullptr, 64, {"--size takes"}},
        {"an odd video size", {"--video", "x.mp4", "--size", "641x480"}, {}, nullptr, 64, {"even width and height"}},
        {"a range backwards", {"--frames", "d", "--from", "5", "--to", "2"}, {}, nullptr, 64, {"holds no frame"}},
        {"a negative start", {"--frames", "d", "--from", "-1"}, {}, nullptr, 64, {"out of bounds"}},
        {"an empty show", {"--still", "0", "x.png"}, {},
         [](production& p) {
             // The start stays at frame 0, so an end at 0 leaves a show of no length even though
             // the animation file itself is well formed.
             wanim a = tinyanim();
             a.lastframe = 0;
             p.put("data/1a.plm", writeanim(a));
         },
         1, {"the show has nothing to draw: its animation ends at frame 0"}},
        {"no jobs", {"--frames", "d", "--jobs", "0"}, {}, nullptr, 64, {"--jobs takes a number of processes from 1 to 256, not '0'"}},
        {"negative jobs", {"--frames", "d", "--jobs", "-2"}, {}, nullptr, 64, {"--jobs takes", "not '-2'"}},
        {"too many jobs", {"--frames", "d", "--jobs", "257"}, {}, nullptr, 64, {"--jobs takes", "not '257'"}},
        {"jobs not a number", {"--frames", "d", "--jobs", "many"}, {}, nullptr, 64, {"--jobs takes", "not 'many'"}},
        {"a png level too high", {"--frames", "d", "--png-level", "10"}, {}, nullptr, 64, {"--png-level takes"}},
        {"supersampling too fine", {"--still", "0", "x.png", "--supersample", "5"}, {}, nullptr, 64,
         {"--supersample takes a number from 1 to 4, not '5'"}},
        {"supersampling too large", {"--still", "0", "x.png", "--size", "4000x3000", "--supersample", "3"}, {}, nullptr, 64,
         {"--supersample 3 at --size 4000x3000 draws 12000x9000: each side up to 8192"}},
        {"not a time", {"--still", "soon", "x.png"}, {}, nullptr, 64, {"--still takes a time"}},
        {"no rate", {"--frames", "d", "--fps", "0"}, {}, nullptr, 64, {"--fps takes"}},
        {"two outputs", {"--frames", "d", "--video", "x.mp4"}, {}, nullptr, 64, {"give one of"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        production p;
        if (r.change) r.change(p);
        ran o = render(p.path, r.args, r.vars);
        EXPECT_EQ(o.status, r.status) << o.err;
        for (const std::string& s : r.says) EXPECT_NE(o.err.find(s), std::string::npos) << "missing: " << s << "\n" << o.err;
        // The rows write to x.png, x.mp4 or d where their refusal should come before any output,
        // so one set of checks serves the table.
        EXPECT_FALSE(fs::exists(p.file("x.png")));
        EXPECT_FALSE(fs::exists(p.file("x.mp4")));
        EXPECT_FALSE(fs::exists(p.file("d"))) << "a refused range leaves no folder behind";
    }
}

}  // namespace

namespace {

// ---- Jobs ----

TEST(RenderTool, AnyNumberOfJobsGivesTheSameFramesAndVideo) {
    production p;
    // 2 s across the first credit (about 8.55 s), so the pieces start on both sides of an overlay threshold.
    const std::vector<std::string> range = {"--from", "7.5", "--to", "9.5", "--fps", "30", "--size", "64x48"};
    // Both runs share the range and differ in --jobs alone, so a difference can come only from how
    // the work was divided. The frames after a division must carry the state they would have had
    // in one unbroken run.
    auto frames = [&](const std::string& dir, const std::string& jobs) {
        std::vector<std::string> a = {"--frames", dir, "--jobs", jobs};
        a.insert(a.end(), range.begin(), range.end());
        ran o = render(p.path, a);
        EXPECT_EQ(o.status, 0) << o.err;
    };
    frames("one", "1");
    frames("eight", "8");
    ASSERT_EQ(pngcount(p.file("one")), 60u);
    ASSERT_EQ(pngcount(p.file("eight")), 60u);
    EXPECT_EQ(pngcheckfails(framefiles(p.file("eight"))), "");
    // Guards the choice of range: if the credit moved out of it, equal frames would no longer say
    // anything about overlays that start or fade across a division. The corner and the limit of
    // 100 are those of the fade test.
    bool credit = false;
    for (int i = 0; i < 60; i++) {
        EXPECT_TRUE(slurp(p.file("one") + framename(i)) == slurp(p.file("eight") + framename(i))) << "frame " << i;
        credit = credit || readpng(p.file("one") + framename(i)).at(2, 2)[0] > 100;
    }
    EXPECT_TRUE(credit) << "the range shows no credit";

    // A video from many jobs decodes to the frames of one job's (lossless, so the pictures are compared).
    auto video = [&](const std::string& file, const std::string& jobs) {
        std::vector<std::string> a = {"--video", file, "--jobs", jobs, "--crf", "0", "--preset", "ultrafast"};
        a.insert(a.end(), range.begin(), range.end());
        ran o = render(p.path, a);
        EXPECT_EQ(o.status, 0) << o.err;
        // framemd5 writes a line with a hash for each decoded frame after a few header lines,
        // which is why at least 60 lines are asked for and not exactly 60. Comparing the text
        // compares the decoded pictures and their times without keeping them.
        ran d = run({"/usr/bin/env", "ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"}, {p.path});
        return d.out;
    };
    const std::string one = video("one.mp4", "1"), eight = video("eight.mp4", "8");
    EXPECT_EQ(lines(one).size(), lines(eight).size());
    EXPECT_GE(lines(one).size(), 60u);
    EXPECT_TRUE(one == eight) << one << "\n---\n" << eight;
    EXPECT_EQ(probe(p.path, "eight.mp4", "a:0", "sample_rate"), "44100");
}

TEST(RenderTool, AnOutputThatExistsNeedsOverwrite) {
    production p;
    // Calls the program without the --overwrite that render() would add, since that is the option
    // under test.
    auto plain = [&](std::vector<std::string> args) {
        args.insert(args.begin(), bin("mirewort-render"));
        return run(args, {p.path});
    };
    // 0.2 s at 10 frames a second makes two frames, enough for the folder to count as holding a
    // set.
    const std::vector<std::string> a = {"--frames", "d", "--to", "0.2", "--fps", "10", "--size", "32x24"};
    ASSERT_EQ(plain(a).status, 0);
    std::vector<std::string> again = a;
    ran o = plain(again);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("d already holds frame files (0000"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("give --overwrite"), std::string::npos) << o.err;
    again.push_back("--overwrite");
    o = plain(again);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(pngcount(p.file("d")), 2u);
    // A still and a video the same: kept as they were without it, replaced with it.
    for (const char* out : {"s.png", "v.mp4"}) {
        SCOPED_TRACE(out);
        p.put(out, {'o', 'l', 'd'});
        const std::vector<std::string> args = {out[0] == 's' ? "--still" : "--video", "0.1", out, "--size", "32x24"};
        // A video takes no time after its name, so it gets a list of its own, and args serves the
        // still alone.
        std::vector<std::string> one = out[0] == 's' ? args : std::vector<std::string>{"--video", out, "--to", "0.2", "--size", "32x24"};
        o = plain(one);
        EXPECT_EQ(o.status, 1);
        // The whole of standard error is compared, so the refusal has to come before the images
        // are loaded: the lines about the missing ones would otherwise stand there too.
        EXPECT_EQ(o.err, std::string("mirewort-render: ") + out + " exists; give --overwrite to replace it\n");
        EXPECT_EQ(slurp(p.file(out)), "old");
        one.push_back("--overwrite");
        o = plain(one);
        EXPECT_EQ(o.status, 0) << o.err;
        // The old content is three bytes long, so a larger file is a new one.
        EXPECT_GT(fs::file_size(p.file(out)), 3u);
    }
    // A folder of other files is fine.
    ran other = render(p.path, {"--frames", "data", "--to", "0.1", "--fps", "10", "--size", "32x24"});
    EXPECT_EQ(other.status, 0) << other.err;
}

// ---- Outputs whole or absent ----

// Files in a folder that a run left behind: temporaries of an output.
std::vector<std::string> debris(const std::string& dir) {
    // Searches below the folder as well, because a temporary may lie beside an output in a
    // subfolder such as f/.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.compare(0, 5, ".tmp-") == 0) out.push_back(e.path().string());
    }
    return out;
}

// Put where an output will go before a run that is to fail. Finding the same bytes afterwards
// shows that the name was not truncated, replaced or removed on the way.
const std::string oldbytes = "an older file, to be kept";

TEST(RenderTool, AFullDiskLeavesNoPartAndTheOldFile) {
    production p;
    // Writes past the limit fail as on a full disk (EFBIG); ffmpeg, started by it, inherits the limit.
    auto limited = [&](long bytes, std::vector<std::string> args) {
        // Passing the size limit normally ends a process with SIGXFSZ. The shell ignores that
        // signal, the programs it becomes inherit this, and so a write fails with "File too large"
        // instead. The "sh" after the script is its $0, which leaves "$@" to start at
        // mirewort-render.
        std::vector<std::string> a = {"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=" + std::to_string(bytes) +
                                                           " \"$@\"", "sh", bin("mirewort-render")};
        a.insert(a.end(), args.begin(), args.end());
        return run(a, {p.path});
    };
    // The sizes when nothing is in the way.
    ASSERT_EQ(render(p.path, {"--video", "whole.mp4", "--to", "0.5", "--size", "640x480", "--crf", "0", "--preset", "ultrafast"}).status, 0);
    const long video = long(fs::file_size(p.file("whole.mp4")));
    ASSERT_EQ(render(p.path, {"--still", "1", "whole.png", "--size", "640x480", "--png-level", "0"}).status, 0);
    const long still = long(fs::file_size(p.file("whole.png")));
    // Half a second of 16-bit stereo at 44100 Hz is 22050 * 4 = 88200 bytes. With the limit at
    // half the video's size, the soundtrack still fits below it, and the failure comes from the
    // video as the row intends.
    ASSERT_GT(video, 2 * 88200) << "the video must outgrow its soundtrack's temporary (0.5 s)";

    struct row {
        const char* what;
        std::vector<std::string> args;
        long limit;
        const char* file;  // an old file there, kept as it was
        const char* says;
    };
    const row rows[] = {
        {"a still", {"--still", "1", "s.png", "--size", "640x480", "--png-level", "0", "--overwrite"}, still / 2, "s.png",
         "s.png: File too large"},
        {"a video", {"--video", "v.mp4", "--overwrite", "--to", "0.5", "--size", "640x480", "--crf", "0", "--preset", "ultrafast"}, video / 2,
         "v.mp4", "ffmpeg failed"},
        {"frames, one job", {"--frames", "f", "--to", "0.5", "--size", "640x480", "--png-level", "0", "--overwrite", "--jobs", "1"},
         still / 2, "f/000000.png", "File too large"},
        {"frames, four jobs", {"--frames", "f", "--to", "0.5", "--size", "640x480", "--png-level", "0", "--overwrite", "--jobs", "4"},
         still / 2, "f/000000.png", "were not made"},
    };
    // The folder is there before both frame rows, and the second of them finds whatever the first
    // left in it.
    fs::create_directory(p.file("f"));
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        p.put(r.file, std::vector<uint8_t>(oldbytes.begin(), oldbytes.end()));
        ran o = limited(r.limit, r.args);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
        EXPECT_TRUE(debris(p.path).empty()) << debris(p.path)[0];
        // Every frame there is the old file or a whole one of this run.
        if (std::string(r.file) == "f/000000.png") {
            // Some frames may have been finished by the time the limit is hit, so the test does
            // not ask that none are new. A cut-off file would fail both halves: its bytes are not
            // the old ones, and readpng() gives width 0 for it.
            for (const auto& e : fs::directory_iterator(p.file("f"))) {
                const std::string f = e.path().string();
                EXPECT_TRUE(slurp(f) == oldbytes || readpng(f).width == 640) << f;
            }
        } else {
            EXPECT_EQ(slurp(p.file(r.file)), oldbytes);
        }
    }
}

// Runs mirewort-render and does `act` to it (or its children) once its first progress line is out.
ran interrupted(production& p, const std::vector<std::string>& args, const std::function<void(pid_t)>& act,
                const std::vector<std::string>& vars = {}) {
    std::vector<std::string> a = args;
    a.insert(a.begin(), {bin("mirewort-render"), "--overwrite"});
    // The hook runs again each time standard error grows; this makes it act once.
    bool done = false;
    // The text looked for is part of a progress line, so by then rendering is under way and its
    // children have been started. The guard of 60 s ends a run that the act left hanging.
    runopts ro{p.path, vars, 60, [&](pid_t pid, const std::string& err) {
                   if (!done && err.find(" frames/s, ") != std::string::npos) {
                       done = true;
                       act(pid);
                   }
               }};
    ran o = run(a, ro);
    // A run that finished without a progress line was not disturbed at all, and the checks after
    // it would mean nothing.
    EXPECT_TRUE(done) << "no progress line came\n" << o.err;
    return o;
}

TEST(RenderTool, SignalsEndItWithTheirStatusAndNoPart) {
    // Four seconds at 30 a second are 120 frames, so that the run is still at work when the first
    // progress line comes out.
    const std::vector<std::string> video = {"--video", "v.mp4", "--to", "4", "--fps", "30", "--size", "320x240", "--preset", "ultrafast"};
    const std::vector<std::string> frames = {"--frames", "f", "--to", "4", "--fps", "30", "--size", "320x240", "--overwrite"};
    struct row {
        int sig;
        const std::vector<std::string>* args;
        const char* jobs;
    };
    const row rows[] = {
        {SIGINT, &video, "1"}, {SIGTERM, &video, "3"}, {SIGHUP, &video, "2"},
        {SIGINT, &frames, "3"}, {SIGTERM, &frames, "1"}, {SIGHUP, &frames, "2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(strsignal(r.sig)) + " " + (*r.args)[0] + " --jobs " + r.jobs);
        production p;
        // Put there for the --frames rows as well, where v.mp4 is no output and simply has to
        // stay.
        p.put("v.mp4", std::vector<uint8_t>(oldbytes.begin(), oldbytes.end()));
        std::vector<std::string> args = *r.args;
        args.insert(args.end(), {"--jobs", r.jobs});
        std::vector<pid_t> kids;
        ran o = interrupted(p, args, [&](pid_t pid) {
            // The children are listed before the signal goes out. Once their parent is gone they
            // get another one, and childrenof() would not find them.
            kids = childrenof(pid);
            ::kill(pid, r.sig);
        });
        // The program must exit by itself with 128 plus the signal's number, 130 for SIGINT or 143
        // for SIGTERM. Had the signal ended it directly, status would still be -1 and the number
        // would be in the field signal.
        EXPECT_EQ(o.status, 128 + r.sig) << o.err;
        // A writer that meets the clean-up's removals says nothing of it: the signal ended the run.
        EXPECT_EQ(o.err.find("no such"), std::string::npos) << o.err;
        EXPECT_TRUE(debris(p.path).empty()) << debris(p.path)[0];
        EXPECT_EQ(slurp(p.file("v.mp4")), oldbytes);
        // Signal 0 delivers nothing and just reports whether the process is there. One that has
        // ended but was not waited for still counts as there, so this asks that the children were
        // both ended and reaped.
        for (pid_t k : kids) EXPECT_NE(::kill(k, 0), 0) << "child " << k << " (" << commof(k) << ") still runs";
    }
}

TEST(RenderTool, ADeadFfmpegOrWorkerFailsTheExportWithNoPart) {
    const std::vector<std::string> video = {"--video", "v.mp4", "--to", "4", "--fps", "30", "--size", "320x240", "--preset", "ultrafast"};
    const std::vector<std::string> frames = {"--frames", "f", "--to", "4", "--fps", "30", "--size", "320x240"};
    struct row {
        const char* what;
        const std::vector<std::string>* args;
        const char* jobs;
        const char* victim;  // the child killed: ffmpeg or a worker
        const char* says;
    };
    // The text names the cause where it is certain. With ffmpeg killed under several workers, the
    // row asks only that ffmpeg is mentioned.
    const row rows[] = {
        {"ffmpeg killed", &video, "1", "ffmpeg", "ffmpeg ended by signal"},
        {"ffmpeg killed under workers", &video, "3", "ffmpeg", "ffmpeg"},
        {"a video's worker killed", &video, "3", "mirewort-render", "were not made: their worker was ended by signal 9"},
        {"a frames worker killed", &frames, "3", "mirewort-render", "were not made: their worker was ended by signal 9"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        production p;
        p.put("v.mp4", std::vector<uint8_t>(oldbytes.begin(), oldbytes.end()));
        std::vector<std::string> args = *r.args;
        args.insert(args.end(), {"--jobs", r.jobs});
        std::vector<pid_t> kids;
        ran o = interrupted(p, args, [&](pid_t pid) {
            kids = childrenof(pid);
            for (pid_t k : kids)
                if (commof(k) == r.victim) {
                    ::kill(k, SIGKILL);
                    // One child is enough: the others have to be stopped by the program, which the
                    // loop over kids checks at the end.
                    break;
                }
        });
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
        if (std::string(r.victim) != "ffmpeg") {
            // A lost worker's message has to name the frames that are missing, so that the user
            // can tell what was not made.
            EXPECT_NE(o.err.find("frames "), std::string::npos) << o.err;
        }
        EXPECT_TRUE(debris(p.path).empty()) << debris(p.path)[0];
        EXPECT_EQ(slurp(p.file("v.mp4")), oldbytes);
        for (pid_t k : kids) EXPECT_NE(::kill(k, 0), 0) << "child " << k << " (" << commof(k) << ") still runs";
    }
}

TEST(RenderTool, AHungFfmpegIsStopped) {
    struct row {
        const char* what;
        const char* body;
        const char* says;
    };
    // The scripts end in exec so that the sleeping process is the one the program started. A sleep
    // left running as the shell's child would survive the shell's end and hold standard error
    // open, and run() reads until that closes.
    const row rows[] = {
        {"reads nothing", "exec sleep 60", "ffmpeg took no frames for 1 s and was stopped"},
        {"never ends", "cat >/dev/null; exec sleep 60", "ffmpeg did nothing for 1 s after the last frame and was stopped"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        production p;
        fakeffmpeg(p, r.body);
        // The first row is about frames that nobody reads, the second about the wait after the
        // last one. MIREWORT_FFMPEG_TIMEOUT shortens both waits to 1 s so that the test does not
        // sit through the normal one.
        ran o = render(p.path, {"--video", "x.mp4", "--from", "1", "--to", "2", "--size", "320x240", "--jobs", "1"},
                       {"PATH=" + p.file("bin") + ":/usr/bin:/bin", "MIREWORT_FFMPEG_TIMEOUT=1"});
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(p.file("x.mp4")));
        EXPECT_TRUE(debris(p.path).empty());
    }
}

}  // namespace

namespace {

// ---- Workers that stop, frame sets whole, encoders that lie, temporaries others can reach ----

// Every file name and its bytes in a folder (not below it).
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = slurp(e.path().string());
    return out;
}

// A stopped worker is harder to notice than a dead one: its process exists and its end of a pipe
// stays open, so no end of file arrives and waiting for it does not return. The time since it last
// sent something is all there is to go by.
TEST(RenderTool, AStoppedWorkerStopsTheExportNamingItsFrames) {
    const std::vector<std::string> video = {"--video", "v.mp4", "--to", "4", "--fps", "30", "--size", "320x240", "--preset", "ultrafast"};
    const std::vector<std::string> frames = {"--frames", "f", "--to", "4", "--fps", "30", "--size", "320x240"};
    struct row {
        const char* what;
        const std::vector<std::string>* args;
    };
    const row rows[] = {{"--video", &video}, {"--frames", &frames}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        production p;
        p.put("v.mp4", std::vector<uint8_t>(oldbytes.begin(), oldbytes.end()));
        std::vector<std::string> args = *r.args;
        args.insert(args.end(), {"--jobs", "3", "--overwrite"});
        args.insert(args.begin(), bin("mirewort-render"));
        std::vector<pid_t> kids;
        bool stopped = false;
        // The guard is far above the 3 s the worker is given. If the program did wait for the
        // stopped process, run() would kill it at 90 s and the field hung would say so.
        runopts ro{p.path, {"MIREWORT_WORKER_TIMEOUT=3"}, 90, [&](pid_t pid, const std::string& err) {
                       if (stopped || err.find(" frames/s, ") == std::string::npos) return;
                       stopped = true;
                       kids = childrenof(pid);
                       for (pid_t k : kids)
                           if (commof(k) == "mirewort-render") {
                               ::kill(k, SIGSTOP);
                               break;
                           }
                   }};
        ran o = run(args, ro);
        EXPECT_TRUE(stopped) << o.err;
        EXPECT_FALSE(o.hung) << "still running after 90 s";
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("were not made: their worker sent nothing for 3 s and was stopped"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("frames "), std::string::npos) << o.err;
        EXPECT_TRUE(debris(p.path).empty()) << debris(p.path)[0];
        EXPECT_EQ(slurp(p.file("v.mp4")), oldbytes);
        // The production is new and has no folder f, so one that is there now was made by the
        // failed run.
        EXPECT_FALSE(fs::exists(p.file("f"))) << "a failed export leaves no folder it made";
        for (pid_t k : kids) {
            // The check comes first, then a kill in case the child is still there: a stopped
            // process would otherwise stay behind after the test. SIGKILL works on it without it
            // being continued.
            EXPECT_NE(::kill(k, 0), 0) << "child " << k << " (" << commof(k) << ") still runs";
            ::kill(k, SIGKILL);
        }
    }
}

TEST(RenderTool, AFrameSetIsReplacedWholeOrNotAtAll) {
    production p;
    const std::vector<std::string> small = {"--frames", "f", "--to", "1", "--fps", "20", "--size", "64x48"};
    ASSERT_EQ(render(p.path, small).status, 0);
    ASSERT_EQ(pngcount(p.file("f")), 20u);
    // The user's own files beside the frames, one named like a temporary of ours.
    p.put("f/notes.txt", {'n'});
    // Temporaries cannot be cleaned up by the pattern of their names alone: this file looks like
    // one but was not made by the run, so it must survive successes and failures alike.
    p.put("f/.tmp-abcdef-000123.png", {'u'});
    p.put("f/12.png", {'s'});  // too short a number to be a frame
    enum fault { none, stopped, workerkilled };
    struct row {
        const char* what;
        std::vector<std::string> args;
        fault f;
        int status;
        size_t frames;  // the frame files after it
        int width;      // theirs
    };
    // Eight seconds at 30 a second are 240 frames, of another size and number than the 20 small
    // ones already there. Frames of this run left among the old ones would show by their width as
    // well as their bytes.
    const std::vector<std::string> big = {"--frames", "f", "--to", "8", "--fps", "30", "--size", "320x240", "--overwrite"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // The rows build on each other in one folder. The three failures must leave the first set of
    // 20 frames, 64 wide. The shorter overwrite makes 0.25 * 20 = 5 frames, so the old 5 to 19
    // have to go; the longer one then makes 2 * 10 = 20 again.
    const row rows[] = {
        {"an overwrite interrupted, one job", with(big, {"--jobs", "1"}), stopped, 143, 20, 64},
        {"an overwrite interrupted, three jobs", with(big, {"--jobs", "3"}), stopped, 143, 20, 64},
        {"an overwrite whose worker was killed", with(big, {"--jobs", "3"}), workerkilled, 1, 20, 64},
        {"a shorter overwrite", {"--frames", "f", "--to", "0.25", "--fps", "20", "--size", "32x24", "--overwrite", "--jobs", "2"}, none, 0, 5, 32},
        {"a longer overwrite", {"--frames", "f", "--to", "2", "--fps", "10", "--size", "48x36", "--overwrite"}, none, 0, 20, 48},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::map<std::string, std::string> before = snapshot(p.file("f"));
        ran o = r.f == none ? render(p.path, r.args) : interrupted(p, r.args, [&](pid_t pid) {
            // For the stopped rows the signal goes to the program itself, and the loop after it
            // kills nothing. For the other fault the program is left alone and loses one worker.
            if (r.f == stopped) ::kill(pid, SIGTERM);
            for (pid_t k : childrenof(pid))
                if (r.f == workerkilled && commof(k) == "mirewort-render") {
                    ::kill(k, SIGKILL);
                    break;
                }
        });
        const std::map<std::string, std::string> after = snapshot(p.file("f"));
        if (r.status != 0) {
            EXPECT_TRUE(after == before) << "the old set changed";
        }
        // The two extra are 12.png and the file named like a temporary, which pngcount() takes in
        // by their extension; notes.txt it does not.
        EXPECT_EQ(pngcount(p.file("f")), r.frames + 2);  // with the user's two
        for (const auto& [name, bytes] : after) {
            if (name == "notes.txt" || name == ".tmp-abcdef-000123.png" || name == "12.png") {
                EXPECT_EQ(bytes, before.at(name)) << name;
                continue;
            }
            EXPECT_EQ(readpng(p.file("f/" + name)).width, r.width) << name;
        }
        // The count and the widths would also fit a set with a gap and a stray number, so the
        // names are checked from 0 up. substr(1) drops the slash framename() starts with.
        for (size_t i = 0; i < r.frames; i++) EXPECT_TRUE(after.count(framename(int(i)).substr(1))) << i;
        EXPECT_EQ(pngcheckfails(framefiles(p.file("f"))), "");
        EXPECT_TRUE(fs::exists(p.file("f/.tmp-abcdef-000123.png")));
        // Looks through the whole production, so a temporary left beside the frame folder instead
        // of in it is found too.
        EXPECT_EQ(debris(p.path), std::vector<std::string>{p.file("f/.tmp-abcdef-000123.png")});
    }
}

TEST(RenderTool, AnEncoderThatEndsWellButWroteNoWholeVideoFails) {
    // The output is ffmpeg's last argument.
    const std::string out = "for a; do o=$a; done; o=${o#file:}; ";
    struct row {
        const char* what;
        std::string body;
        const char* says;
    };
    // The shell loop in out leaves the last argument in o, and the expansion takes off a leading
    // "file:". The last script calls /usr/bin/ffmpeg by its full path, since the bare name would
    // lead back to the script. It makes a good video of 3 frames, which is caught only by counting
    // against the 25 sent for one second at 25.
    const row rows[] = {
        {"writes nothing", "cat >/dev/null; exit 0", "ffmpeg ended well but wrote no playable video"},
        {"writes a file that is not a video", out + "cat >/dev/null; echo hello >\"$o\"; exit 0",
         "ffmpeg ended well but wrote no playable video"},
        {"writes fewer frames", out + "cat >/dev/null; /usr/bin/ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 "
                                      "-frames:v 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4 \"$o\"",
         "ffmpeg ended well but its video holds 3 of the 25 frames sent"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        production p;
        fakeffmpeg(p, r.body);
        p.put("x.mp4", std::vector<uint8_t>(oldbytes.begin(), oldbytes.end()));
        ran o = render(p.path, {"--video", "x.mp4", "--from", "1", "--to", "2", "--fps", "25", "--size", "64x48"},
                       {"PATH=" + p.file("bin") + ":/usr/bin:/bin"});
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
        EXPECT_TRUE(slurp(p.file("x.mp4")) == oldbytes) << "the old video was replaced";
        EXPECT_TRUE(debris(p.path).empty()) << debris(p.path)[0];
    }
}

// Another user at work in the output's folder while the exporter writes: a loop under runuser.
struct intruder {
    pid_t pid = -1;
    intruder(const std::string& dir, const std::string& script) {
        pid = fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            if (::chdir(dir.c_str()) != 0) _exit(126);  // the child only, before it becomes the intruder
            ::execl("/usr/sbin/runuser", "runuser", "-u", "nobody", "--", "/bin/sh", "-c", script.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    // The negative number signals the process group the child made for itself, which reaches the
    // shell loop and the commands it starts. The second kill covers a child that had not yet made
    // its group. Waiting for it afterwards means that it has ended before the test goes on.
    ~intruder() {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int ws;
        ::waitpid(pid, &ws, 0);
    }
};

TEST(RenderTool, TemporariesAndLinksOtherUsersCannotTurn) {
    // Root alone may start a process as another user, and runuser is what does it here. Elsewhere
    // the test is reported as skipped, not as passed.
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/runuser")) GTEST_SKIP() << "needs root and runuser, to act as a second user";
    const std::string victim = "root's own file, outside the folder";
    // ffmpeg waits before it opens its output, as a slow start would: the window the intruder needs.
    const std::string slowffmpeg = "sleep 1; exec /usr/bin/ffmpeg \"$@\"";
    struct row {
        const char* what;
        mode_t folder;
        const char* intrusion;  // run as nobody in the folder, over and over
        std::vector<std::string> args;
        int status;
        const char* says;
        const char* output;  // a plain file after it, or nothing
    };
    // In the first two rows the other user replaces the temporary, or the folder it is in, with
    // something that leads to the victim file. The export still has to succeed, with its own video
    // under the output's name. In the third the link stands at the output's name itself, and the
    // program must refuse it with status 1.
    const row rows[] = {
        {"the temporary swapped for a link", 0777,
         "for f in .tmp-*; do [ -f \"$f\" ] && [ ! -L \"$f\" ] && rm -f \"$f\" && ln -s ../victim \"$f\"; done",
         {"--video", "shared/v.mp4", "--from", "1", "--to", "2", "--size", "64x48", "--preset", "ultrafast", "--jobs", "1"}, 0, "",
         "shared/v.mp4"},
        {"the temporary's folder swapped", 0777,
         "for d in .tmp-*; do [ -d \"$d\" ] && mv \"$d\" \".old$d\" && mkdir \"$d\" && ln -s ../../victim \"$d/v.mp4\"; done",
         {"--video", "shared/v.mp4", "--from", "1", "--to", "2", "--size", "64x48", "--preset", "ultrafast", "--jobs", "1"}, 0, "",
         "shared/v.mp4"},
        {"another user's link in a sticky shared folder", 01777, "[ -L link.png ] || ln -s ../victim link.png",
         {"--still", "1", "shared/link.png", "--size", "64x48"}, 1,
         "cannot write shared/link.png: a link of another user's in a shared folder (sticky, writable by all) is not followed",
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        production p;
        // mkdtemp makes a folder that its owner alone may enter. Others get the right to pass
        // through but not to list it, so that ../victim can be reached from the shared folder and
        // the links really lead somewhere.
        fs::permissions(p.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fakeffmpeg(p, slowffmpeg);
        fs::permissions(p.file("bin"), fs::perms::owner_all | fs::perms::others_exec);
        p.put("victim", std::vector<uint8_t>(victim.begin(), victim.end()));
        // The mode is set in a separate step because the one given at creation is cut by the
        // umask, and the rows depend on the exact bits, the sticky one included.
        fs::create_directory(p.file("shared"));
        ::chmod(p.file("shared").c_str(), r.folder);
        ran o;
        {
            // The block ends the other user's loop before the checks, so nothing changes in the
            // folder while they read it. The pause gives the loop a head start, which the third
            // row needs: its link has to be there before the program looks.
            intruder in(p.file("shared"), std::string("while :; do ") + r.intrusion + "; done 2>/dev/null");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            o = render(p.path, r.args, {"PATH=" + p.file("bin") + ":/usr/bin:/bin"});
        }
        EXPECT_EQ(o.status, r.status) << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
        // A refusal has to be a single line besides those about missing images. For a successful
        // run the number of lines is compared with itself, which leaves it open.
        EXPECT_EQ(saidlines(o.err).size(), r.status ? 1u : saidlines(o.err).size()) << o.err;
        EXPECT_TRUE(slurp(p.file("victim")) == victim) << "the file outside the folder was written";
        if (r.output) {
            EXPECT_FALSE(fs::is_symlink(p.file(r.output)));
            // No --fps is given, so the 60 frames in one second are the program's default rate.
            EXPECT_EQ(probe(p.path, r.output, "v:0", "nb_read_frames"), "60");
        }
    }
}

}  // namespace

namespace {

TEST(RenderTool, TheDocsImagesArePngcheckClean) {
    std::vector<std::string> files;
    // The folder's path is fixed when the tests are built. pngcheckfails() reports an empty list
    // as a failure, so the test also notices when the images are no longer found under docs.
    for (const auto& e : fs::recursive_directory_iterator(std::string(MIREWORT_SOURCE_DIR) + "/docs"))
        if (e.path().extension() == ".png") files.push_back(e.path().string());
    EXPECT_EQ(pngcheckfails(files), "");
}

}  // namespace

namespace {

// The steps between a video's frame times, in its stream's time base: one step for a video whose every
// frame lasts as long.
std::set<long long> framesteps(const std::string& dir, const std::string& file) {
    ran o = run({"/usr/bin/env", "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of",
                 "csv=p=0", file},
                {dir});
    std::vector<long long> pts;
    for (const std::string& l : lines(o.out))
        if (!l.empty()) pts.push_back(std::atoll(l.c_str()));
    // Packets come in decoding order, which differs from the order of display where a codec refers
    // ahead. Sorted, the differences are the real display times: 0, 512, 1024 give the single step
    // 512, and a dropped or doubled frame adds another step.
    std::sort(pts.begin(), pts.end());
    std::set<long long> steps;
    for (size_t i = 1; i < pts.size(); i++) steps.insert(pts[i] - pts[i - 1]);
    return steps;
}

TEST(RenderTool, AVideoInSegmentsIsTheSameForAnyJobsAtEveryRate) {
    production p;
    struct row {
        const char* fps;
        const char* to;  // from 0: three segments or more at each rate
        const char* frames;
    };
    // The counts are the end times the rate, rounded up: 29.97 * 4.1 = 122.9 gives 123, and 59.94
    // * 4.1 = 245.8 gives 246. The fractional rates are where times added up segment by segment
    // would drift apart from those of one run.
    const row rows[] = {
        {"7", "6", "42"},
        {"60", "4.2", "252"},
        {"1000", "1.2", "1200"},
        {"29.97", "4.1", "123"},
        {"60000/1001", "4.1", "246"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.fps) + " fps");
        auto video = [&](const std::string& file, const char* jobs) {
            ran o = render(p.path, {"--video", file, "--to", r.to, "--fps", r.fps, "--size", "64x48", "--preset", "ultrafast",
                                    "--jobs", jobs});
            EXPECT_EQ(o.status, 0) << o.err;
            return slurp(p.file(file));
        };
        const std::string one = video("one.mp4", "1"), eight = video("eight.mp4", "8");
        EXPECT_FALSE(one.empty());
        // Whole files are compared here, not decoded pictures as in the lossless test above, so
        // the way the video is cut into segments cannot depend on the number of jobs.
        EXPECT_TRUE(one == eight) << "--jobs 1 and --jobs 8 differ";
        EXPECT_EQ(probe(p.path, "eight.mp4", "v:0", "nb_read_frames"), r.frames);
        EXPECT_EQ(framesteps(p.path, "eight.mp4").size(), 1u) << "frames of unequal length";
        EXPECT_EQ(probe(p.path, "eight.mp4", "a:0", "sample_rate"), "44100");
        EXPECT_TRUE(debris(p.path).empty()) << debris(p.path)[0];
    }
}

}  // namespace

namespace {

TEST(RenderTool, SupersamplingIsTheBoxFilterOfTheFrameDrawnLarger) {
    production p;
    // A time with the title card and the triangles both in view: edges across the picture.
    for (int n : {2, 3}) {
        SCOPED_TRACE("--supersample " + std::to_string(n));
        // The larger still is drawn at n times the size without supersampling, so each pixel of
        // the small picture has an n by n block in it to be averaged.
        const std::string big = std::to_string(64 * n) + "x" + std::to_string(48 * n);
        ASSERT_EQ(render(p.path, {"--still", "1", "big.png", "--size", big}).status, 0);
        ran o = render(p.path, {"--still", "1", "ss.png", "--size", "64x48", "--supersample", std::to_string(n)});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(pngcheckfails({p.file("ss.png")}), "");
        const image b = readpng(p.file("big.png")), s = readpng(p.file("ss.png"));
        ASSERT_EQ(s.width, 64);
        ASSERT_EQ(s.height, 48);
        int differ = 0, blended = 0;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++)
                for (int c = 0; c < 3; c++) {
                    // lo and hi record whether the block holds more than one value, since a
                    // uniform block comes out the same whether it is averaged or one pixel of it
                    // is picked.
                    int sum = 0, lo = 255, hi = 0;
                    for (int dy = 0; dy < n; dy++)
                        for (int dx = 0; dx < n; dx++) {
                            const int v = b.at(x * n + dx, y * n + dy)[c];
                            sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
                        }
                    // Adding half the divisor rounds the average to the nearest whole number. For
                    // n = 2, a block of 255, 255, 0, 0 sums to 510, and (510 + 2) / 4 = 128. The
                    // supersampled picture must match this exactly, in each channel.
                    differ += s.at(x, y)[c] != (sum + n * n / 2) / (n * n);
                    blended += lo != hi;
                }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(blended, 20) << "no edge was smoothed";
    }
    // The same frames whatever the jobs, video included.
    const std::vector<std::string> range = {"--from", "4.5", "--to", "5.5", "--fps", "15", "--size", "64x48", "--supersample", "2"};
    auto with = [&](std::vector<std::string> a) {
        a.insert(a.end(), range.begin(), range.end());
        ran o = render(p.path, a);
        EXPECT_EQ(o.status, 0) << o.err;
    };
    // One second at 15 a second makes the 15 frames expected below. render() starts them with one
    // worker and with three, so the reduction has to give the same bytes wherever it is done.
    with({"--frames", "one", "--jobs", "1"});
    with({"--frames", "three", "--jobs", "3"});
    ASSERT_EQ(pngcount(p.file("one")), 15u);
    for (int i = 0; i < 15; i++) EXPECT_TRUE(slurp(p.file("one") + framename(i)) == slurp(p.file("three") + framename(i))) << i;
    EXPECT_EQ(pngcheckfails(framefiles(p.file("three"))), "");
}

}  // namespace

namespace {

TEST(RenderTool, TheProductionNamedByItsFolderFromAnywhere) {
    production p;
    // Run from a folder of its own: the production by its path, the outputs where the user is.
    const std::string elsewhere = p.file("elsewhere");
    // The folder lies inside the production, so ".." names the production from there as well, and
    // the rows run with both the full path and the relative one.
    fs::create_directory(elsewhere);
    struct row {
        std::vector<std::string> args;
        const char* made;  // in elsewhere
    };
    const row rows[] = {
        {{"--still", "1", "s.png", "--size", "64x48"}, "s.png"},
        {{"--frames", "f", "--to", "1", "--fps", "10", "--size", "32x24", "--jobs", "2"}, "f/000009.png"},
        {{"--video", "v.mp4", "--to", "1", "--size", "64x48", "--preset", "ultrafast", "--jobs", "1"}, "v.mp4"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        for (const std::string& dir : {p.path, std::string("..")}) {
            std::vector<std::string> args = r.args;
            args.push_back(dir);
            // Puts an option after the production's folder, so the folder need not be the last
            // word on the command line.
            if (r.args[0] == "--frames") args.push_back("--overwrite");
            ran o = render(elsewhere, args);
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(fs::exists(elsewhere + "/" + r.made)) << dir;
        }
    }
    // Outputs are named relative to where the user is. Had the program moved into the production
    // before it opened them, they would be here.
    EXPECT_FALSE(fs::exists(p.file("s.png")));
    EXPECT_FALSE(fs::exists(p.file("f")));
    // The two names lead to the same folder, yet giving two is refused as a wrong command line
    // without looking at where they lead.
    ran two = render(elsewhere, {"--still", "1", "s.png", p.path, ".."});
    EXPECT_EQ(two.status, 64);
    EXPECT_NE(two.err.find("one production folder only"), std::string::npos) << two.err;
}

}  // namespace

namespace {

TEST(RenderTool, AnOptionsValueThatIsAnOptionIsRefused) {
    production p;
    struct row {
        std::vector<std::string> args;
        const char* says;
    };
    // --still takes two values, so it has two rows: in the first the option stands where the file
    // name belongs, in the second where the time does. Taking the option as a value would
    // otherwise create a file called "--size" or give a message about something else.
    const row rows[] = {
        {{"--still", "42.5", "--size", "1920x1080", "out.png"},
         "mirewort-render: --still: the file name '--size' looks like an option; give the file after the time\n"},
        {{"--still", "--size", "1920x1080", "out.png"}, "mirewort-render: --still: the time '--size' looks like an option; give the time after --still\n"},
        {{"--frames", "--overwrite"}, "mirewort-render: --frames: the folder name '--overwrite' looks like an option; give the folder after --frames\n"},
        {{"--video", "--fps", "30"}, "mirewort-render: --video: the file name '--fps' looks like an option; give the file after --video\n"},
        {{"--frames", "d", "--from", "--to", "2"}, "mirewort-render: --from: the time '--to' looks like an option; give the time after --from\n"},
        {{"--frames", "d", "--to", "--jobs"}, "mirewort-render: --to: the time '--jobs' looks like an option; give the time after --to\n"},
        {{"--frames", "d", "--fps", "--size", "8x8"}, "mirewort-render: --fps: the rate '--size' looks like an option; give the rate after --fps\n"},
        {{"--frames", "d", "--size", "--fps"}, "mirewort-render: --size: the size '--fps' looks like an option; give the size after --size\n"},
        {{"--video", "v.mp4", "--crf", "--preset"}, "mirewort-render: --crf: the number '--preset' looks like an option; give the number after --crf\n"},
        {{"--video", "v.mp4", "--preset", "--crf"}, "mirewort-render: --preset: the preset '--crf' looks like an option; give the preset after --preset\n"},
        {{"--frames", "d", "--jobs", "--size"}, "mirewort-render: --jobs: the number '--size' looks like an option; give the number after --jobs\n"},
        {{"--frames", "d", "--png-level", "--jobs"}, "mirewort-render: --png-level: the number '--jobs' looks like an option; give the number after --png-level\n"},
        {{"--frames", "d", "--supersample", "--jobs"}, "mirewort-render: --supersample: the number '--jobs' looks like an option; give the number after --supersample\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        ran o = render(p.path, r.args);
        EXPECT_EQ(o.status, 64);
        std::string says = r.says;
        // The table's messages end in a line break, and the pointer to --help belongs before it,
        // so it is inserted at the last character.
        says.insert(says.size() - 1, "; see mirewort-render --help");
        // The whole output is compared, so the refusal must be the one thing said, with no second
        // complaint about the words that follow.
        EXPECT_EQ(o.err, says);
        EXPECT_FALSE(fs::exists(p.file("out.png")));
        EXPECT_FALSE(fs::exists(p.file("d")));
    }
    // Outside a production with no folder given: the line that says how to give one.
    fs::create_directory(p.file("empty"));
    // The folder exists but is no production. The message has to give its full path although the
    // command line named none, so that a user who started in the wrong place can see which one was
    // searched.
    ran o = render(p.file("empty"), {"--still", "1", "s.png"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("mirewort-render: data/track.mp3 in " + p.file("empty") + ": No such file or directory; give the "
                         "production's folder after the options (mirewort-render [options] DIR), or run mirewort-render in it"),
              std::string::npos)
        << o.err;
}

}  // namespace
