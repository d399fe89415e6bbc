// The import on hostile files: offsets that wrap, nesting and node chains as deep as the file likes,
// values of the wrong type, names that would write to the terminal. Each is refused in one line or
// read whole, never read past its buffer or off the stack.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/gltfbuild.h"
#include "tests/scratchdir.h"
#include "tools/gltf/gltfscene.h"
#include "tools/gltf/import.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The scene saved as one .glb and read back: false with the refusal.
bool readback(gltfbuild& b, gltfscene& g, std::string& why) {
    scratchdir work;
    // saveglb writes the buffers entry and the chunk lengths from bin itself, so those stay true
    // and a case falsifies only what it changed in b.j.
    b.saveglb(work.at("s.glb"));
    return loadgltf(work.at("s.glb"), g, why);
}

// Returns false with the reason from whichever step refuses first, the load or the import, so a
// case need not say which of the two catches it. The range is fixed at frames 0 to 2.
bool importback(gltfbuild& b, importresult& r, std::string& why) {
    gltfscene g;
    if (!readback(b, g, why)) return false;
    importoptions o;
    o.range = true;
    o.first = 0;
    o.last = 2;
    return importscene(g, o, r, why);
}

// True when a line holds no control byte, newline and escape included. The loop reads unsigned
// char because UTF-8 bytes from 0x80 up would be negative in a signed char and fail the test
// against 0x20.
bool clean(const std::string& line) {
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

// The expected lines rest on simplescene's layout: view 0 holds the 36 bytes of positions at
// offset 0, view 1 the 12 bytes of indices at offset 36, and the buffer is 48 bytes. Changing that
// scene changes the sums below.
TEST(GltfSafe, HostileStructuresAreRefusedInOneLine) {
    // The largest 64-bit value, so that an offset just under it wraps to a small sum. An accessor
    // offset of top - 7 plus 36 bytes comes to 28, which looks to lie inside the view; a view
    // offset of top - 15 plus 36 comes to 20.
    const uint64_t top = ~uint64_t(0);
    struct bad {
        const char* what;
        std::function<void(gltfbuild&)> change;
        std::string line;
    };
    const std::vector<bad> cases = {
        {"an accessor offset that wraps", [&](gltfbuild& b) { b.j["accessors"][0]["byteOffset"] = top - 7; },
         "accessor 0 reaches past the end of buffer view 0"},
        {"a view offset that wraps", [&](gltfbuild& b) { b.j["bufferViews"][0]["byteOffset"] = top - 15; },
         "buffer view 0 reaches past the end of buffer 0"},
        {"a view length that wraps", [&](gltfbuild& b) { b.j["bufferViews"][0]["byteLength"] = top; },
         "buffer view 0 reaches past the end of buffer 0"},
        {"a count whose stride wraps", [&](gltfbuild& b) { b.j["accessors"][0]["count"] = (top >> 3) + 2; },
         "accessor 0 reaches past the end of buffer view 0"},
        {"a count that wraps without a view",
         [&](gltfbuild& b) {
             // With no view there is no length to hold the count against. top / 3 is exact, so the
             // count times three components is top + 6, which wraps to 5: a product checked after
             // the multiplication would look tiny.
             b.j["accessors"][0].erase("bufferView");
             b.j["accessors"][0]["count"] = (top / 3) + 2;
         },
         "accessor 0 claims"},
        {"sparse values past their view",
         [&](gltfbuild& b) {
             // The one index is readable from view 1; only the values are out of reach. Their
             // offset still fits a signed 32-bit integer but lies far past the view's 12 bytes.
             b.j["accessors"][0]["sparse"] = {{"count", 1},
                                              {"indices", {{"bufferView", 1}, {"componentType", 5125}}},
                                              {"values", {{"bufferView", 1}, {"byteOffset", 2147483600}}}};
         },
         "accessor 0's sparse data reaches past the end of its buffer view"},
        {"an image in a view past its buffer",
         [&](gltfbuild& b) {
             // This becomes view 2, which no accessor uses, so only the image leads to it. Its end
             // wraps to 48, exactly the buffer's size, and would pass a plain offset + length
             // comparison.
             b.j["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", top - 15}, {"byteLength", 64}});
             b.j["images"] = {{{"bufferView", b.j["bufferViews"].size() - 1}, {"mimeType", "image/png"}}};
         },
         "buffer view 2 reaches past the end of its buffer"},
        {"a cycle of three nodes",
         [&](gltfbuild& b) {
             // The nodes become 2, 3 and 4, each the child of the one before; the next line closes
             // the ring from 4 back to 2.
             const int a = b.node({{"name", "a"}}), c = b.node({{"name", "c"}}, a), d = b.node({{"name", "d"}}, c);
             b.j["nodes"][size_t(d)]["children"] = {a};
             // Takes node a, the last root added, out of the scene again. The ring then hangs from
             // no root, so a walk from the roots alone would not meet it.
             b.j["scenes"][0]["nodes"].erase(b.j["scenes"][0]["nodes"].size() - 1);
         },
         "is its own ancestor"},
        {"extras nested 200 deep",
         [&](gltfbuild& b) {
             nlohmann::json deep = nlohmann::json::array();
             // Built from the inside out, as the library would recurse it.
             for (int i = 0; i < 200; i++) deep = nlohmann::json::array({deep});
             b.j["extras"] = deep;
         },
         "its JSON nests deeper than 128 levels"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.what);
        gltfbuild b = simplescene();
        c.change(b);
        importresult r;
        std::string why;
        EXPECT_FALSE(importback(b, r, why));
        EXPECT_TRUE(has(why, c.line)) << why;
        // The reason must stay on one line, since it is meant to be shown as a single message.
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

// The 200,000 levels of the report as text (nlohmann's own dump recurses), and a data: URI past the cap.
TEST(GltfSafe, DeepAndLargeTextIsRefusedBeforeTheLibraryParsesIt) {
    const std::string head = simplescene().j.dump();
    // Dropping the closing brace lets another member be appended as plain text, so the deep part
    // never goes through dump.
    std::string deep = head.substr(0, head.size() - 1) + ",\"extras\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    // b.j has no buffers entry until it is saved, so this key is not a duplicate. The 129 MiB of
    // base64 would decode to 96.75 MiB, so the cap has to count the text and not the decoded
    // bytes.
    std::string uri = head.substr(0, head.size() - 1) + ",\"buffers\":[{\"byteLength\":3,\"uri\":\"data:application/octet-stream;base64," +
                      std::string(size_t(129) << 20, 'A') + "\"}]}";
    for (const auto& [text, line] : {std::pair<const std::string&, std::string>{deep, "nests deeper than 128 levels"},
                                     {uri, "data: URIs hold more than 128 MiB"}}) {
        gltfscene g;
        std::string why;
        EXPECT_FALSE(readgltf(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "s.gltf", "", g, why));
        // The nesting message reads "its JSON nests", the other "its data: URIs hold", hence the
        // word put in for the first only.
        EXPECT_TRUE(has(why, "s.gltf: its " + std::string(line.substr(0, 4) == "nest" ? "JSON " : "") + line)) << why;
    }
}

// These cases go through readback alone, so the load itself must refuse them, naming the JSON path
// of the wrong value.
TEST(GltfSafe, ValuesOfTheWrongTypeAreRefused) {
    struct bad {
        const char* what;
        std::function<void(gltfbuild&)> change;
        std::string line;
    };
    const std::vector<bad> cases = {
        {"primitives as an object",
         [](gltfbuild& b) { b.j["meshes"][0]["primitives"] = b.j["meshes"][0]["primitives"][0]; },
         "meshes[0].primitives is an object where glTF has a list"},
        {"children as a number", [](gltfbuild& b) { b.j["nodes"][0]["children"] = 1; }, "nodes[0].children is an integer where glTF has a list"},
        {"a translation holding a string", [](gltfbuild& b) { b.j["nodes"][1]["translation"][1] = "5"; },
         "nodes[1].translation[1] is a string where glTF has a number"},
        {"an index as a fraction", [](gltfbuild& b) { b.j["nodes"][0]["mesh"] = 0.5; }, "nodes[0].mesh is a number where glTF has an integer"},
        {"an attribute as a string", [](gltfbuild& b) { b.j["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = "0"; },
         "meshes[0].primitives[0].attributes.POSITION is a string where glTF has an integer"},
        {"double-sidedness as a number",
         [](gltfbuild& b) {
             // The braces count: the innermost pair is a key and its value, the next an object,
             // the outer the list. With one pair fewer, materials would itself be an object and a
             // different line would come back.
             b.j["materials"] = {{{"doubleSided", 1}}};
         },
         "materials[0].doubleSided is an integer where glTF has true or false"},
        {"the nodes as an object", [](gltfbuild& b) { b.j["nodes"] = nlohmann::json::object(); }, "nodes is an object where glTF has a list"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.what);
        gltfbuild b = simplescene();
        c.change(b);
        gltfscene g;
        std::string why;
        EXPECT_FALSE(readback(b, g, why));
        EXPECT_TRUE(has(why, c.line)) << why;
    }
    // What glTF leaves open passes: extras of any shape, unknown properties, integers where numbers go.
    gltfbuild b = simplescene();
    // The keys are names glTF gives a type elsewhere, here with wrong values, so the check has to
    // go by place and not by name alone.
    b.j["nodes"][0]["extras"] = {{"primitives", 3}, {"mesh", "x"}};
    b.j["nodes"][0]["somethingnew"] = {1, 2};
    b.j["nodes"][1]["translation"] = {0, 5, 20};
    gltfscene g;
    std::string why;
    EXPECT_TRUE(readback(b, g, why)) << why;
}

// A chain as deep as a stack: walked without recursion, each node posed once; a name that would write
// terminal escapes shown escaped and cut.
TEST(GltfSafe, DeepChainsAndHostileNamesImport) {
    gltfbuild b = simplescene();
    const std::string evil = "bod\n\x1b[31mEVIL" + std::string(100000, 'E');
    int parent = -1;
    // The first node becomes a root and each later one the child of the last. The depth lies in
    // the child indices of a flat list, so the JSON stays shallow and the nesting limit does not
    // apply.
    for (int i = 0; i < 200000; i++) parent = b.node({{"name", "n"}}, parent);
    b.j["nodes"][size_t(parent)]["mesh"] = 0;
    b.j["nodes"][size_t(parent)]["name"] = evil;
    // No other node of the chain has a transform, so the object's place in the show is this
    // translation alone.
    b.j["nodes"][size_t(parent)]["translation"] = {1, 2, 3};
    importresult r;
    std::string why;
    ASSERT_TRUE(importback(b, r, why)) << why;
    ASSERT_EQ(r.mesh.objects.size(), 2u);
    ASSERT_EQ(r.anim.tracks.size(), 2u);
    const wkey& k = r.anim.tracks[1].keys.at(0);
    // glTF's (1, 2, 3) is the show's (1, -3, 2), in row 3.
    EXPECT_FLOAT_EQ(k.k[9], 1);
    EXPECT_FLOAT_EQ(k.k[10], -3);
    EXPECT_FLOAT_EQ(k.k[11], 2);
    bool named = false;
    for (const std::string& n : r.notes) {
        EXPECT_TRUE(clean(n)) << n;
        EXPECT_LT(n.size(), 400u);
        // The expected text holds a backslash and a letter, not the control bytes. The flag is
        // needed because the checks above would also pass if no note mentioned the name.
        named = named || has(n, "\"bod\\n\\x1b[31mEVIL");
    }
    EXPECT_TRUE(named);
}

// Many objects of one name: each gets the next free "~k", the names the files hold all differ.
TEST(GltfSafe, ManyObjectsOfOneNameAreNamedApart) {
    gltfbuild b = simplescene("bod");
    for (int i = 0; i < 2000; i++) b.node({{"name", "bod"}, {"mesh", 0}});
    // By the time this node is named, the fifth "bod" has already taken "bod~5", so it gets a
    // suffix of its own: "bod~5~2".
    b.node({{"name", "bod~5"}, {"mesh", 0}});
    importresult r;
    std::string why;
    ASSERT_TRUE(importback(b, r, why)) << why;
    std::set<std::string> seen;
    for (const wobject& o : r.mesh.objects) EXPECT_TRUE(seen.insert(o.name).second) << o.name;
    EXPECT_EQ(r.mesh.objects[0].name, "bod");
    EXPECT_EQ(r.mesh.objects[1].name, "bod~2");
    // Object 0 keeps the bare name and object i of the copies gets "~" and i + 1, so the last,
    // 2000, ends in 2001.
    EXPECT_EQ(r.mesh.objects[2000].name, "bod~2001");
    EXPECT_EQ(r.mesh.objects[2001].name, "bod~5~2");
}
