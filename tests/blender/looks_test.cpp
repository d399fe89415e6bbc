// A production with a drawing profile against Blender's own picture: scenes built in Blender, exported by
// its glTF exporter and imported, held against its Workbench render through the same camera (label "peers").
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/blender/harness.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace {

const int W = 640, H = 480;

// A picture as 640 x 480 RGBA, through ffmpeg; empty when it cannot be read.
std::vector<uint8_t> rgba(const std::string& png) {
    const std::string raw = png + ".rgba";
    ran r = run({onpath("ffmpeg"), "-loglevel", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", raw});
    if (r.status != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return px.size() == size_t(W) * H * 4 ? px : std::vector<uint8_t>{};
}

// Blender's picture has a transparent background, the show's a black one.
std::vector<bool> silhouette(const std::vector<uint8_t>& px, bool blender) {
    std::vector<bool> m(size_t(W) * H);
    for (size_t i = 0; i < m.size(); i++) {
        const uint8_t* p = &px[4 * i];
        m[i] = blender ? p[3] > 0 : std::max({p[0], p[1], p[2]}) > 4;
    }
    return m;
}

double iou(const std::vector<bool>& a, const std::vector<bool>& b) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < a.size(); i++) both += a[i] && b[i], either += a[i] || b[i];
    return either ? double(both) / double(either) : 1.0;
}

// The box of the red pixels: left, bottom, right, top (rows from the top); all -1 without any.
std::vector<int> redbox(const std::vector<uint8_t>& px) {
    std::vector<int> b = {W, H, -1, -1};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t* p = &px[(size_t(y) * W + size_t(x)) * 4];
            if (p[0] > 150 && p[1] < 90 && p[2] < 90 && p[3] > 0)
                b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        }
    return b[2] < 0 ? std::vector<int>{-1, -1, -1, -1} : b;
}

}  // namespace

// Every scene at its first frame and just after each card (the cards fully transparent, so what they
// leave behind is all that shows): the silhouettes overlap Blender's by 0.98 or more, and the marked
// texture's mark is on Blender's pixels within 2. The figures are printed.
TEST(Peers, AProfileProductionLooksAsBlenderRendersIt) {
    if (onpath("blender").empty()) GTEST_SKIP() << "blender is not installed (scripts/deps installs it)";
    scratchdir work;
    ran b = blender(work.path, "looks.py", {work.path});
    ASSERT_EQ(b.status, 0) << b.err;
    // 12.5 s at 320 kb/s: every card's stream position comes before the end.
    ASSERT_TRUE(writefile(work.at("t.mp3"), encodemp3(tonepcm(2, 44100, 44100 * 25 / 2), 2, 44100, 320)));
    for (const char* c : {"plova", "n", "c", "w", "f"})
        ASSERT_TRUE(writefile(work.at(std::string("cards/") + c + ".tga"), writetga(8, 8, 32, std::vector<uint8_t>(256, 0))));
    runopts in;
    in.dir = work.path;
    std::string figures;
    for (const char* scene : {"names", "nocoords", "twomaterials", "backside", "lens", "sun", "mark"}) {
        SCOPED_TRACE(scene);
        const std::string out = work.at(std::string("show-") + scene);
        ran r = run({bin("mirewort-gltf"), "import", std::string(scene) + ".glb", out, "--track", "t.mp3", "--cards", "cards"}, in);
        ASSERT_EQ(r.status, 0) << r.err;
        ran facts = run({bin("mirewort-info"), "--json", "-", out});
        ASSERT_EQ(facts.status, 0) << facts.err;
        const nlohmann::json doc = nlohmann::json::parse(facts.out, nullptr, false);
        ASSERT_TRUE(doc.contains("show") && doc.contains("profile")) << facts.out.substr(0, 400);
        std::vector<double> times = {0};
        for (const auto& card : doc["show"]["cards"])
            if (card["time"].is_number() && card["time"].get<double>() + 0.3 != times.back())
                times.push_back(card["time"].get<double>() + 0.3);
        // The title's end and the first credit may fall on one moment.
        ASSERT_GE(times.size(), 5u) << doc["show"]["cards"].dump();

        const std::vector<uint8_t> theirs = rgba(work.at(std::string(scene) + ".png"));
        ASSERT_FALSE(theirs.empty());
        const std::vector<bool> shape = silhouette(theirs, true);
        figures += std::string(scene) + ":";
        for (double t : times) {
            char at[32];
            std::snprintf(at, sizeof at, "%.3f", t);
            const std::string png = work.at(std::string(scene) + "-" + at + ".png");
            runopts there;
            there.dir = out;
            ran still = run({bin("mirewort-render"), "--still", at, png}, there);
            ASSERT_EQ(still.status, 0) << still.err;
            const std::vector<uint8_t> ours = rgba(png);
            ASSERT_FALSE(ours.empty());
            const double overlap = iou(shape, silhouette(ours, false));
            char fig[64];
            std::snprintf(fig, sizeof fig, " %s s %.4f", at, overlap);
            figures += fig;
            EXPECT_GE(overlap, 0.98) << "at " << at << " s";
            if (std::string(scene) == "mark" && t == 0) {
                const std::vector<int> mine = redbox(ours), blenders = redbox(rgba(work.at("mark-texture.png")));
                int worst = 0;
                for (int k = 0; k < 4; k++) worst = std::max(worst, std::abs(mine[k] - blenders[k]));
                figures += " (the mark " + std::to_string(worst) + " px from Blender's)";
                EXPECT_GE(mine[0], 0) << "no mark drawn";
                EXPECT_LE(worst, 2) << "the mark's box: ours " << mine[0] << "," << mine[1] << " to " << mine[2] << ","
                                    << mine[3] << ", Blender's " << blenders[0] << "," << blenders[1] << " to "
                                    << blenders[2] << "," << blenders[3];
            }
        }
        figures += "\n";
    }
    std::printf("%s", figures.c_str());
}
