/*
 * Checks glTF JSON as a stream, without building a document tree, and refuses it with one line
 * saying where it broke a rule. scanjson first walks the bytes for nesting depth and the volume of
 * data: URIs, then runs a SAX parse whose handler tracks the path of the current value and looks
 * it up in a fixed table of expected types, gathering the required extensions on the way. glbjson
 * finds the JSON inside a binary container; echoed and bare shorten names chosen by the scene so
 * that they fit into messages.
 */
#include "tools/gltf/jsonscan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "io/loadctx.h"

namespace {

// Indexes kindname, so both lists keep the same order and a new kind needs its words at the same
// place there.
enum kind { k_object, k_array, k_string, k_number, k_integer, k_bool, k_null };

const char* const kindname[] = {"an object", "a list", "a string", "a number", "an integer", "true or false", "null"};

// Properties by path ("[]" an element of a list, "*" any key of a map) and the type glTF gives them.
// Anything else (extras, extensions not read, new properties) passes as it is. A table, one line a group
// of properties: long as the format is wide, with nothing to split.
const std::unordered_map<std::string, kind>& schema() {
    // Built on the first call and read-only afterwards; a function-local static is initialised
    // once even if several threads arrive together.
    static const std::unordered_map<std::string, kind> s = [] {
        std::unordered_map<std::string, kind> t;
        for (const char* list : {"scenes", "nodes", "meshes", "accessors", "bufferViews", "buffers", "cameras", "animations",
                                 "materials", "textures", "images", "samplers", "skins"}) {
            t[list] = k_array;
            t[std::string(list) + "[]"] = k_object;
            t[std::string(list) + "[].name"] = k_string;
        }
        // Base "nodes[]" with key "mesh" becomes "nodes[].mesh"; an empty base adds no leading
        // dot. A second entry for the same path replaces the first.
        auto put = [&](const std::string& base, kind k, std::initializer_list<const char*> keys) {
            for (const char* key : keys) t[base + (base.empty() ? "" : ".") + key] = k;
        };
        put("", k_object, {"asset"});
        put("asset", k_string, {"version"});
        put("", k_integer, {"scene"});
        put("", k_array, {"extensionsUsed", "extensionsRequired"});
        t["extensionsUsed[]"] = t["extensionsRequired[]"] = k_string;
        put("scenes[]", k_array, {"nodes"});
        t["scenes[].nodes[]"] = k_integer;
        put("nodes[]", k_integer, {"mesh", "camera", "skin"});
        put("nodes[]", k_array, {"children", "matrix", "translation", "rotation", "scale", "weights"});
        t["nodes[].children[]"] = k_integer;
        for (const char* v : {"matrix", "translation", "rotation", "scale", "weights"}) t[std::string("nodes[].") + v + "[]"] = k_number;
        put("meshes[]", k_array, {"primitives", "weights"});
        t["meshes[].primitives[]"] = k_object;
        put("meshes[].primitives[]", k_object, {"attributes"});
        put("meshes[].primitives[]", k_integer, {"indices", "material", "mode"});
        put("meshes[].primitives[]", k_array, {"targets"});
        // The "*" entries depend on ismap: key() writes "*" for the real name just under the paths
        // listed there, so the two change together.
        t["meshes[].primitives[].attributes.*"] = k_integer;
        t["meshes[].primitives[].targets[]"] = k_object;
        t["meshes[].primitives[].targets[].*"] = k_integer;
        put("accessors[]", k_integer, {"bufferView", "byteOffset", "componentType", "count"});
        put("accessors[]", k_string, {"type"});
        put("accessors[]", k_bool, {"normalized"});
        put("accessors[]", k_array, {"min", "max"});
        t["accessors[].min[]"] = t["accessors[].max[]"] = k_number;
        put("accessors[]", k_object, {"sparse"});
        put("accessors[].sparse", k_integer, {"count"});
        put("accessors[].sparse", k_object, {"indices", "values"});
        put("accessors[].sparse.indices", k_integer, {"bufferView", "byteOffset", "componentType"});
        put("accessors[].sparse.values", k_integer, {"bufferView", "byteOffset"});
        put("bufferViews[]", k_integer, {"buffer", "byteOffset", "byteLength", "byteStride", "target"});
        put("buffers[]", k_string, {"uri"});
        put("buffers[]", k_integer, {"byteLength"});
        put("cameras[]", k_string, {"type"});
        put("cameras[]", k_object, {"perspective", "orthographic"});
        put("cameras[].perspective", k_number, {"yfov", "znear", "zfar", "aspectRatio"});
        put("cameras[].orthographic", k_number, {"xmag", "ymag", "znear", "zfar"});
        put("animations[]", k_array, {"channels", "samplers"});
        t["animations[].channels[]"] = t["animations[].samplers[]"] = k_object;
        put("animations[].channels[]", k_integer, {"sampler"});
        put("animations[].channels[]", k_object, {"target"});
        put("animations[].channels[].target", k_integer, {"node"});
        put("animations[].channels[].target", k_string, {"path"});
        put("animations[].samplers[]", k_integer, {"input", "output"});
        put("animations[].samplers[]", k_string, {"interpolation"});
        // The table checks that these four are objects but does not reach their members;
        // baseColorTexture, below, has entries for index and texCoord too.
        put("materials[]", k_object, {"pbrMetallicRoughness", "normalTexture", "occlusionTexture", "emissiveTexture"});
        put("materials[]", k_bool, {"doubleSided"});
        put("materials[]", k_string, {"alphaMode"});
        put("materials[]", k_number, {"alphaCutoff"});
        put("materials[]", k_array, {"emissiveFactor"});
        t["materials[].emissiveFactor[]"] = k_number;
        put("materials[].pbrMetallicRoughness", k_array, {"baseColorFactor"});
        t["materials[].pbrMetallicRoughness.baseColorFactor[]"] = k_number;
        put("materials[].pbrMetallicRoughness", k_number, {"metallicFactor", "roughnessFactor"});
        put("materials[].pbrMetallicRoughness", k_object, {"baseColorTexture", "metallicRoughnessTexture"});
        put("materials[].pbrMetallicRoughness.baseColorTexture", k_integer, {"index", "texCoord"});
        put("textures[]", k_integer, {"source", "sampler"});
        put("images[]", k_string, {"uri", "mimeType"});
        put("images[]", k_integer, {"bufferView"});
        put("samplers[]", k_integer, {"magFilter", "minFilter", "wrapS", "wrapT"});
        put("skins[]", k_array, {"joints"});
        t["skins[].joints[]"] = k_integer;
        put("skins[]", k_integer, {"inverseBindMatrices", "skeleton"});
        const std::string lights = "extensions.KHR_lights_punctual.lights";
        t[lights] = k_array;
        t[lights + "[]"] = k_object;
        put(lights + "[]", k_string, {"type", "name"});
        put(lights + "[]", k_array, {"color"});
        t[lights + "[].color[]"] = k_number;
        put(lights + "[]", k_number, {"intensity", "range"});
        put(lights + "[]", k_object, {"spot"});
        t["nodes[].extensions.KHR_lights_punctual.light"] = k_integer;
        return t;
    }();
    return s;
}

// Keys of these objects are names the file chooses.
bool ismap(const std::string& path) {
    return path == "meshes[].primitives[].attributes" || path == "meshes[].primitives[].targets[]";
}

// A callback that returns false ends the parse. For {"nodes":[{"mesh":0}]} the path goes "nodes",
// "nodes[]", "nodes[].mesh", and closing each level cuts it back, so one string serves the whole
// walk.
struct scanner : nlohmann::json_sax<nlohmann::json> {
    struct level {
        size_t pathlen;    // the path's length before this level's own part
        bool list;
        size_t index = 0;  // next element of a list
        std::string key;   // last key of an object, as written
    };
    std::string path;      // the schema's path of the value about to come
    std::vector<level> levels;
    std::string why;
    // Filled in file order, duplicates kept.
    std::vector<std::string> required;

    // Where the value about to come stands, with its list positions: meshes[0].primitives.
    std::string where() const {
        std::string s;
        for (const level& l : levels) {
            if (l.list) {
                // value() has already counted the current element, so the position is one less:
                // the first element has index 1 and is shown as [0].
                s += "[" + std::to_string(l.index - 1) + "]";
            } else {
                s += (s.empty() ? "" : ".") + bare(l.key);
            }
        }
        return s;
    }
    // A value begins: counted in its list, checked against the schema.
    bool value(kind k) {
        // The top value has no path and no enclosing level, so it passes whatever its type.
        if (levels.empty()) return true;
        level& l = levels.back();
        if (l.list) {
            l.index++;
            // Cuts off what the previous element left before adding "[]"; without this the second
            // node would be looked up as "nodes[][]".
            path.resize(l.pathlen);
            path += "[]";
        }
        auto it = schema().find(path);
        if (it == schema().end()) return true;
        const kind want = it->second;
        // A whole number is accepted where a number is expected, but not the reverse: 1 passes for
        // a yfov, while 1.0 fails for a mesh index.
        if (want == k || (want == k_number && k == k_integer)) return true;
        why = where() + " is " + kindname[k] + " where glTF has " + kindname[want];
        return false;
    }
    bool open(kind k) {
        if (!value(k)) return false;
        // Pushed after value(), which looks at the enclosing level and may have added "[]" to the
        // path; the new level's prefix has to include that.
        levels.push_back({path.size(), k == k_array});
        return true;
    }
    bool close() {
        levels.pop_back();
        if (!levels.empty()) path.resize(levels.back().pathlen);
        return true;
    }

    // No table entry expects null, so a null at any listed path is refused.
    bool null() override { return value(k_null); }
    bool boolean(bool) override { return value(k_bool); }
    // The parser reports negative and non-negative integers separately; both count as integers
    // here, and neither sign nor range is checked.
    bool number_integer(number_integer_t) override { return value(k_integer); }
    bool number_unsigned(number_unsigned_t) override { return value(k_integer); }
    bool number_float(number_float_t, const string_t&) override { return value(k_number); }
    bool string(string_t& s) override {
        if (!value(k_string)) return false;
        // Compared after value(), which has just put the "[]" on the path.
        if (path == "extensionsRequired[]") required.push_back(s);
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(k_object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(k_array); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        level& l = levels.back();
        path.resize(l.pathlen);
        const std::string base = path;
        // Messages show the key as written, while the path may hold "*" instead:
        // attributes.POSITION is looked up as attributes.* but reported by its own name.
        l.key = k;
        path += (path.empty() ? "" : ".") + (ismap(base) ? std::string("*") : k);
        return true;
    }
    // Stops without setting why, so scanjson still returns true on a syntax error: its true means
    // that no rule was broken, not that the text is well formed.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Nesting and data: URIs by the bytes alone, before any parser sees them.
bool measure(const char* text, size_t size, std::string& why) {
    int depth = 0;
    uint64_t datauris = 0;
    for (size_t i = 0; i < size; i++) {
        const char c = text[i];
        if (c == '"') {
            // Strings are skipped whole so that brackets inside them do not count as nesting. A
            // backslash skips two bytes, which keeps an escaped quote from ending the string.
            const size_t from = ++i;
            while (i < size && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            // An unterminated string, or a backslash as the last byte, can leave i at or past
            // size, hence the min. The "data:" prefix counts towards the total, which runs over
            // the whole text.
            if (size - from >= 5 && std::memcmp(text + from, "data:", 5) == 0) datauris += std::min(i, size) - from;
            if (datauris > maxdatauris) {
                why = "its data: URIs hold more than " + std::to_string(maxdatauris >> 20) +
                      " MiB; save the scene as .glb, or with its buffers and images in files beside it";
                return false;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > maxnesting) {
                why = "its JSON nests deeper than " + std::to_string(maxnesting) + " levels (byte " + std::to_string(i) + ")";
                return false;
            }
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return true;
}

}  // namespace

// If measure refuses the text, required is left as it was; otherwise it is replaced, even when a
// type error stopped the parse partway. On success why is emptied.
bool scanjson(const char* text, size_t size, std::vector<std::string>& required, std::string& why) {
    if (!measure(text, size, why)) return false;
    scanner s;
    // The last argument turns off strict mode: the parser stops after the top value and does not
    // insist that the text ends there.
    nlohmann::json::sax_parse(text, text + size, &s, nlohmann::json::input_format_t::json, false);
    why = s.why;
    required = std::move(s.required);
    return why.empty();
}

// On success text points into data, without a copy or a terminating zero, so data must outlive it
// and length must go with it. On false neither output is touched.
bool glbjson(const uint8_t* data, size_t size, const char*& text, size_t& length) {
    if (size < 20) return false;
    // Little-endian whatever the host, and free of alignment demands; the casts come before the
    // shifts so that a high top byte does not shift into an int's sign bit.
    auto u32 = [&](size_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24; };
    const uint32_t n = u32(12);
    // The first chunk's type must read "JSON" in ASCII. Its length is compared with size - 20,
    // which cannot wrap after the test above, rather than added to 20.
    if (u32(16) != 0x4E4F534A || n > size - 20) return false;
    text = reinterpret_cast<const char*>(data + 20);
    length = n;
    return true;
}

namespace {

std::string cut(const std::string& s, bool quote) {
    const size_t most = 64;
    std::string c = s;
    if (c.size() > most) {
        // c[at] is the first byte to be dropped. If a two-byte character fills bytes 63 and 64, at
        // steps back from 64 to 63 and the whole character goes.
        size_t at = most;
        while (at > 0 && (static_cast<unsigned char>(c[at]) & 0xc0) == 0x80) at--;  // not inside a UTF-8 character
        c.resize(at);
    }
    std::string shown = shownname(c);
    // A name that shownname returns already starting with a double quote gets no second pair; an
    // empty one becomes ''.
    if (quote && (shown.empty() || shown[0] != '"')) shown = "'" + shown + "'";
    // Compares the lengths before shownname, which may change them; a 100-byte ASCII name ends in
    // "... (100 bytes)".
    return c.size() < s.size() ? shown + "... (" + std::to_string(s.size()) + " bytes)" : shown;
}

}  // namespace

std::string echoed(const std::string& s) { return cut(s, true); }
std::string bare(const std::string& s) { return cut(s, false); }
