/*
 * Reads a glTF document, text or binary, into a gltfscene, and refuses it with a reason at the
 * first thing that does not hold. readgltf scans the JSON for required extensions, has tinygltf
 * parse it through callbacks confined to the scene's folder, then runs checker over the model.
 * checker's passes go views, accessors, nodes, rest, since later ones use what earlier ones proved
 * or filled in. readfloats and readindices index accessors, views and buffers without testing them
 * again, so they need a model that readgltf accepted. The confinement carries the callbacks'
 * reason back to readgltf, which may show it in place of the library's message.
 */
#include "tools/gltf/gltfscene.h"

#include <stb/stb_image.h>

#include <cstring>
#include <filesystem>

#include "io/loadctx.h"
#include "io/reader.h"
#include "tools/gltf/images.h"
#include "tools/gltf/jsonscan.h"

namespace {

namespace fs = std::filesystem;

// What the file callbacks may open: files inside the scene's folder, and why the first refusal refused.
struct confinement {
    std::string folder;   // canonical, empty: no file may be opened
    // The callbacks write this through their user pointer and readgltf reads it after the load.
    // fileexists fills it when it is empty, while readwhole overwrites it.
    std::string failure;
};

// Both paths are canonical before they are compared, so a link in the folder that points elsewhere
// counts as outside. With the folder /a/scene, /a/scene/../x.bin becomes /a/x.bin, whose relative
// path starts with ".." and is refused. canon is set only on success.
bool inside(const confinement& c, const std::string& path, std::string& canon) {
    if (c.folder.empty()) return false;
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist, so a missing file in the folder
    // gets as far as fileexists's own message.
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    fs::path rel = p.lexically_relative(c.folder);
    // The relative path is empty when the two share no root, such as two drives on Windows.
    if (rel.empty() || *rel.begin() == "..") return false;
    canon = p.string();
    return true;
}

// For messages: links are not resolved here, so the user sees the path much as the scene names it.
// Without a folder the relative path comes out empty and the path is shown as given.
std::string relname(const confinement& c, const std::string& path) {
    std::error_code ec;
    fs::path rel = fs::absolute(path, ec).lexically_normal().lexically_relative(c.folder);
    return rel.empty() ? path : rel.string();
}

// tinygltf may ask for one file under several search paths, so a miss is noted but not final: the
// first reason is kept until a later path succeeds.
bool fileexists(const std::string& path, void* user) {
    auto& c = *static_cast<confinement*>(user);
    std::string canon;
    if (!inside(c, path, canon)) {
        // Found elsewhere (tinygltf also tries the working directory): not ours to read.
        if (c.failure.empty()) c.failure = echoed(relname(c, path)) + " leaves the scene's folder";
        return false;
    }
    std::error_code ec;
    // The resolved path is tested, the same form that readwhole opens.
    if (!fs::exists(canon, ec)) {
        if (c.failure.empty()) c.failure = echoed(relname(c, path)) + " is not there";
        return false;
    }
    c.failure.clear();  // an earlier search path's miss does not count once a file is found
    return true;
}

// tinygltf's hook for expanding a path. Returning it unchanged means no "~" or variable is
// replaced, and the path that inside tests is the one that was asked for.
std::string expand(const std::string& path, void*) { return path; }

// Repeats the folder test rather than counting on fileexists having been called for the same path.
// Its reason replaces an earlier one, since a failed read says more than a search path's miss.
bool readwhole(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    auto& c = *static_cast<confinement*>(user);
    std::string canon;
    if (!inside(c, path, canon)) {
        c.failure = echoed(relname(c, path)) + " leaves the scene's folder";
        if (err) *err = c.failure;
        return false;
    }
    reader r;
    if (!wholefile(r, canon, echoed(relname(c, path)) + "", maxgltffile, c.failure)) {
        if (err) *err = c.failure;
        return false;
    }
    // Copied, since r goes out of scope on return while the library keeps the bytes.
    out->assign(r.data, r.data + r.size);
    return true;
}

// Fills the write slot of tinygltf's callbacks; loading has no use for it, so it refuses each
// call.
bool writewhole(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err = "writes nothing";
    return false;
}

// PNG and JPEG (and whatever else stb_image knows) to 8-bit RGBA, sized before anything is allocated.
// user is the model being read: an image in a buffer view is only read once the view is inside its buffer.
bool decodeimage(tinygltf::Image* image, const int index, std::string* err, std::string*, int, int,
                 const unsigned char* bytes, int size, void* user) {
    int w = 0, h = 0, comps = 0;
    const std::string what = "image " + std::to_string(index) + (image->name.empty() ? "" : " " + echoed(image->name));
    const tinygltf::Model& m = *static_cast<const tinygltf::Model*>(user);
    // This runs during the load, before checker::views has looked at the views, so the bounds are
    // tested here as well. bytes is not read until they pass.
    if (image->bufferView >= 0) {
        const tinygltf::BufferView& v = m.bufferViews[size_t(image->bufferView)];  // the library checked the index
        const uint64_t have = m.buffers[size_t(v.buffer)].data.size();
        // The offset is compared first so that the subtraction cannot wrap: with 100 bytes, offset
        // 90 and length 20, 20 is more than the 10 left and is refused. The last limit is the
        // largest int, the type of size.
        if (v.byteOffset > have || v.byteLength > have - v.byteOffset || v.byteLength > 0x7fffffffu) {
            if (err) *err += what + "'s buffer view " + std::to_string(image->bufferView) + " reaches past the end of its buffer\n";
            return false;
        }
    }
    uint64_t pw = 0, ph = 0;
    // Looks at a PNG's sides before stb_image sees it, so that one too large is refused with its
    // measurements. Where pngsides finds none, the same limit is applied below to the sides
    // stb_image reports.
    if (size > 0 && pngsides(bytes, size_t(size), pw, ph) && pw * ph > maxpixels) {
        if (err) *err += what + " is " + std::to_string(pw) + " x " + std::to_string(ph) + " pixels, more than it decodes\n";
        return false;
    }
    if (!stbi_info_from_memory(bytes, size, &w, &h, &comps)) {
        if (err) *err += what + " is not an image it can decode (" + stbi_failure_reason() + ")\n";
        return false;
    }
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > maxpixels) {
        if (err) *err += what + " is " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than it decodes\n";
        return false;
    }
    // The 4 asks for RGBA whatever the file holds. comps still receives the file's own channel
    // count, which is why component is set to 4 below and not to comps.
    unsigned char* px = stbi_load_from_memory(bytes, size, &w, &h, &comps, 4);
    if (!px) {
        if (err) *err += what + " does not decode (" + stbi_failure_reason() + ")\n";
        return false;
    }
    image->width = w;
    image->height = h;
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    // Four bytes a pixel, so 2 x 2 pixels give 16 bytes. They are copied because stb_image's
    // buffer has to go back through stbi_image_free. checker::rest takes an empty image as one
    // that was not read.
    image->image.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    return true;
}

// Turns the library's error text, which may run over several lines, into one line for a message.
// Text of blanks and newlines alone gives an empty string, for which readgltf puts in words of its
// own.
std::string firstline(const std::string& s) {
    size_t b = s.find_first_not_of(" \n");
    if (b == std::string::npos) return "";
    size_t e = s.find('\n', b);
    std::string l = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // The JSON parser's own tag says nothing to the user.
    if (l.compare(0, 15, "[json.exception") == 0 && l.find("] ") != std::string::npos) l = "broken JSON: " + l.substr(l.find("] ") + 2);
    while (!l.empty() && (l.back() == ' ' || l.back() == '.')) l.pop_back();
    // The library's line may quote the file: its control characters escaped, a long one cut.
    if (l.size() > 300) l = l.substr(0, 300) + "...";
    const std::string shown = shownname(l);
    // A result that opens with a quote loses its first and last characters, since the line goes
    // into a sentence and is not a name to be set apart.
    return shown.empty() || shown[0] != '"' ? shown : shown.substr(1, shown.size() - 2);
}

// Components in one element. Zero marks an unknown type, which checker::accessors refuses, so the
// readers below do not meet it in a checked model.
int compsof(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        case TINYGLTF_TYPE_MAT2: return 4;
        case TINYGLTF_TYPE_MAT3: return 9;
        case TINYGLTF_TYPE_MAT4: return 16;
        default: return 0;
    }
}

// Bytes in one component. Types not listed, such as tinygltf's signed int and double, give zero
// and are refused by checker::accessors.
int sizeof_component(int ct) {
    switch (ct) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        default: return 0;
    }
}

template <typename T>
bool index_ok(int i, const std::vector<T>& list) {
    // The sign is tested before the cast. An index of -1, which means absent in tinygltf, fails
    // here too, so callers test an optional index for that first.
    return i >= 0 && size_t(i) < list.size();
}

// A run of count elements of size elem, stride apart, from offset in a view: inside the view? Every
// step compared against what is left, so that no sum wraps.
bool fits(uint64_t offset, uint64_t count, uint64_t stride, uint64_t elem, uint64_t length) {
    if (offset > length) return false;
    // An empty run fits even when its offset is exactly the end.
    if (count == 0) return true;
    const uint64_t left = length - offset;
    // Keeps the next line's subtraction from wrapping and its division from dividing by zero.
    if (elem > left || stride == 0) return false;
    // The last element needs elem bytes, not a whole stride. With offset 4, count 3, stride 16,
    // elem 12 and length 48, 44 bytes are left and (44 - 12) / 16 = 2 strides fit, just the count
    // - 1 needed: the last element ends at 4 + 32 + 12 = 48.
    return count - 1 <= (left - elem) / stride;
}

struct checker {
    const tinygltf::Model& m;
    std::string why;
    // Returns false so that a check can refuse and leave in one statement. The first reason stands
    // if a second one follows.
    bool fail(const std::string& s) {
        if (why.empty()) why = s;
        return false;
    }

    // what is the item that holds the index, so that the message names the place to mend in the
    // scene and not just the bad number.
    bool view(int v, const std::string& what) {
        if (!index_ok(v, m.bufferViews)) return fail(what + " names buffer view " + std::to_string(v) + ", which is not there");
        return true;
    }

    bool accessor(int a, const std::string& what) {
        if (!index_ok(a, m.accessors)) return fail(what + " names accessor " + std::to_string(a) + ", which is not there");
        return true;
    }

    // Once this passes, each view lies wholly inside an existing buffer, which lets accessors
    // measure against the view's length alone.
    bool views() {
        for (size_t i = 0; i < m.bufferViews.size(); i++) {
            const tinygltf::BufferView& v = m.bufferViews[i];
            const std::string name = "buffer view " + std::to_string(i);
            if (!index_ok(v.buffer, m.buffers)) return fail(name + " names buffer " + std::to_string(v.buffer) + ", which is not there");
            const uint64_t size = m.buffers[size_t(v.buffer)].data.size();
            if (uint64_t(v.byteOffset) > size || uint64_t(v.byteLength) > size - uint64_t(v.byteOffset))
                return fail(name + " reaches past the end of buffer " + std::to_string(v.buffer) + " (" +
                            std::to_string(m.buffers[size_t(v.buffer)].data.size()) + " bytes)");
            // Zero means the elements are packed with no gap; 4 to 252 is the range glTF allows
            // for a stride that is given.
            if (v.byteStride != 0 && (v.byteStride < 4 || v.byteStride > 252))
                return fail(name + " has a stride of " + std::to_string(v.byteStride) + " bytes (4 to 252 allowed)");
        }
        return true;
    }

    // Needs views to have passed. Afterwards each accessor's elements, and its sparse indices and
    // values, lie inside their views and so inside their buffers.
    bool accessors() {
        for (size_t i = 0; i < m.accessors.size(); i++) {
            const tinygltf::Accessor& a = m.accessors[i];
            const std::string name = "accessor " + std::to_string(i);
            const int comps = compsof(a.type), cs = sizeof_component(a.componentType);
            if (comps == 0 || cs == 0) return fail(name + " has an unknown type or component type");
            const uint64_t elem = uint64_t(comps) * uint64_t(cs);
            // Without a view the elements are zeros that take no bytes in the file, so no buffer
            // length bounds the count and the limit has to. It counts components: a VEC3 accessor
            // may have a third as many elements as a scalar one. Dividing avoids a product that
            // could wrap.
            if (a.bufferView < 0 && uint64_t(a.count) > maxviewless / uint64_t(comps))
                return fail(name + " claims " + std::to_string(a.count) + " elements without a buffer view, more than it reads");
            if (a.bufferView >= 0) {
                if (!view(a.bufferView, name)) return false;
                const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
                const uint64_t stride = v.byteStride ? uint64_t(v.byteStride) : elem;
                if (!fits(a.byteOffset, a.count, stride, elem, v.byteLength))
                    return fail(name + " reaches past the end of buffer view " + std::to_string(a.bufferView));
            }
            if (a.sparse.isSparse) {
                const auto& s = a.sparse;
                if (s.count < 0 || uint64_t(s.count) > uint64_t(a.count) || s.indices.byteOffset < 0 || s.values.byteOffset < 0)
                    return fail(name + " has a bad sparse count or offset");
                const int ics = sizeof_component(s.indices.componentType);
                // Sparse indices are positions in the accessor, so the signed and float types are
                // refused. The index values themselves are compared with the count later, in
                // readfloats.
                if (ics == 0 || s.indices.componentType == TINYGLTF_COMPONENT_TYPE_BYTE ||
                    s.indices.componentType == TINYGLTF_COMPONENT_TYPE_SHORT || s.indices.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT)
                    return fail(name + " has sparse indices of a bad type");
                if (!view(s.indices.bufferView, name + "'s sparse indices") || !view(s.values.bufferView, name + "'s sparse values"))
                    return false;
                // Both sparse lists are packed, so the element size serves as the stride and the
                // view's own stride is left out. readfloats steps through them the same way.
                if (!fits(s.indices.byteOffset, s.count, ics, ics, m.bufferViews[size_t(s.indices.bufferView)].byteLength) ||
                    !fits(s.values.byteOffset, s.count, elem, elem, m.bufferViews[size_t(s.values.bufferView)].byteLength))
                    return fail(name + "'s sparse data reaches past the end of its buffer view");
            }
        }
        return true;
    }

    // Fills g.parent, with -1 for a root, and proves that the nodes form trees. rest relies on
    // g.parent to find and check the scene's roots.
    bool nodes(gltfscene& g) {
        const size_t n = m.nodes.size();
        g.parent.assign(n, -1);
        for (size_t i = 0; i < n; i++) {
            const tinygltf::Node& node = m.nodes[i];
            const std::string name = "node " + std::to_string(i);
            if (node.mesh >= 0 && !index_ok(node.mesh, m.meshes)) return fail(name + " names mesh " + std::to_string(node.mesh) + ", which is not there");
            if (node.camera >= 0 && !index_ok(node.camera, m.cameras)) return fail(name + " names camera " + std::to_string(node.camera) + ", which is not there");
            // An empty list means the value was not given; one that is given has to have its full
            // length, so that later code can index it without asking.
            if (!node.matrix.empty() && node.matrix.size() != 16) return fail(name + " has a matrix of " + std::to_string(node.matrix.size()) + " numbers");
            if ((!node.translation.empty() && node.translation.size() != 3) || (!node.rotation.empty() && node.rotation.size() != 4) ||
                (!node.scale.empty() && node.scale.size() != 3))
                return fail(name + " has a translation, rotation or scale of the wrong size");
            for (int c : node.children) {
                if (!index_ok(c, m.nodes)) return fail(name + " names child node " + std::to_string(c) + ", which is not there");
                // A child that already has a parent is refused, even when the same node lists it
                // twice, as is a node that lists itself.
                if (g.parent[size_t(c)] >= 0 || size_t(c) == i) return fail("node " + std::to_string(c) + " has more than one parent");
                g.parent[size_t(c)] = int(i);
            }
        }
        // One parent each, so a node no root reaches lies on a cycle: every node reached once, from the roots.
        std::vector<char> reached(n, 0);
        std::vector<int> todo;
        for (size_t i = 0; i < n; i++)
            if (g.parent[i] < 0) todo.push_back(int(i));
        // The list takes the place of recursion, so a long chain of nodes does not use up the call
        // stack. It ends because a node is pushed only by its one parent, and no root leads into a
        // cycle.
        while (!todo.empty()) {
            const int k = todo.back();
            todo.pop_back();
            reached[size_t(k)] = 1;
            for (int c : m.nodes[size_t(k)].children) todo.push_back(c);
        }
        // If node 1 has child 2 and node 2 has child 1, both have a parent, neither starts the
        // walk, and both stay unreached.
        for (size_t i = 0; i < n; i++)
            if (!reached[i]) return fail("node " + std::to_string(i) + " is its own ancestor");
        return true;
    }

    // Checks the indices that link meshes, skins, textures, materials and animations, then fills
    // g.roots. It runs after nodes because the roots are judged by g.parent.
    bool rest(gltfscene& g) {
        for (size_t i = 0; i < m.meshes.size(); i++)
            for (size_t k = 0; k < m.meshes[i].primitives.size(); k++) {
                const tinygltf::Primitive& p = m.meshes[i].primitives[k];
                const std::string name = "mesh " + std::to_string(i) + " primitive " + std::to_string(k);
                // Only the accessor's existence is tested here; whether it has the right number of
                // components is for readfloats to tell when it is read.
                for (const auto& at : p.attributes)
                    if (!accessor(at.second, name + "'s " + bare(at.first))) return false;
                if (p.indices >= 0 && !accessor(p.indices, name + "'s indices")) return false;
                if (p.material >= 0 && !index_ok(p.material, m.materials)) return fail(name + " names material " + std::to_string(p.material) + ", which is not there");
            }
        for (size_t i = 0; i < m.skins.size(); i++) {
            const tinygltf::Skin& sk = m.skins[i];
            const std::string name = "skin " + std::to_string(i);
            // A joint has to name a node, so here -1 is an error, unlike the optional indices that
            // are skipped when negative.
            for (int j : sk.joints)
                if (!index_ok(j, m.nodes)) return fail(name + " names joint node " + std::to_string(j) + ", which is not there");
            if (sk.inverseBindMatrices >= 0 && !accessor(sk.inverseBindMatrices, name + "'s inverse bind matrices")) return false;
        }
        for (size_t i = 0; i < m.nodes.size(); i++)
            if (m.nodes[i].skin >= 0 && !index_ok(m.nodes[i].skin, m.skins))
                return fail("node " + std::to_string(i) + " names skin " + std::to_string(m.nodes[i].skin) + ", which is not there");
        for (size_t i = 0; i < m.textures.size(); i++)
            if (m.textures[i].source >= 0 && !index_ok(m.textures[i].source, m.images))
                return fail("texture " + std::to_string(i) + " names image " + std::to_string(m.textures[i].source) + ", which is not there");
        for (size_t i = 0; i < m.materials.size(); i++) {
            const int t = m.materials[i].pbrMetallicRoughness.baseColorTexture.index;
            if (t >= 0 && !index_ok(t, m.textures)) return fail("material " + std::to_string(i) + " names texture " + std::to_string(t) + ", which is not there");
            if (m.materials[i].pbrMetallicRoughness.baseColorFactor.size() != 4) return fail("material " + std::to_string(i) + " has a base colour of the wrong size");
        }
        for (size_t i = 0; i < m.animations.size(); i++) {
            const tinygltf::Animation& an = m.animations[i];
            const std::string name = "animation " + std::to_string(i);
            for (size_t s = 0; s < an.samplers.size(); s++) {
                const auto& sm = an.samplers[s];
                if (!accessor(sm.input, name + " sampler " + std::to_string(s)) || !accessor(sm.output, name + " sampler " + std::to_string(s)))
                    return false;
                if (sm.interpolation != "LINEAR" && sm.interpolation != "STEP" && sm.interpolation != "CUBICSPLINE")
                    return fail(name + " sampler " + std::to_string(s) + " has the interpolation " + echoed(sm.interpolation));
            }
            for (size_t c = 0; c < an.channels.size(); c++) {
                const auto& ch = an.channels[c];
                // A channel must have a sampler, while its target node may be absent and is tested
                // only when given.
                if (!index_ok(ch.sampler, an.samplers)) return fail(name + " channel " + std::to_string(c) + " names sampler " + std::to_string(ch.sampler) + ", which is not there");
                if (ch.target_node >= 0 && !index_ok(ch.target_node, m.nodes)) return fail(name + " channel " + std::to_string(c) + " names node " + std::to_string(ch.target_node) + ", which is not there");
            }
        }
        // tinygltf can finish a load without an external image it failed to open, leaving its
        // pixels empty, so that is caught here. readgltf looks for the words "could not be read"
        // to add the callbacks' reason; change them in both places.
        for (size_t i = 0; i < m.images.size(); i++)
            if (m.images[i].image.empty())
                return fail("image " + std::to_string(i) + (m.images[i].uri.empty() ? "" : " (" + echoed(m.images[i].uri) + ")") + " could not be read");
        // The scene shown.
        int scene = m.defaultScene >= 0 ? m.defaultScene : m.scenes.empty() ? -1 : 0;
        // Without a default the first scene is taken. With no scenes at all the index is -1, and
        // the nodes without a parent become the roots.
        if (scene >= 0 && !index_ok(scene, m.scenes)) return fail("the default scene " + std::to_string(scene) + " is not there");
        if (scene >= 0) {
            for (int r : m.scenes[size_t(scene)].nodes) {
                if (!index_ok(r, m.nodes)) return fail("scene " + std::to_string(scene) + " names node " + std::to_string(r) + ", which is not there");
                // A listed node that has a parent could be reached twice, once as a root and once
                // below its parent.
                if (g.parent[size_t(r)] >= 0) return fail("scene " + std::to_string(scene) + " names node " + std::to_string(r) + ", which is not a root");
                g.roots.push_back(r);
            }
        } else {
            for (size_t i = 0; i < m.nodes.size(); i++)
                if (g.parent[i] < 0) g.roots.push_back(int(i));
        }
        return true;
    }
};

// Extensions a file may require and still be read right: quantised attributes are read as any accessor.
const char* const readable[] = {"KHR_mesh_quantization", "KHR_lights_punctual"};

}  // namespace

// Clears g first, so nothing of an earlier scene remains, but a refusal may leave it partly
// filled: use it only when this returns true. An empty folder means no outside file is opened,
// while data held in the document itself can still be read.
bool readgltf(const uint8_t* data, size_t size, const std::string& name, const std::string& folder, gltfscene& g,
              std::string& why) {
    g = gltfscene();
    g.name = name;
    confinement c;
    if (!folder.empty()) {
        std::error_code ec;
        c.folder = fs::weakly_canonical(fs::absolute(folder, ec), ec).string();
        // A folder that cannot be resolved is treated as no folder, which makes inside refuse each
        // path.
        if (ec) c.folder.clear();
    }
    const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    size_t first = 0;
    while (first < size && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' || data[first] == '\n')) first++;
    // A UTF-8 byte order mark before the JSON is allowed.
    if (!binary && size - first >= 3 && data[first] == 0xef && data[first + 1] == 0xbb && data[first + 2] == 0xbf) first += 3;
    // For text the first character after blanks and a byte order mark must open a JSON object, so
    // other kinds of file get a plain message in place of a parser's.
    if (!binary && (first >= size || data[first] != '{')) {
        why = name + ": not a glTF file (neither binary glTF nor a JSON document)";
        return false;
    }
    // The library takes the size as an unsigned int, and a larger one would be cut short in the
    // casts below.
    if (size > 0xffffffffu) {
        why = name + ": too large for the glTF reader";
        return false;
    }
    const char* json = reinterpret_cast<const char*>(data) + first;
    size_t jsonsize = size - first;
    if (binary && !glbjson(data, size, json, jsonsize)) jsonsize = 0;  // the library tells what is wrong
    std::vector<std::string> required;
    if (!scanjson(json, jsonsize, required, why)) {
        why = name + ": " + why;
        return false;
    }
    // Before the library reads what it cannot (a compressed mesh's accessors have no buffer view).
    for (const std::string& ext : required) {
        bool known = false;
        for (const char* r : readable) known = known || ext == r;
        if (!known) {
            why = name + ": it requires the extension " + bare(ext) + ", which mirewort-gltf does not read";
            return false;
        }
    }
    tinygltf::TinyGLTF loader;
    // The callbacks hold a pointer to c and the image loader one to g.model, so both must stay in
    // place through the load. decodeimage looks up views and buffers in that model while it is
    // still being filled.
    loader.SetFsCallbacks({fileexists, expand, readwhole, writewhole, &c});
    loader.SetImageLoader(decodeimage, &g.model);
    std::string err, warn;
    bool ok = binary ? loader.LoadBinaryFromMemory(&g.model, &err, &warn, data, unsigned(size), c.folder)
                     : loader.LoadASCIIFromString(&g.model, &err, &warn, reinterpret_cast<const char*>(data), unsigned(size),
                                                  c.folder);
    if (!ok) {
        std::string line = firstline(err);
        // When the library complains of a file or says nothing, the callbacks' reason is shown, as
        // it tells which path was refused and why.
        if (!c.failure.empty() && (line.find("File") != std::string::npos || line.empty())) line = c.failure;
        why = name + ": " + (line.empty() ? std::string("not a glTF file it can read") : line);
        return false;
    }
    const std::string& version = g.model.asset.version;
    // Compares the first two characters, so "2.0" and "2.1" pass while "2" and "20" do not.
    if (version.compare(0, 2, "2.") != 0) {
        why = name + ": glTF version " + echoed(version) + ", not 2.x";
        return false;
    }
    checker k{g.model, ""};
    // The order matters and && stops at the first failure: accessors indexes views that must
    // exist, and rest reads the parents that nodes fills in.
    if (!k.views() || !k.accessors() || !k.nodes(g) || !k.rest(g)) {
        // An image that failed to load is named best by why the file callbacks refused it.
        why = name + ": " + k.why + (k.why.find("could not be read") != std::string::npos && !c.failure.empty() ? ": " + c.failure : "");
        return false;
    }
    return true;
}

bool wholefile(reader& r, const std::string& path, const std::string& name, uint64_t most, std::string& why) {
    if (!openreader(r, path, name, most) || !fillreader(r, r.end)) {
        // An empty refusal means the system reported the error, so its text is used instead.
        why = r.refusal.empty() ? name + ": " + std::strerror(r.error) : r.refusal;
        return false;
    }
    // Callers take r.data and r.size for the whole file, so what is held must start at offset 0
    // and reach the end that was measured.
    if (r.size != r.end || r.base != 0) {
        why = name + ": it changed while it was read";
        return false;
    }
    return true;
}

bool loadgltf(const std::string& path, gltfscene& g, std::string& why) {
    reader r;
    if (!wholefile(r, path, path, maxgltffile, why)) return false;
    fs::path folder = fs::path(path).parent_path();
    // A bare file name has an empty parent path, which readgltf would take as leave to open no
    // files, so the current folder is named instead.
    return readgltf(r.data, r.size, path, folder.empty() ? "." : folder.string(), g, why);
}

// Gives count * comps floats, element e starting at e * comps, whatever component type is stored.
// index must be a valid accessor. On failure out may be partly filled.
bool readfloats(const gltfscene& g, int index, int comps, std::vector<float>& out, std::string& why) {
    const tinygltf::Model& m = g.model;
    const tinygltf::Accessor& a = m.accessors[size_t(index)];
    if (compsof(a.type) != comps) {
        why = "accessor " + std::to_string(index) + " has " + std::to_string(compsof(a.type)) + " components an element, not " +
              std::to_string(comps);
        return false;
    }
    const int cs = sizeof_component(a.componentType);
    const size_t n = size_t(a.count) * size_t(comps);
    // The zeros are the result for an accessor without a view, and the base that sparse values are
    // laid over.
    out.assign(n, 0.0f);
    auto decode = [&](const uint8_t* p) -> float {
        switch (a.componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: return getf32(p);
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return a.normalized ? p[0] / 255.0f : float(p[0]);
            case TINYGLTF_COMPONENT_TYPE_BYTE: {
                float v = float(int8_t(p[0]));
                // Signed types have one more negative value than positive: -128 / 127 is about
                // -1.008, so it is held at -1, and -127 gives -1 as well.
                return a.normalized ? std::max(v / 127.0f, -1.0f) : v;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return a.normalized ? getu16(p) / 65535.0f : float(getu16(p));
            case TINYGLTF_COMPONENT_TYPE_SHORT: {
                float v = float(gets16(p));
                return a.normalized ? std::max(v / 32767.0f, -1.0f) : v;
            }
            // Unsigned 32-bit is the one type left, as checker::accessors refused those that
            // sizeof_component does not know.
            default: return float(uint32_t(getu16(p)) | uint32_t(getu16(p + 2)) << 16);
        }
    };
    if (a.bufferView >= 0) {
        const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
        const uint8_t* base = m.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
        const size_t stride = v.byteStride ? size_t(v.byteStride) : size_t(cs) * size_t(comps);
        // Packed floats are copied as they lie, which counts on the machine storing floats as glTF
        // does, little-endian; other layouts are decoded one component at a time.
        if (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && stride == size_t(4 * comps)) {
            // With no elements the pointers may be null, which memcpy does not allow even for zero
            // bytes.
            if (n) std::memcpy(out.data(), base, n * 4);
        } else {
            // For a VEC3 of shorts with stride 8, component 1 of element 2 is read at byte 2 * 8 +
            // 1 * 2 = 18 and goes to out[7].
            for (size_t e = 0; e < size_t(a.count); e++)
                for (int k = 0; k < comps; k++) out[e * size_t(comps) + size_t(k)] = decode(base + e * stride + size_t(k * cs));
        }
    }
    if (a.sparse.isSparse) {
        const auto& s = a.sparse;
        const tinygltf::BufferView& iv = m.bufferViews[size_t(s.indices.bufferView)];
        const tinygltf::BufferView& vv = m.bufferViews[size_t(s.values.bufferView)];
        const uint8_t* ip = m.buffers[size_t(iv.buffer)].data.data() + iv.byteOffset + s.indices.byteOffset;
        const uint8_t* vp = m.buffers[size_t(vv.buffer)].data.data() + vv.byteOffset + s.values.byteOffset;
        const int ics = sizeof_component(s.indices.componentType);
        for (int k = 0; k < s.count; k++) {
            const uint8_t* q = ip + size_t(k) * size_t(ics);
            uint32_t at = ics == 1 ? q[0] : ics == 2 ? getu16(q) : uint32_t(getu16(q)) | uint32_t(getu16(q + 2)) << 16;
            // The checker proved where the sparse indices lie, not what they hold, so each is
            // tested before it is used to write into out.
            if (at >= uint32_t(a.count)) {
                why = "accessor " + std::to_string(index) + " has a sparse index past its end";
                return false;
            }
            for (int c = 0; c < comps; c++)
                out[size_t(at) * size_t(comps) + size_t(c)] = decode(vp + (size_t(k) * size_t(comps) + size_t(c)) * size_t(cs));
        }
    }
    return true;
}

// On success each index in out is below limit, the number of vertices, so callers may use them as
// subscripts. A limit of 0 refuses any list that is not empty.
bool readindices(const gltfscene& g, int index, uint32_t limit, std::vector<uint32_t>& out, std::string& why) {
    const tinygltf::Accessor& a = g.model.accessors[size_t(index)];
    if (a.type != TINYGLTF_TYPE_SCALAR ||
        (a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
         a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) ||
        a.normalized) {
        why = "accessor " + std::to_string(index) + " is not a list of unsigned integer indices";
        return false;
    }
    out.resize(size_t(a.count));
    const tinygltf::Model& m = g.model;
    if (a.bufferView >= 0) {
        const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
        const uint8_t* base = m.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
        const int cs = sizeof_component(a.componentType);
        const size_t stride = v.byteStride ? size_t(v.byteStride) : size_t(cs);
        for (size_t e = 0; e < out.size(); e++) {
            const uint8_t* q = base + e * stride;
            // A 32-bit index is put together from two halves, the low one first: halves 1 and 2
            // give 1 + 2 * 65536 = 131073.
            out[e] = cs == 1 ? q[0] : cs == 2 ? getu16(q) : uint32_t(getu16(q)) | uint32_t(getu16(q + 2)) << 16;
        }
    } else {
        // Written out because resize leaves earlier contents of out in place, and an accessor
        // without a view has to read as zeros.
        std::fill(out.begin(), out.end(), 0u);
    }
    if (a.sparse.isSparse) {
        std::vector<float> f;
        // Indices above 2^24 do not survive floats; a sparse index list is rare enough to refuse then.
        if (!readfloats(g, index, 1, f, why)) return false;
        for (size_t e = 0; e < out.size(); e++) out[e] = uint32_t(f[e]);
    }
    // Comes last so that indices replaced by the sparse data are tested too.
    for (size_t e = 0; e < out.size(); e++)
        if (out[e] >= limit) {
            why = "accessor " + std::to_string(index) + " holds vertex index " + std::to_string(out[e]) + ", past the " +
                  std::to_string(limit) + " vertices";
            return false;
        }
    return true;
}
