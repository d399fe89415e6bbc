#pragma once
// Small glTF files written in code for the tests: a JSON document and its buffer, saved as a .gltf with
// the buffer beside it, or as one .glb.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct gltfbuild {
    nlohmann::json j;
    std::vector<uint8_t> bin;

    gltfbuild() {
        j["asset"] = {{"version", "2.0"}};
        j["scene"] = 0;
        j["scenes"] = nlohmann::json::array({nlohmann::json::object({{"nodes", nlohmann::json::array()}})});
        for (const char* list : {"nodes", "meshes", "accessors", "bufferViews", "cameras", "animations", "materials"})
            j[list] = nlohmann::json::array();
    }
    int view(const void* p, size_t n) {
        while (bin.size() % 4) bin.push_back(0);
        const size_t at = bin.size();
        bin.insert(bin.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        j["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", n}});
        return int(j["bufferViews"].size() - 1);
    }
    int floats(const std::vector<float>& f, const char* type, int comps) {
        const int v = view(f.data(), f.size() * 4);
        nlohmann::json a = {{"bufferView", v}, {"componentType", 5126}, {"count", f.size() / size_t(comps)}, {"type", type}};
        if (std::string(type) == "VEC3" || std::string(type) == "SCALAR") {
            std::vector<float> lo(size_t(comps), 1e30f), hi(size_t(comps), -1e30f);
            for (size_t i = 0; i < f.size(); i++) {
                lo[i % size_t(comps)] = std::min(lo[i % size_t(comps)], f[i]);
                hi[i % size_t(comps)] = std::max(hi[i % size_t(comps)], f[i]);
            }
            a["min"] = lo;
            a["max"] = hi;
        }
        j["accessors"].push_back(a);
        return int(j["accessors"].size() - 1);
    }
    int indices(const std::vector<uint32_t>& idx) {
        const int v = view(idx.data(), idx.size() * 4);
        j["accessors"].push_back({{"bufferView", v}, {"componentType", 5125}, {"count", idx.size()}, {"type", "SCALAR"}});
        return int(j["accessors"].size() - 1);
    }
    // A node in the scene's roots (or under parent), returning its index.
    int node(nlohmann::json n, int parent = -1) {
        j["nodes"].push_back(n);
        const int i = int(j["nodes"].size() - 1);
        if (parent < 0)
            j["scenes"][0]["nodes"].push_back(i);
        else
            j["nodes"][size_t(parent)]["children"].push_back(i);
        return i;
    }
    // A mesh of one primitive: positions (and normals, uv when given) with indices, mode 4 unless told.
    int mesh(const std::vector<float>& pos, const std::vector<uint32_t>& idx, const std::vector<float>& nrm = {},
             const std::vector<float>& uv = {}, int mode = 4) {
        nlohmann::json p;
        p["attributes"]["POSITION"] = floats(pos, "VEC3", 3);
        if (!nrm.empty()) p["attributes"]["NORMAL"] = floats(nrm, "VEC3", 3);
        if (!uv.empty()) p["attributes"]["TEXCOORD_0"] = floats(uv, "VEC2", 2);
        if (!idx.empty()) p["indices"] = indices(idx);
        p["mode"] = mode;
        j["meshes"].push_back({{"primitives", nlohmann::json::array({p})}});
        return int(j["meshes"].size() - 1);
    }
    int camera(double yfov = 1.0471975511965976) {
        j["cameras"].push_back({{"type", "perspective"}, {"perspective", {{"yfov", yfov}, {"znear", 0.1}}}});
        return int(j["cameras"].size() - 1);
    }
    // One animation channel with its own sampler.
    void animate(int node, const char* path, const std::vector<float>& times, const std::vector<float>& values,
                 const char* interpolation = "LINEAR") {
        if (j["animations"].empty()) j["animations"].push_back({{"samplers", nlohmann::json::array()}, {"channels", nlohmann::json::array()}});
        auto& an = j["animations"][0];
        const int comps = std::string(path) == "rotation" ? 4 : 3;
        const int in = floats(times, "SCALAR", 1), out = floats(values, comps == 4 ? "VEC4" : "VEC3", comps);
        an["samplers"].push_back({{"input", in}, {"output", out}, {"interpolation", interpolation}});
        an["channels"].push_back({{"sampler", an["samplers"].size() - 1}, {"target", {{"node", node}, {"path", path}}}});
    }
    // Writes dir/name.gltf and dir/name.bin.
    void savegltf(const std::string& dir, const std::string& name) {
        nlohmann::json d = j;
        d["buffers"] = nlohmann::json::array({{{"uri", name + ".bin"}, {"byteLength", bin.size()}}});
        for (const char* list : {"cameras", "animations", "materials"})
            if (d[list].empty()) d.erase(list);
        std::ofstream(dir + "/" + name + ".gltf") << d.dump(1);
        std::ofstream(dir + "/" + name + ".bin", std::ios::binary).write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    }
    // Writes one binary glTF.
    void saveglb(const std::string& path) {
        nlohmann::json d = j;
        while (bin.size() % 4) bin.push_back(0);
        d["buffers"] = nlohmann::json::array({{{"byteLength", bin.size()}}});
        for (const char* list : {"cameras", "animations", "materials"})
            if (d[list].empty()) d.erase(list);
        std::string js = d.dump();
        while (js.size() % 4) js += ' ';
        std::vector<uint8_t> out;
        auto u32 = [&](uint32_t v) {
            for (int k = 0; k < 4; k++) out.push_back(uint8_t(v >> (8 * k)));
        };
        out.insert(out.end(), {'g', 'l', 'T', 'F'});
        u32(2);
        u32(uint32_t(12 + 8 + js.size() + 8 + bin.size()));
        u32(uint32_t(js.size()));
        u32(0x4E4F534A);
        out.insert(out.end(), js.begin(), js.end());
        u32(uint32_t(bin.size()));
        u32(0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    }
};

// A triangle in glTF's x-z plane facing up (+y), 10 units across: the show's floor plane, facing up.
inline std::vector<float> uptriangle() { return {-5, 0, 5, 5, 0, 5, 0, 0, -5}; }
// A scene of one textured-by-name object and a camera looking at it from above the show's -y.
inline gltfbuild simplescene(const std::string& object = "floor") {
    gltfbuild b;
    b.node({{"name", object}, {"mesh", b.mesh(uptriangle(), {0, 1, 2})}});
    // At the show's (0, -20, 5), looking along the show's +y: glTF's (0, 5, 20), looking along -z.
    b.node({{"name", "Camera"}, {"camera", b.camera()}, {"translation", {0, 5, 20}}});
    return b;
}
