// The import's drawing profile: the scene's materials as one table with their colours and sides, the
// camera's lens, the first sun or point light, a camera framed where the file has none, and a skinned
// mesh carried as rigid parts by joint.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/gltfbuild.h"
#include "tests/program.h"
#include "scene/profile.h"
#include "tests/scratchdir.h"
#include "tools/gltf/gltfscene.h"
#include "tools/gltf/images.h"
#include "tools/gltf/import.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool importback(gltfbuild& b, importresult& r, std::string& why, bool profile = true) {
    scratchdir work;
    b.saveglb(work.at("s.glb"));
    gltfscene g;
    if (!loadgltf(work.at("s.glb"), g, why)) return false;
    importoptions o;
    o.range = true;
    o.first = 0;
    o.last = 16;
    o.profile = profile;
    return importscene(g, o, r, why);
}

std::string notes(const importresult& r) {
    std::string all;
    for (const std::string& n : r.notes) all += n + "\n";
    return all;
}

// A point of an object at a frame, posed by its key as the show poses it (row vectors).
vec3 posed(const importresult& r, size_t object, size_t vertex, int16_t frame) {
    const wobject& o = r.mesh.objects[object];
    const std::vector<wkey>& keys = r.anim.tracks[object].keys;
    const wkey* k = &keys[0];
    for (const wkey& c : keys)
        if (c.frame <= frame) k = &c;
    const vec3 p = o.verts[vertex];
    return vset(p.x * k->k[0] + p.y * k->k[3] + p.z * k->k[6] + k->k[9], p.x * k->k[1] + p.y * k->k[4] + p.z * k->k[7] + k->k[10],
                p.x * k->k[2] + p.y * k->k[5] + p.z * k->k[8] + k->k[11]);
}

}  // namespace

TEST(GltfProfile, TheProfileHoldsTheScenesMaterialsLensAndLight) {
    gltfbuild b = simplescene("stone");
    b.j["materials"] = {{{"pbrMetallicRoughness", {{"baseColorFactor", {0.8, 0.2, 0.1, 1.0}}}}},
                        {{"pbrMetallicRoughness", {{"baseColorFactor", {0.1, 0.3, 0.9, 0.5}}}}, {"doubleSided", true}}};
    // The object wears both: its first primitive the first material, a second one (the same triangle
    // raised) the second.
    nlohmann::json second = b.j["meshes"][0]["primitives"][0];
    b.j["meshes"][0]["primitives"][0]["material"] = 0;
    second["material"] = 1;
    b.j["meshes"][0]["primitives"].push_back(second);
    // A second object of the second material alone, and one of none.
    b.j["meshes"].push_back({{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"material", 1}}}}});
    b.node({{"name", "plate"}, {"mesh", 1}});
    b.j["meshes"].push_back({{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}});
    b.node({{"name", "bare"}, {"mesh", 2}});
    b.j["cameras"][0]["perspective"] = {{"yfov", 35 * M_PI / 180}, {"znear", 0.1}, {"zfar", 100}};
    b.j["extensionsUsed"] = {"KHR_lights_punctual"};
    b.j["extensionsRequired"] = {"KHR_lights_punctual"};
    b.j["extensions"]["KHR_lights_punctual"]["lights"] = {{{"type", "spot"}, {"name", "lamp"}, {"spot", {{"outerConeAngle", 0.5}}}},
                                                          {{"type", "directional"}, {"color", {1, 0.9, 0.8}}, {"intensity", 3 * 683}},
                                                          {{"type", "point"}, {"name", "bulb"}, {"intensity", 800}}};
    b.node({{"name", "Spot"}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}});
    // The sun points down glTF's -y: its -z turned a quarter about x.
    b.node({{"name", "Sun"}, {"rotation", {-std::sqrt(0.5), 0, 0, std::sqrt(0.5)}}, {"extensions", {{"KHR_lights_punctual", {{"light", 1}}}}}});
    b.node({{"name", "Bulb"}, {"translation", {2, 3, 4}}, {"extensions", {{"KHR_lights_punctual", {{"light", 2}}}}}});
    importresult r;
    std::string why;
    ASSERT_TRUE(importback(b, r, why)) << why;
    EXPECT_EQ(r.profile, "mirewort-profile 1\n"
                         "near 0.1\n"
                         "far 100\n"
                         "light sun 1 0.9 0.8 3 0 0 -1\n"
                         "material 0 color 1 1 1 1\n"
                         "material 1 color 0.8 0.2 0.1 1\n"
                         "material 2 color 0.1 0.3 0.9 0.5\n"
                         "material 2 doublesided\n"
                         "material 3 color 1 1 1 1\n"
                         "material 3.0 color 0.8 0.2 0.1 1\n"
                         "material 3.1 color 0.1 0.3 0.9 0.5\n"
                         "material 3.1 doublesided\n");
    // The profile's own loader takes it whole, the sub-materials by their places.
    loadctx quiet;
    quiet.report = nullptr;
    profile p;
    ASSERT_EQ(readprofile(quiet, p, r.profile, "data/profile.txt", int32_t(r.mesh.materials.size())), 0);
    EXPECT_TRUE(profileof(p, "3.1").doublesided);
    EXPECT_FLOAT_EQ(profileof(p, "3.1").color[3], 0.5f);
    EXPECT_EQ(p.light.kind, light_sun);
    EXPECT_FLOAT_EQ(p.nearplane, 0.1f);
    // The table: the default, the two glTF materials, then the record of the two.
    ASSERT_EQ(r.mesh.materials.size(), 4u);
    EXPECT_EQ(r.mesh.materials[1].red, 204);
    EXPECT_EQ(r.mesh.materials[3].subs.size(), 2u);
    ASSERT_EQ(r.mesh.objects.size(), 3u);
    EXPECT_EQ(r.mesh.objects[0].material, 3);
    ASSERT_EQ(r.mesh.objects[0].faces.size(), 2u);
    EXPECT_EQ(r.mesh.objects[0].faces[0].sub, 0);
    EXPECT_EQ(r.mesh.objects[0].faces[1].sub, 1);
    EXPECT_EQ(r.mesh.objects[1].material, 2);
    EXPECT_EQ(r.mesh.objects[2].material, 0);
    // The lens: the field of view in the animation.
    ASSERT_EQ(r.anim.cams.at(0).fov.size(), 1u);
    EXPECT_NEAR(r.anim.cams[0].fov[0], 35 * M_PI / 180, 1e-6);
    EXPECT_TRUE(has(notes(r), "light 'lamp' is a spot light, left out")) << notes(r);
    EXPECT_TRUE(has(notes(r), "light 'bulb' is left out: the profile draws the scene's first sun or point light only")) << notes(r);

    // Without the profile: no profile, a record per object, as before.
    importresult plain;
    ASSERT_TRUE(importback(b, plain, why, false)) << why;
    EXPECT_EQ(plain.profile, "");
    EXPECT_EQ(plain.mesh.materials.size(), 4u);
    EXPECT_EQ(plain.mesh.objects[1].material, 2);
    EXPECT_EQ(plain.mesh.objects[2].material, 3);
    EXPECT_TRUE(has(notes(plain), "the scene's lights are left out")) << notes(plain);
}

TEST(GltfProfile, AFileWithoutACameraIsFramedFromTheFront) {
    gltfbuild b = simplescene();
    b.j["nodes"][1].erase("camera");
    // The triangle spans -5..5 in x and y (the show's), at z 0: its bounds' half diagonal is sqrt(50).
    importresult r;
    std::string why;
    ASSERT_TRUE(importback(b, r, why)) << why;
    const wcam& c = r.anim.cams.at(0);
    ASSERT_EQ(c.pos.size(), 1u);
    const double radius = std::sqrt(50.0);
    EXPECT_NEAR(c.pos[0].point.x, 0, 1e-5);
    EXPECT_NEAR(c.pos[0].point.y, -2 * radius, 1e-4);
    EXPECT_NEAR(c.pos[0].point.z, 0, 1e-5);
    EXPECT_NEAR(c.target[0].point.y - c.pos[0].point.y, 100, 1e-3);
    EXPECT_NEAR(c.fov.at(0), M_PI / 3, 1e-6);
    EXPECT_TRUE(has(notes(r), "no camera in the scene: one is made as Blender's View All would")) << notes(r);
    EXPECT_TRUE(has(r.profile, "\nnear ")) << r.profile;
}

// Two joints up a column: the lower vertices with the root, the upper with the second joint, which
// turns a quarter about the show's x. The node's own transform is ignored, as glTF says.
TEST(GltfProfile, ASkinnedMeshIsCarriedAsRigidPartsByJoint) {
    gltfbuild b;
    // Four vertices at glTF heights 0, 0, 2, 2 (two triangles of a strip up the column), at x 0 and 1.
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 2, 0};
    nlohmann::json prim;
    prim["attributes"]["POSITION"] = b.floats(pos, "VEC3", 3);
    const std::vector<uint8_t> joints = {0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const int jv = b.view(joints.data(), joints.size());
    b.j["accessors"].push_back({{"bufferView", jv}, {"componentType", 5121}, {"count", 4}, {"type", "VEC4"}});
    prim["attributes"]["JOINTS_0"] = b.j["accessors"].size() - 1;
    prim["attributes"]["WEIGHTS_0"] = b.floats({0.9f, 0.1f, 0, 0, 0.8f, 0.2f, 0, 0, 0.7f, 0.3f, 0, 0, 0.6f, 0.4f, 0, 0}, "VEC4", 4);
    prim["indices"] = b.indices({0, 1, 2, 1, 3, 2});
    b.j["meshes"].push_back({{"primitives", {prim}}});
    // The rig stands 3 units along x; the second joint 1 up from the root.
    const int root = b.node({{"name", "Root"}, {"translation", {3, 0, 0}}});
    const int top = b.node({{"name", "Top"}, {"translation", {0, 1, 0}}}, root);
    // Inverse bind matrices: the joints' world matrices at rest, inverted (column-major).
    const std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, -1, 0, 1};
    const int iv = b.view(ibm.data(), ibm.size() * 4);
    b.j["accessors"].push_back({{"bufferView", iv}, {"componentType", 5126}, {"count", 2}, {"type", "MAT4"}});
    b.j["skins"] = {{{"joints", {root, top}}, {"inverseBindMatrices", b.j["accessors"].size() - 1}}};
    // Far off, as an exporter may leave it: ignored.
    b.node({{"name", "column"}, {"mesh", 0}, {"skin", 0}, {"translation", {50, 50, 50}}});
    b.node({{"name", "Camera"}, {"camera", b.camera()}, {"translation", {0, 5, 20}}});
    // A quarter turn about x by frame 15 (1 s).
    b.animate(top, "rotation", {0, 1}, {0, 0, 0, 1, float(std::sqrt(0.5)), 0, 0, float(std::sqrt(0.5))});
    importresult r;
    std::string why;
    ASSERT_TRUE(importback(b, r, why)) << why;
    ASSERT_EQ(r.mesh.objects.size(), 2u);
    EXPECT_EQ(r.mesh.objects[0].name, "Root");
    EXPECT_EQ(r.mesh.objects[1].name, "Top");
    EXPECT_TRUE(has(notes(r), "object 'column' is skinned: it stands at its bind pose")) << notes(r);
    // At rest every vertex where the mesh holds it, in glTF (x, y, z) -> the show's (x, -z, y), the rig's place and no node's.
    for (size_t o = 0; o < 2; o++)
        for (size_t v = 0; v < r.mesh.objects[o].verts.size(); v++) {
            const vec3 p = posed(r, o, v, 0);
            EXPECT_TRUE(std::fabs(p.z - 0) < 1e-5 || std::fabs(p.z - 2) < 1e-5) << p.z;
            EXPECT_NEAR(p.y, 0, 1e-5);
            EXPECT_TRUE(p.x > -1e-5 && p.x < 1 + 1e-5) << p.x;
        }
    // Turned: the upper vertices (with Top) swing about the joint at height 1 to stand at glTF z 1,
    // the show's y -1; the lower ones stay.
    const wobject& upper = r.mesh.objects[1];
    ASSERT_EQ(upper.verts.size(), 3u);
    for (size_t v = 0; v < upper.verts.size(); v++) {
        const vec3 rest = posed(r, 1, v, 0), moved = posed(r, 1, v, 15);
        EXPECT_NEAR(moved.x, rest.x, 1e-5);
        EXPECT_NEAR(moved.z, 1, 1e-5);
        EXPECT_NEAR(moved.y, -(rest.z - 1), 1e-5);
    }
}

// A profile production exported: each material its own image, colour and sides, the camera its lens,
// the light its own; the image upright (its marked top row first, as the scene had it).
TEST(GltfProfile, AnExportOfAProfileProductionCarriesWhatTheShowDraws) {
    scratchdir work;
    gltfbuild b = simplescene("stone");
    picture marked;
    marked.width = marked.height = 4;
    marked.rgba.assign(64, 255);
    for (int x = 0; x < 4; x++) marked.rgba[size_t(4 * x + 1)] = marked.rgba[size_t(4 * x + 2)] = 0;  // the top row red
    const std::vector<uint8_t> png = picturepng(marked);
    b.j["images"] = {{{"bufferView", b.view(png.data(), png.size())}, {"mimeType", "image/png"}, {"name", "mark"}}};
    b.j["textures"] = {{{"source", 0}}};
    b.j["materials"] = {{{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 1.0}}, {"baseColorTexture", {{"index", 0}}}}},
                         {"doubleSided", true}}};
    b.j["meshes"][0]["primitives"][0]["material"] = 0;
    b.j["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = b.floats({0, 0, 1, 0, 0.5f, 1}, "VEC2", 2);
    b.j["cameras"][0]["perspective"] = {{"yfov", 0.6}, {"znear", 0.25}, {"zfar", 80}};
    b.j["extensions"]["KHR_lights_punctual"]["lights"] = {{{"type", "point"}, {"intensity", 500}, {"color", {1, 0.5, 0.25}}}};
    b.node({{"name", "Bulb"}, {"translation", {1, 2, 3}}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}});
    b.saveglb(work.at("s.glb"));
    runopts in;
    in.dir = work.path;
    ran i = run({bin("mirewort-gltf"), "import", "s.glb", "out", "--range", "0:2"}, in);
    ASSERT_EQ(i.status, 0) << i.err;
    ran e = run({bin("mirewort-gltf"), "export", "out", "back.glb"}, in);
    ASSERT_EQ(e.status, 0) << e.err;
    gltfscene g;
    std::string why;
    ASSERT_TRUE(loadgltf(work.at("back.glb"), g, why)) << why;
    const tinygltf::Model& m = g.model;
    const tinygltf::Material* worn = nullptr;
    for (const tinygltf::Mesh& mesh : m.meshes)
        if (mesh.name == "stone") worn = &m.materials.at(size_t(mesh.primitives.at(0).material));
    ASSERT_NE(worn, nullptr);
    EXPECT_TRUE(worn->doubleSided);
    EXPECT_NEAR(worn->pbrMetallicRoughness.baseColorFactor[0], 0.5, 1e-6);
    const int t = worn->pbrMetallicRoughness.baseColorTexture.index;
    ASSERT_GE(t, 0);
    const tinygltf::Image& im = m.images.at(size_t(m.textures.at(size_t(t)).source));
    ASSERT_EQ(im.width, 4);
    EXPECT_EQ(std::vector<uint8_t>(im.image.begin(), im.image.begin() + 4), std::vector<uint8_t>({255, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(im.image.end() - 4, im.image.end()), std::vector<uint8_t>({255, 255, 255, 255}));
    ASSERT_EQ(m.cameras.size(), 1u);
    EXPECT_NEAR(m.cameras[0].perspective.yfov, 0.6, 1e-6);
    EXPECT_NEAR(m.cameras[0].perspective.znear, 0.25, 1e-6);
    EXPECT_NEAR(m.cameras[0].perspective.zfar, 80, 1e-4);
    ASSERT_EQ(m.lights.size(), 1u);
    EXPECT_EQ(m.lights[0].type, "point");
    EXPECT_NEAR(m.lights[0].intensity, 500, 1e-3);
    bool placed = false;
    for (const tinygltf::Node& n : m.nodes)
        if (n.extensions.count("KHR_lights_punctual") && n.translation.size() == 3)
            placed = std::fabs(n.translation[0] - 1) < 1e-5 && std::fabs(n.translation[1] - 2) < 1e-5 && std::fabs(n.translation[2] - 3) < 1e-5;
    EXPECT_TRUE(placed);
}
