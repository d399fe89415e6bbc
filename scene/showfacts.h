#pragma once
// The show's fixed facts, each written once: the production's files, the animation rate, the picture's
// size, the fixed images with their texture names, and the five cards drawn over the picture. Here in
// scene/ because the lowest layer that takes one of them (the loaders, the production's file names)
// reads from here; the drawing, the programs and the tools all do.
#include <cstdint>
#include <limits>

// The production's files, as the system names them (the host path layer maps them) and as a line shows
// them.
constexpr const char* meshfilename = "data\\1.plm";
constexpr const char* animfilename = "data\\1a.plm";
constexpr const char* musicfilename = "data\\track.mp3";
constexpr const char* profilefilename = "data\\profile.txt";  // the drawing profile, when there is one
constexpr const char* meshfileshown = "data/1.plm";
constexpr const char* animfileshown = "data/1a.plm";
constexpr const char* musicfileshown = "data/track.mp3";
constexpr const char* profilefileshown = "data/profile.txt";

// Animation frames a second of play time.
constexpr int32_t animrate = 15;

// The picture the show is made for; set-up's viewport, the overlays' space and the cams' frame.
constexpr int32_t picturewidth = 640;
constexpr int32_t pictureheight = 480;

// The texture names the fixed images load under. The object texture table binds the first eight; the
// cards are the title and the four credits.
enum fixedname : uint32_t {
    tex_sunset = 13,
    tex_daisy = 14,
    tex_floor = 15,
    tex_eyes = 16,
    tex_wing = 17,
    tex_title = 19,     // gfx\plova.tga
    tex_evrgreen = 20,
    tex_skin = 21,
    tex_credit1 = 190,  // gfx\n.tga
    tex_credit2 = 191,  // gfx\c.tga
    tex_credit3 = 192,  // gfx\w.tga
    tex_credit4 = 193,  // gfx\f.tga
};

// The twelve fixed images in load order.
struct fixedtexture {
    const char* path;
    uint32_t texname;
};
constexpr fixedtexture fixedtextures[12] = {
    {"gfx\\sunset.tga", tex_sunset},     {"gfx\\daisy.tga", tex_daisy},       {"gfx\\eyes.tga", tex_eyes},
    {"gfx\\floor.tga", tex_floor},       {"gfx\\wing.tga", tex_wing},         {"gfx\\plova.tga", tex_title},
    {"gfx\\n.tga", tex_credit1},         {"gfx\\c.tga", tex_credit2},         {"gfx\\w.tga", tex_credit3},
    {"gfx\\f.tga", tex_credit4},         {"gfx\\evrgreen.tga", tex_evrgreen}, {"gfx\\skin.tga", tex_skin},
};

// How a card's alpha moves each frame it is drawn: down by 0.01 while above 0.15, down by 0.01, or not.
enum cardfade { fade_floored, fade_down, fade_none };

// A card is drawn while the stream position (the byte offset of the MP3 frame heard) is at or past from
// and before until, in this order, at its alpha, which starts at alpha and then fades.
struct card {
    const char* image;
    uint32_t texname;
    int64_t from, until;
    cardfade fade;
    float alpha;
};
constexpr int64_t cardalways = std::numeric_limits<int64_t>::min();  // from: since the start
constexpr int64_t cardforever = std::numeric_limits<int64_t>::max(); // until: to the end
constexpr card cards[5] = {
    {"gfx\\plova.tga", tex_title, cardalways, 342000, fade_floored, 1.0f},
    {"gfx\\n.tga", tex_credit1, 342500, cardforever, fade_down, 0.5f},
    {"gfx\\c.tga", tex_credit2, 377000, cardforever, fade_down, 0.5f},
    {"gfx\\w.tga", tex_credit3, 412000, cardforever, fade_down, 0.5f},
    {"gfx\\f.tga", tex_credit4, 447000, cardforever, fade_none, 0.3f},
};
constexpr bool iscard(uint32_t texname) {
    for (const card& c : cards)
        if (c.texname == texname) return true;
    return false;
}
// The position where a card's condition first changes: the title's end, a credit's coming.
constexpr int64_t cardchange(const card& c) { return c.from == cardalways ? c.until : c.from; }
