// mirewort-gltf end to end: scenes written in code imported, productions exported and imported back,
// and the inputs it must refuse.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "render/render.h"
#include "tests/gltfbuild.h"
#include "tools/gltf/images.h"
#include "tests/gltffixture.h"
#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/showcompare.h"
#include "tools/writer/mp3.h"
#include "tools/writer/writer.h"

namespace fs = std::filesystem;

namespace {

// A PNG of w x h grey pixels, through libpng.
std::vector<uint8_t> pngbytes(int w, int h) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands over the encoded file in pieces; the callback appends each to out, which it
    // gets back through the io pointer. A vector needs no flushing, hence the null flush function.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One row of w pixels at 3 bytes each serves for all h rows. It matches the 8-bit RGB format
    // set above and has no padding.
    std::vector<uint8_t> row(size_t(w) * 3, 128);
    for (int y = 0; y < h; y++) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// mirewort-gltf run in a folder (empty: the test's own).
ran gltf(std::vector<std::string> args, const std::string& dir = "") {
    // The program's path becomes the first argument, so callers list only what follows it.
    args.insert(args.begin(), bin("mirewort-gltf"));
    runopts o;
    o.dir = dir;
    return run(args, o);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// export, then import with the production's own soundtrack.
void roundtrip(const std::string& show, const std::string& work) {
    // The way out and the way back both stay inside work, so the show that is compared against is
    // never written to.
    const std::string glb = work + "/show.glb", back = work + "/back";
    ran e = gltf({"export", show, glb});
    // A fatal assertion in a helper leaves only the helper: after a failed export the calling test
    // still runs its own checks on files that are not there, and reports those too.
    ASSERT_EQ(e.status, 0) << e.err;
    ran i = gltf({"import", glb, back, "--track", show + "/data/track.mp3"});
    ASSERT_EQ(i.status, 0) << i.err;
    // Both productions are loaded before they are compared, so the test judges what a show holds
    // after loading and not the bytes of its mesh and animation files.
    loadedshow a(show), b(back);
    expectsameshow(a, b);
}

}  // namespace

// The round trip compares the loaded shows; the two images are then compared as whole files, since
// a TGA that comes back must match to the byte.
TEST(Gltf, TheFixtureComesBackTheSame) {
    showdir show(fixtureshow());
    scratchdir work;
    roundtrip(show.path, work.path);
    // The fixed images come back from the embedded PNGs, pixel for pixel.
    EXPECT_EQ(slurpbytes(work.path + "/back/gfx/skin.tga"), slurpbytes(show.path + "/gfx/skin.tga"));
    EXPECT_EQ(slurpbytes(work.path + "/back/gfx/eyes.tga"), slurpbytes(show.path + "/gfx/eyes.tga"));
}

TEST(Gltf, TheSampleComesBackTheSame) {
    scratchdir work;
    roundtrip(bin("show"), work.path);
    // Equality with the sample is not enough: the production that comes back must also pass the
    // checker on its own.
    ran c = run({bin("mirewort-info"), "--check", work.path + "/back"});
    EXPECT_EQ(c.status, 0) << c.err;
}

TEST(Gltf, ImportWritesAProductionThatPasses) {
    scratchdir work;
    gltfbuild b = simplescene("floor");
    // Two keys on node 0, at 0 and 79 seconds, lift it from y 0 to y 1. The long run also takes
    // the show past the time at which a card is reported below.
    b.animate(0, "translation", {0, 79}, {0, 0, 0, 0, 1, 0});
    b.saveglb(work.path + "/s.glb");
    ran r = gltf({"import", "s.glb", "out"}, work.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // What the author needs to know: textures by name, and when the cards come.
    EXPECT_TRUE(has(r.out, "object 'floor': gfx/floor.tga")) << r.out;
    EXPECT_TRUE(has(r.out, "gfx/n.tga comes at 0:57.")) << r.out;
    ran c = run({bin("mirewort-info"), "--check", work.at("out")});
    EXPECT_EQ(c.status, 0) << c.err;
    loadedshow s(work.at("out"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.s.firstframe, 0);
    // At 15 frames a second, 79 s falls on frame 79 * 15 = 1185; the last frame is one past it,
    // 1186.
    EXPECT_EQ(s.s.lastframe, 79 * 15 + 1);
    // glTF's y up is the show's z: the node moving up by 1 in glTF rises by 1 in the show.
    EXPECT_FLOAT_EQ(posed(s.s.geomobjlist[0], 79 * 15).m[14], 1.0f);
    // The triangle facing glTF's +y faces the show's +z, and is drawn from above: its file order is
    // glTF's, counter-clockwise seen from the front.
    const face& f = s.s.geomobjlist[0].facelist[0];
    EXPECT_NEAR(f.normal.z, 1.0f, 1e-6);
    EXPECT_EQ(f.vertidx[0], 2);
}

// Scenes whose parts the formats cannot hold as glTF has them: each imports, changed as said.
TEST(Gltf, WhatTheFormatsCannotHoldIsChangedAndSaid) {
    struct change {
        const char* what;
        std::function<void(gltfbuild&)> make;
        std::vector<std::string> args;
        std::string said;
        std::function<void(loadedshow&)> check;
    };
    const std::vector<change> cases = {
        {"an object over 32767 vertices is split, the parts after the first right behind it",
         [](gltfbuild& b) {
             std::vector<float> pos;
             std::vector<uint32_t> idx;
             const uint32_t n = 200;
             for (uint32_t z = 0; z < n; z++)
                 for (uint32_t x = 0; x < n; x++) pos.insert(pos.end(), {float(x), 0, -float(z)});
             for (uint32_t z = 0; z + 1 < n; z++)
                 for (uint32_t x = 0; x + 1 < n; x++) {
                     const uint32_t a = z * n + x;
                     idx.insert(idx.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
                 }
             b.j["nodes"][0]["mesh"] = b.mesh(pos, idx);
         },
         {}, "split into 3 objects, 'floor', 'floor~2', 'floor~3'",
         [](loadedshow& s) {
             ASSERT_EQ(s.s.geomobjcount, 3);
             EXPECT_STREQ(s.s.geomobjlist[1].name, "floor~2");
             int32_t faces = 0;
             for (int32_t i = 0; i < 3; i++) {
                 EXPECT_LE(s.s.geomobjlist[i].vertcount, 32767);
                 EXPECT_LE(s.s.geomobjlist[i].edgecount, 32767);
                 EXPECT_GT(s.s.geomobjlist[i].keycount, 0);
                 faces += s.s.geomobjlist[i].facecount;
             }
             EXPECT_EQ(faces, 199 * 199 * 2);
         }},
        {"names past 11 characters are cut, and a name is never given twice",
         [](gltfbuild& b) {
             b.j["nodes"][0]["name"] = "averyverylongname";
             b.node({{"name", "averyverylongname"}, {"mesh", 0}});
         },
         {}, "is named 'averyvery~2'",
         [](loadedshow& s) {
             ASSERT_EQ(s.s.geomobjcount, 2);
             EXPECT_STREQ(s.s.geomobjlist[0].name, "averyverylo");
             EXPECT_STREQ(s.s.geomobjlist[1].name, "averyvery~2");
         }},
        {"strips and fans become triangles, wound as glTF winds them",
         [](gltfbuild& b) {
             b.j["nodes"][0]["mesh"] = b.mesh({0, 0, 0, 1, 0, 0, 0, 0, -1, 1, 0, -1}, {0, 1, 2, 3}, {}, {}, 5);
             b.node({{"name", "plantstem"}, {"mesh", b.mesh({0, 0, 0, 1, 0, 0, 1, 0, -1, 0, 0, -1}, {}, {}, {}, 6)}});
         },
         {}, "",
         [](loadedshow& s) {
             for (int32_t i = 0; i < 2; i++) {
                 ASSERT_EQ(s.s.geomobjlist[i].facecount, 2);
                 for (int32_t k = 0; k < 2; k++) {
                     EXPECT_NEAR(s.s.geomobjlist[i].facelist[k].normal.z, 1.0f, 1e-6) << i << " " << k;
                     // No normals in the file: made from the faces, so they point the same way.
                     EXPECT_NEAR(s.s.geomobjlist[i].facelist[k].verts[0]->normal.z, 1.0f, 1e-6);
                 }
             }
         }},
        {"points and lines are left out with a line",
         [](gltfbuild& b) {
             b.node({{"name", "plantstem"}, {"mesh", b.mesh({0, 0, 0, 1, 0, 0}, {}, {}, {}, 1)}});
         },
         {}, "draws lines, which the show cannot draw: left out",
         [](loadedshow& s) {
             ASSERT_EQ(s.s.geomobjcount, 2);
             EXPECT_EQ(s.s.geomobjlist[1].facecount, 0);
         }},
        {"texture coordinates outside 0 to 1 are said to be clamped",
         [](gltfbuild& b) { b.j["nodes"][0]["mesh"] = b.mesh(uptriangle(), {0, 1, 2}, {}, {0, 0, 2, 0, 0, 1}); },
         {}, "object 'floor': texture coordinates outside 0 to 1 are clamped", nullptr},
        {"a camera that rolls is drawn level, with a warning",
         [](gltfbuild& b) { b.j["nodes"][1]["rotation"] = {0, 0, std::sin(0.1), std::cos(0.1)}; },
         {}, "the camera rolls by up to 11.5 degrees", nullptr},
        {"--camera picks the camera, --range the frames",
         [](gltfbuild& b) {
             b.node({{"name", "Other"}, {"camera", 0}, {"translation", {3, 4, 5}}});
         },
         {"--camera", "Other", "--range", "5:20"}, "",
         [](loadedshow& s) {
             EXPECT_EQ(s.s.firstframe, 5);
             EXPECT_EQ(s.s.lastframe, 20);
             ASSERT_GT(s.s.camlist[0].poscount, 0);
             EXPECT_FLOAT_EQ(s.s.camlist[0].poslist[0].point.x, 3);
             EXPECT_FLOAT_EQ(s.s.camlist[0].poslist[0].point.y, -5);
             EXPECT_FLOAT_EQ(s.s.camlist[0].poslist[0].point.z, 4);
             EXPECT_EQ(s.s.camlist[0].poslist[0].frame, 5);
         }},
    };
    const std::vector<uint8_t> music = tone(2);
    for (const change& c : cases) {
        SCOPED_TRACE(c.what);
        scratchdir work;
        gltfbuild b = simplescene();
        c.make(b);
        b.savegltf(work.path, "s");
        ASSERT_TRUE(writefile(work.at("t.mp3"), music));
        std::vector<std::string> args = {"import", "s.gltf", "out", "--track", "t.mp3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ran r = gltf(args, work.path);
        ASSERT_EQ(r.status, 0) << r.err;
        if (!c.said.empty()) {
            EXPECT_TRUE(has(r.out, c.said)) << r.out;
        }
        loadedshow s(work.at("out"));
        ASSERT_TRUE(s.ok);
        if (c.check) c.check(s);
    }
}

// Every refusal: one line on standard error naming the file and what is wrong, exit 1, nothing written.
TEST(Gltf, BadInputsAreRefusedWithOneLine) {
    struct bad {
        const char* what;
        std::function<void(const std::string& dir)> make;  // writes dir/s.gltf (and what it needs)
        std::vector<std::string> extra;
        std::string line;  // a part of the one line
    };
    auto scene = [](std::function<void(gltfbuild&)> change, bool binary = false) {
        return [change, binary](const std::string& dir) {
            gltfbuild b = simplescene();
            if (change) change(b);
            if (binary) {
                b.saveglb(dir + "/s.gltf");
            } else {
                b.savegltf(dir, "s");
            }
        };
    };
    auto text = [](const std::string& content) {
        return [content](const std::string& dir) { std::ofstream(dir + "/s.gltf") << content; };
    };
    const std::vector<bad> cases = {
        {"not glTF", text("PK\3\4 this is a zip"), {}, "s.gltf: not a glTF file"},
        {"broken JSON", text("{\"asset\": {\"version\": \"2.0\"}, \"nodes\": [}"), {}, "s.gltf: broken JSON: parse error at line 1"},
        {"a cut binary glTF", [](const std::string& dir) { std::ofstream(dir + "/s.gltf") << "glTF\2\0\0\0\100\0\0\0"; }, {}, "s.gltf: Too short data size for glTF Binary"},
        {"an accessor past its view", scene([](gltfbuild& b) { b.j["accessors"][0]["count"] = 1000; }), {},
         "s.gltf: accessor 0 reaches past the end of buffer view 0"},
        {"a view past its buffer", scene([](gltfbuild& b) { b.j["bufferViews"][1]["byteLength"] = 4000; }), {},
         "s.gltf: buffer view 1 reaches past the end of buffer 0 (48 bytes)"},
        {"an index past the vertices", scene([](gltfbuild& b) { b.bin[36 + 4] = 9; }, true), {}, "s.gltf: mesh 0 primitive 0: accessor 1 holds vertex index 9, past the 3 vertices"},
        {"a missing external file",
         [](const std::string& dir) {
             simplescene().savegltf(dir, "s");
             fs::remove(dir + "/s.bin");
         },
         {}, "s.gltf: 's.bin' is not there"},
        {"a URI that leaves the scene's folder",
         [](const std::string& dir) {
             gltfbuild b = simplescene();
             b.savegltf(dir, "s");
             fs::create_directory(dir + "/sub");
             fs::rename(dir + "/s.gltf", dir + "/sub/s.gltf");
             std::ifstream in(dir + "/sub/s.gltf");
             std::string t((std::istreambuf_iterator<char>(in)), {});
             t.replace(t.find("\"s.bin\""), 7, "\"../s.bin\"");
             std::ofstream(dir + "/s.gltf") << t;
         },
         {}, "s.gltf: '../s.bin' leaves the scene's folder"},
        {"a missing image",
         scene([](gltfbuild& b) {
             b.j["images"] = {{{"uri", "gone.png"}}};
             b.j["textures"] = {{{"source", 0}}};
             b.j["materials"] = {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}};
         }),
         {}, "s.gltf: image 0 ('gone.png') could not be read: 'gone.png' is not there"},
        {"Draco required",
         scene([](gltfbuild& b) {
             b.j["extensionsUsed"] = {"KHR_draco_mesh_compression"};
             b.j["extensionsRequired"] = {"KHR_draco_mesh_compression"};
             // As a compressed file has it: the accessor's data is in the extension, no buffer view.
             b.j["accessors"][0].erase("bufferView");
             b.j["accessors"][0]["count"] = 100000000;
         }),
         {}, "s.gltf: it requires the extension KHR_draco_mesh_compression, which mirewort-gltf does not read"},
        {"meshopt required",
         scene([](gltfbuild& b) {
             b.j["extensionsUsed"] = {"EXT_meshopt_compression"};
             b.j["extensionsRequired"] = {"EXT_meshopt_compression"};
         }),
         {}, "s.gltf: it requires the extension EXT_meshopt_compression"},
        {"a node that is its own ancestor", scene([](gltfbuild& b) { b.j["nodes"][0]["children"] = {0}; }), {},
         "s.gltf: node 0 has more than one parent"},
        {"primitives given as an object",
         scene([](gltfbuild& b) { b.j["meshes"][0]["primitives"] = b.j["meshes"][0]["primitives"][0]; }), {},
         "s.gltf: meshes[0].primitives is an object where glTF has a list"},
        {"a camera named that is not there", scene(nullptr), {"--camera", "Nope"}, "s.gltf: no node named 'Nope' in the scene"},
        {"an animation too long to count",
         scene([](gltfbuild& b) { b.animate(0, "translation", {0, 3000}, {0, 0, 0, 1, 1, 1}); }), {},
         "s.gltf: the animations run to 3000.0 s, past the 32767 frames"},
        {"times not ascending",
         scene([](gltfbuild& b) { b.animate(0, "translation", {2, 1}, {0, 0, 0, 1, 1, 1}); }), {},
         "s.gltf: animation 0 channel 0's times are not ascending at key 1"},
        {"a track that is not MP3", scene(nullptr), {"--track", "s.bin"}, "s.bin: Unknown file format"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.what);
        scratchdir work;
        c.make(work.path);
        std::vector<std::string> args = {"import", "s.gltf", "out"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ran r = gltf(args, work.path);
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> l = lines(r.err);
        ASSERT_EQ(l.size(), 1u) << r.err;
        EXPECT_TRUE(has(l[0], "mirewort-gltf: " + c.line)) << l[0];
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(work.at("out")));
    }
}

TEST(Gltf, BadArgumentsExit64) {
    for (const std::vector<std::string>& a : std::vector<std::vector<std::string>>{
             {}, {"import", "s.glb"}, {"import", "s.glb", "out", "--range", "20:5"}, {"import", "s.glb", "out", "--range", "0:40000"},
             {"import", "s.glb", "out", "--track"}, {"export"},
             {"export", "a", "b", "c"}, {"frobnicate"}, {"import", "s.glb", "out", "--bogus"}}) {
        ran r = gltf(a);
        EXPECT_EQ(r.status, 64) << (a.empty() ? "" : a[0]);
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(has(r.err, "; see mirewort-gltf --help\n")) << r.err;
    }
    ran v = gltf({"import", "s.glb", "out", "--track", "--cards", "c"});
    EXPECT_EQ(v.status, 64);
    EXPECT_EQ(v.err, "mirewort-gltf: --track: the file name '--cards' looks like an option; give the file name after --track; "
                     "see mirewort-gltf --help\n");
    ran h = gltf({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(has(h.out, "mirewort-gltf export [--overwrite] [DIR] OUT.glb"));
}

// --watch: a scene saved again (written, or renamed into place as Blender and most tools save) is
// imported again; a signal ends it with nothing left half written.
TEST(Gltf, WatchImportsAgainWhenTheSceneIsSaved) {
    scratchdir work;
    gltfbuild b = simplescene();
    b.saveglb(work.at("s.glb"));
    ASSERT_TRUE(writefile(work.at("t.mp3"), tone(2)));
    std::vector<std::string> args = {bin("mirewort-gltf"), "import", "--watch", work.at("s.glb"), work.at("out"), "--track",
                                     work.at("t.mp3")};
    // The pointers lead into the strings of args, which must therefore stay unchanged until the
    // child is started. The list ends with a null, as posix_spawn expects.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Stopped and reaped whatever the test's outcome.
    struct child {
        // Only a pid above 0 is signalled: kill with 0 would reach the test's whole process group.
        pid_t pid = 0;
        ~child() {
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
    } watcher;
    ASSERT_EQ(posix_spawn(&watcher.pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    const pid_t pid = watcher.pid;
    // The animation file holds the camera's keys, so moving the camera is enough to change its
    // bytes.
    const std::string anim = work.at("out/data/1a.plm");
    // Looks every 50 ms, up to 400 times, so it waits about 20 s at most. The last call decides,
    // which lets a change during the final sleep still count.
    auto until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    };
    EXPECT_TRUE(until([&] { return fs::exists(anim); }));
    // Kept to tell the next import from this one; the wait below also refuses an empty read, which
    // would differ from it without being a new import.
    const std::vector<uint8_t> before = slurpbytes(anim);
    // The camera moved, saved under another name and renamed over the scene.
    b.j["nodes"][1]["translation"] = {3, 5, 20};
    b.saveglb(work.at("s.tmp"));
    fs::rename(work.at("s.tmp"), work.at("s.glb"));
    EXPECT_TRUE(until([&] { return slurpbytes(anim) != before && !slurpbytes(anim).empty(); }));
    {
        loadedshow s(work.at("out"));
        ASSERT_TRUE(s.ok);
        // Different bytes might be any change, so the loaded camera is checked too; glTF's x is
        // the show's x.
        EXPECT_FLOAT_EQ(s.s.camlist[0].poslist[0].point.x, 3);
    }
    // Written in place this time.
    const std::vector<uint8_t> second = slurpbytes(anim);
    // A position not used before: with 3 again the file could come out the same and the wait would
    // never see an import.
    b.j["nodes"][1]["translation"] = {4, 5, 20};
    b.saveglb(work.at("s.glb"));
    EXPECT_TRUE(until([&] { return slurpbytes(anim) != second && !slurpbytes(anim).empty(); }));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child is reaped, so its pid may be given to another process; 0 keeps the destructor from
    // killing that one.
    watcher.pid = 0;
    // The program must catch the signal and exit by itself with 128 + 15 = 143. Death by the
    // signal would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    for (const auto& e : fs::recursive_directory_iterator(work.at("out")))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A watch whose folder goes away ends, saying so, instead of waiting for ever.
TEST(Gltf, WatchEndsWhenItsFolderGoes) {
    scratchdir work;
    // The scene has a folder of its own inside work, so it can be removed while the track and the
    // output stay.
    fs::create_directory(work.at("scene"));
    simplescene().saveglb(work.at("scene/s.glb"));
    ASSERT_TRUE(writefile(work.at("t.mp3"), tone(2)));
    runopts o;
    o.guard = 60;
    // The folder goes only after the program says that it watches; earlier, the first import could
    // fail on a missing scene instead. The callback may find the same text again, and the exists
    // test then leaves it nothing to do.
    o.watch = [&](pid_t, const std::string& err) {
        // Once it watches, the folder goes.
        if (err.find("watching") != std::string::npos && fs::exists(work.at("scene"))) fs::remove_all(work.at("scene"));
    };
    ran r = run({bin("mirewort-gltf"), "import", "--watch", work.at("scene/s.glb"), work.at("out"), "--track", work.at("t.mp3")}, o);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "is gone; no longer watching")) << r.err;
}

// --cards: a card the show loads is taken as it stands, a PNG is made into one with power-of-two sides,
// a missing one is the sample's; a card the show could not load is refused before anything is written.
TEST(Gltf, CardsComeFromTheFolderGiven) {
    scratchdir work;
    simplescene().saveglb(work.at("s.glb"));
    ASSERT_TRUE(writefile(work.at("t.mp3"), tone(2)));
    const std::vector<uint8_t> title = writetga(4, 4, 24, std::vector<uint8_t>(48, 99));
    ASSERT_TRUE(writefile(work.at("cards/plova.tga"), title));
    // A 3 x 5 PNG, which becomes 4 x 4.
    ASSERT_TRUE(writefile(work.at("cards/n.png"), pngbytes(3, 5)));
    ran r = gltf({"import", "s.glb", "out", "--track", "t.mp3", "--cards", "cards"}, work.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurpbytes(work.at("out/gfx/plova.tga")), title);
    const std::vector<uint8_t> n = slurpbytes(work.at("out/gfx/n.tga"));
    ASSERT_GE(n.size(), 18u);
    EXPECT_EQ(n[12] | n[13] << 8, 4);
    EXPECT_EQ(n[14] | n[15] << 8, 4);
    EXPECT_TRUE(has(r.out, "cards/n.png is resized from 3 x 5 to 4 x 4")) << r.out;
    EXPECT_TRUE(has(r.out, "no c.tga in cards: the sample's is used")) << r.out;
    EXPECT_TRUE(fs::exists(work.at("out/gfx/c.tga")));
    // A PNG card upright as a Targa one: its top row (red) is the last row the Targa holds.
    picture marked;
    marked.width = marked.height = 4;
    marked.rgba.assign(64, 255);
    for (size_t i = 16; i < 64; i++)
        if (i % 4 != 3) marked.rgba[i] = 40;
    marked.rgba[1] = marked.rgba[2] = marked.rgba[5] = marked.rgba[6] = marked.rgba[9] = marked.rgba[10] = marked.rgba[13] = marked.rgba[14] = 0;
    ASSERT_TRUE(writefile(work.at("marked/f.png"), picturepng(marked)));
    ran up = gltf({"import", "s.glb", "out3", "--track", "t.mp3", "--cards", "marked"}, work.path);
    ASSERT_EQ(up.status, 0) << up.err;
    const std::vector<uint8_t> f = slurpbytes(work.at("out3/gfx/f.tga"));
    ASSERT_EQ(f.size(), 18u + 48u);
    EXPECT_EQ(std::vector<uint8_t>(f.end() - 12, f.end()), std::vector<uint8_t>({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 18, f.begin() + 21), std::vector<uint8_t>({40, 40, 40}));

    ASSERT_TRUE(writefile(work.at("bad/w.tga"), writetga(640, 480, 24, std::vector<uint8_t>(640 * 480 * 3, 1))));
    ran bad = gltf({"import", "s.glb", "out2", "--track", "t.mp3", "--cards", "bad"}, work.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has(bad.err, "bad/w.tga: not an image the show loads")) << bad.err;
    EXPECT_FALSE(fs::exists(work.at("out2")));
    // A PNG claiming 20000 x 20000 in its header: refused for its size, which the decoder would not say.
    std::vector<uint8_t> huge = pngbytes(3, 5);
    for (size_t at : {16u, 20u}) huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 20000 >> 8, huge[at + 3] = 20000 & 255;
    ASSERT_TRUE(writefile(work.at("huge/c.png"), huge));
    ran big = gltf({"import", "s.glb", "out4", "--track", "t.mp3", "--cards", "huge"}, work.path);
    EXPECT_EQ(big.status, 1);
    EXPECT_TRUE(has(big.err, "huge/c.png: 20000 x 20000 pixels, more than the 67108864 it decodes")) << big.err;
    EXPECT_FALSE(fs::exists(work.at("out4")));
}
