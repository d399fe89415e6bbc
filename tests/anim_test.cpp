#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "anim/anim.h"
#include "tests/heard.h"
#include "tools/writer/writer.h"

namespace {

const float pi = 3.14159265358979f;

// Geomobjs that carry only a name, as initanim sees them.
struct objs {
    geomobj* list = nullptr;
    int32_t count = 0;
    explicit objs(std::vector<std::string> names) : count(int32_t(names.size())) {
        list = new geomobj[names.size()];
        for (size_t i = 0; i < names.size(); i++) {
            list[i].name = new char[names[i].size() + 1];
            std::memcpy(list[i].name, names[i].c_str(), names[i].size() + 1);
        }
    }
    ~objs() { delete[] list; }
};

void put16(std::vector<uint8_t>& b, size_t at, int16_t v) {
    b[at] = uint8_t(uint16_t(v) & 0xff);
    b[at + 1] = uint8_t(uint16_t(v) >> 8);
}

wkey countkey(int16_t frame, float base) {
    wkey k;
    k.frame = frame;
    for (int i = 0; i < 12; i++) k.k[i] = base + float(i);
    return k;
}

// One camera, tracks for bod and fly; leaf is never named.
wanim sample() {
    wanim a;
    a.reserved = 77;
    a.firstframe = -3;
    a.lastframe = 450;
    a.spare = 9;
    a.lightcount = 2;
    wcam c;
    c.fov = {0.75f, 0.5f};
    c.pos = {{0, vset(1, 2, 3)}, {30, vset(4, 5, 6)}};
    c.target = {{0, vset(0, 10, 0)}, {10, vset(0, 20, 0)}, {20, vset(0, 30, 0)}};
    a.cams.push_back(c);
    wtrack bod;
    bod.name = "bod";
    bod.keys = {countkey(0, 1), countkey(12, 101)};
    wtrack fly;
    fly.name = "fly";
    fly.keys = {movekey(5, vset(7, 8, 9))};
    a.tracks = {bod, fly};
    return a;
}

class AnimLoad : public testing::Test {
protected:
    std::string dir;
    std::string out, err;
    objs objects{{"bod", "fly", "leaf"}};

    void SetUp() override {
        char tmpl[] = "/tmp/animtest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes the bytes as data/1a.plm and loads them through the system path in the folder, keeping
    // what the loader tells.
    int32_t load(anim& a, const std::vector<uint8_t>& bytes, const objs* with = nullptr) {
        const objs& o = with ? *with : objects;
        heard told(dir);
        EXPECT_EQ(initanim(told.ctx, a, o.list, o.count), anim_loaded);
        EXPECT_TRUE(writefile(dir + "/data/1a.plm", bytes));
        int32_t status = loadanim(told.ctx, a, "data\\1a.plm");
        out = told.out;
        err = told.err;
        return status;
    }
};

TEST_F(AnimLoad, ReadsHeaderCamerasAndTracks) {
    anim a;
    ASSERT_EQ(load(a, writeanim(sample())), anim_loaded) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(a.initialized, 1);
    EXPECT_EQ(a.firstframe, -3);
    EXPECT_EQ(a.lastframe, 450);
    EXPECT_EQ(a.spare, 9);
    EXPECT_EQ(a.lightcount, 2);
    EXPECT_NE(a.lightlist, nullptr);

    ASSERT_EQ(a.camcount, 1);
    const cam& c = a.camlist[0];
    ASSERT_EQ(c.fovcount, 2);
    EXPECT_EQ(c.fovlist[0], 0.75f);
    EXPECT_EQ(c.fovlist[1], 0.5f);
    ASSERT_EQ(c.poscount, 2);
    EXPECT_EQ(c.poslist[1].frame, 30);
    EXPECT_EQ(c.poslist[1].point.x, 4.0f);
    EXPECT_EQ(c.poslist[1].point.z, 6.0f);
    ASSERT_EQ(c.targetcount, 3);
    EXPECT_EQ(c.targetlist[2].frame, 20);
    EXPECT_EQ(c.targetlist[2].point.y, 30.0f);

    ASSERT_EQ(a.trackcount, 3);
    EXPECT_STREQ(a.tracks[2].name, "leaf");
    const animtrack& bod = a.tracks[0];
    ASSERT_EQ(bod.keycount, 2);
    EXPECT_EQ(bod.animkeylist[1].frame, 12);
    // The 12 floats fill rows 0..3 in file order; column 3 is 0, 0, 0, 1.
    const float want[16] = {101, 102, 103, 0, 104, 105, 106, 0, 107, 108, 109, 0, 110, 111, 112, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(bod.animkeylist[1].transform.m[i], want[i]) << i;
    ASSERT_EQ(a.tracks[1].keycount, 1);
    EXPECT_EQ(a.tracks[1].animkeylist[0].transform.m[13], 8.0f);
    EXPECT_EQ(a.tracks[2].keycount, 0);
    EXPECT_EQ(a.tracks[2].animkeylist, nullptr);
}

TEST_F(AnimLoad, MinimalFilesLoad) {
    // End marker right after the header: no cams, no lights, no keys anywhere.
    wanim bare;
    anim a;
    ASSERT_EQ(load(a, writeanim(bare)), anim_loaded) << err;
    EXPECT_EQ(a.camcount, 0);
    EXPECT_EQ(a.lightcount, 0);
    for (int32_t i = 0; i < a.trackcount; i++) EXPECT_EQ(a.tracks[i].keycount, 0);

    // Cameras with empty lists, then the end marker; what follows it is never read.
    wanim empty;
    empty.cams.resize(2);
    std::vector<uint8_t> bytes = writeanim(empty);
    bytes.insert(bytes.end(), {0xff, 0xff, 'x'});
    anim b;
    ASSERT_EQ(load(b, bytes), anim_loaded) << err;
    ASSERT_EQ(b.camcount, 2);
    EXPECT_EQ(b.camlist[1].fovcount, 0);
    EXPECT_EQ(b.camlist[1].poscount, 0);
    EXPECT_EQ(b.camlist[1].targetcount, 0);
}

TEST_F(AnimLoad, TrackRecordsByName) {
    // A later record replaces an earlier one; any non-zero marker announces a record.
    wanim w;
    wtrack first, second, fly;
    first.name = "bod";
    first.keys = {movekey(0, vset(1, 0, 0)), movekey(5, vset(2, 0, 0))};
    second.marker = -1;
    second.name = "bod";
    second.keys = {movekey(3, vset(9, 0, 0))};
    fly.marker = 1234;
    fly.name = "fly";
    fly.keys = {movekey(1, vset(0, 0, 0))};
    w.tracks = {first, second, fly};
    anim a;
    ASSERT_EQ(load(a, writeanim(w)), anim_loaded) << err;
    ASSERT_EQ(a.tracks[0].keycount, 1);
    EXPECT_EQ(a.tracks[0].animkeylist[0].frame, 3);
    EXPECT_EQ(a.tracks[0].animkeylist[0].transform.m[12], 9.0f);
    EXPECT_EQ(a.tracks[1].keycount, 1);

    // Two geomobjs with one name: only the first gets keys. An 11-character name is read whole.
    objs twins({"bod", "bod", "abcdefghijk"});
    wanim t;
    wtrack b, longest;
    b.name = "bod";
    b.keys = {movekey(0, vset(0, 0, 0))};
    longest.name = "abcdefghijk";
    longest.keys = {movekey(0, vset(0, 0, 0)), movekey(1, vset(0, 0, 0))};
    t.tracks = {b, longest};
    anim c;
    ASSERT_EQ(load(c, writeanim(t), &twins), anim_loaded) << err;
    EXPECT_EQ(findtrack(c, "bod"), 0);
    EXPECT_EQ(c.tracks[0].keycount, 1);
    EXPECT_EQ(c.tracks[1].keycount, 0);
    EXPECT_EQ(c.tracks[2].keycount, 2);
}

TEST_F(AnimLoad, RecordsWithoutKeysWarnAndGoOn) {
    wanim w;
    wtrack had, none, negative;
    had.name = "bod";
    had.keys = {movekey(0, vset(1, 1, 1))};
    none.name = "bod";  // replaces the keys above with none
    none.keycount = 0;
    negative.name = "fly";
    negative.keycount = 0;
    w.tracks = {had, none, negative};
    std::vector<uint8_t> bytes = writeanim(w);
    put16(bytes, bytes.size() - 4, -2);  // the last record's key count, before the end marker
    anim a;
    ASSERT_EQ(load(a, bytes), anim_loaded) << err;
    EXPECT_EQ(out, "no animakeys!\nno animakeys!\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(a.tracks[0].keycount, 0);
    EXPECT_EQ(a.tracks[0].animkeylist, nullptr);
    EXPECT_EQ(a.tracks[1].keycount, -2);
    EXPECT_EQ(a.tracks[1].animkeylist, nullptr);
}

TEST_F(AnimLoad, NamesMatchExactly) {
    for (const char* name : {"Bod", "bo", "bodx", "", "leaf "}) {
        wanim w;
        wtrack t;
        t.name = name;
        t.keys = {movekey(0, vset(0, 0, 0))};
        w.tracks = {t};
        anim a;
        EXPECT_EQ(load(a, writeanim(w)), anim_refused) << name;
        EXPECT_EQ(err, "Corrupted file\n");  // a matter of content: no system text
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST_F(AnimLoad, NameLongerThanElevenIsRefused) {
    objs longname({"abcdefghijkl"});
    wanim w;
    wtrack t;
    t.name = "abcdefghijkl";
    t.keys = {movekey(0, vset(0, 0, 0))};
    w.tracks = {t};
    anim a;
    EXPECT_EQ(load(a, writeanim(w), &longname), anim_unreadable);
    EXPECT_EQ(err, "data/1a.plm: track name 'abcdefghijkl' is longer than 11 characters (byte 26)\n");
    EXPECT_EQ(a.tracks[0].keycount, 0);
}

TEST_F(AnimLoad, MagicMustMatchAllTwelveBytes) {
    struct row {
        size_t at;
        uint8_t byte;
    } rows[] = {{1, 'p'}, {7, 'a'}, {11, 'X'}, {0, 0}};
    for (const row& r : rows) {
        std::vector<uint8_t> bytes = writeanim(sample());
        bytes[r.at] = r.byte;
        anim a;
        EXPECT_EQ(load(a, bytes), anim_unreadable) << r.at;
        EXPECT_EQ(err, "This is not a valid anim file\n");
        EXPECT_EQ(a.camcount, 0);
    }
    // A file too short to hold the magic, and one that is not an anim file at all.
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{'_', 'P', 'e', 'x'}, std::vector<uint8_t>{}}) {
        anim a;
        EXPECT_EQ(load(a, bytes), anim_unreadable);
        EXPECT_NE(err, "");
    }
}

TEST_F(AnimLoad, NegativeListCountsFailLikeExhaustedAllocation) {
    // Offsets in a file with one camera record whose lists are empty.
    struct row {
        size_t at;
        const char* label;
    } rows[] = {
        {20, "nomem @ cam list init"},
        {22, "nomem @ light list init"},
        {24, "camera fovlist"},
        {26, "camera animlist 1"},
        {28, "camera animlist 2"},
    };
    wanim w;
    w.cams.resize(1);
    for (const row& r : rows) {
        std::vector<uint8_t> bytes = writeanim(w);
        put16(bytes, r.at, -1);
        anim a;
        EXPECT_EQ(load(a, bytes), anim_refused) << r.label;
        EXPECT_EQ(err, std::string(r.label) + ": " + std::strerror(ENOMEM) + "\n");
    }
}

TEST_F(AnimLoad, OrderAndStateFailures) {
    std::vector<uint8_t> bytes = writeanim(sample());
    ASSERT_TRUE(writefile(dir + "/data/1a.plm", bytes));
    std::string sys = dir + "\\data\\1a.plm";

    // A system path may also name the file whole, outside any root.
    anim never;
    heard told;
    EXPECT_EQ(loadanim(told.ctx, never, sys.c_str()), anim_uninitialised);
    EXPECT_EQ(told.err, "animation not initialized\n");

    anim empty;
    EXPECT_EQ(initanim(told.ctx, empty, nullptr, 0), anim_loaded);
    EXPECT_EQ(empty.initialized, 1);
    told.clear();
    EXPECT_EQ(loadanim(told.ctx, empty, sys.c_str()), anim_unreadable);
    EXPECT_EQ(told.err, "animation not initialized\n");

    anim a;
    ASSERT_EQ(initanim(told.ctx, a, objects.list, objects.count), anim_loaded);
    std::string missing = dir + "\\data\\2a.plm";
    told.clear();
    EXPECT_EQ(loadanim(told.ctx, a, missing.c_str()), anim_unreadable);
    EXPECT_EQ(told.err, std::string("Unable to open file: ") + std::strerror(ENOENT) + "\n");

    // The data set was made on a case-insensitive file system; the root is taken as it stands.
    heard inside(dir);
    EXPECT_EQ(loadanim(inside.ctx, a, "DATA\\1A.PLM"), anim_loaded);
    std::string shouted = dir + "\\DATA\\1A.PLM";
    EXPECT_EQ(loadanim(told.ctx, a, shouted.c_str()), anim_loaded);
    EXPECT_EQ(a.tracks[0].keycount, 2);
}

TEST_F(AnimLoad, FindTrack) {
    anim a;
    ASSERT_EQ(initanim(heard().ctx, a, objects.list, objects.count), anim_loaded);
    EXPECT_EQ(findtrack(a, "bod"), 0);
    EXPECT_EQ(findtrack(a, "leaf"), 2);
    EXPECT_EQ(findtrack(a, "lea"), -1);
    EXPECT_EQ(findtrack(a, "LEAF"), -1);
    // The table holds copies: the scene's names may change without touching it.
    objects.list[0].name[0] = 'X';
    EXPECT_EQ(findtrack(a, "bod"), 0);
}

// Cut inside the second key of bod: the one line names the list and the offset where it ended (every
// prefix of a file is swept in truncation_test).
TEST_F(AnimLoad, TruncationNamesTheListAndWhereItEnded) {
    std::vector<uint8_t> full = writeanim(sample());
    size_t bodkeys = 24 + 2 + 8 + 2 + 28 + 2 + 42 + 2 + 4 + 2;
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(bodkeys + 50 + 10));
    anim a;
    EXPECT_EQ(load(a, cut), anim_unreadable);
    EXPECT_EQ(err, std::string("data/1a.plm: ") + "file ends inside the keys of object 'bod' (byte " +
                       std::to_string(bodkeys) + ")\n");
}

TEST_F(AnimLoad, CountsBeyondTheFileAreRefusedBeforeAllocating) {
    struct row {
        size_t at;
        const char* list;
    } rows[] = {
        {20, "the camera records"},
        {24, "the field-of-view list of camera 0"},
        {26 + 8, "the position keys of camera 0"},
        {26 + 8 + 2 + 28, "the target keys of camera 0"},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> bytes = writeanim(sample());
        put16(bytes, r.at, 32767);
        anim a;
        EXPECT_EQ(load(a, bytes), anim_unreadable) << r.list;
        EXPECT_NE(err.find(std::string("file ends inside ") + r.list + " (byte "), std::string::npos) << err;
    }
    wanim w;
    wtrack t;
    t.name = "fly";
    t.keycount = 32767;
    t.keys = {movekey(0, vset(0, 0, 0))};
    w.tracks = {t};
    anim a;
    EXPECT_EQ(load(a, writeanim(w)), anim_unreadable);
    EXPECT_NE(err.find("the keys of object 'fly'"), std::string::npos) << err;
    EXPECT_EQ(a.tracks[1].keycount, 0);
}

TEST(AnimBind, SharesListsAndPairsByPosition) {
    objs o({"bod", "fly"});
    anim a;
    ASSERT_EQ(initanim(heard().ctx, a, o.list, o.count), anim_loaded);
    a.firstframe = -2;
    a.lastframe = 99;
    a.spare = 5;
    a.tracks[1].animkeylist = new animkey[3]();
    a.tracks[1].keycount = 3;
    a.camcount = 3;
    a.camlist = new cam[3];
    for (int i = 0; i < 3; i++) {
        a.camlist[i].poslist = new camkey[1]();
        a.camlist[i].poscount = 1;
        a.camlist[i].targetlist = new camkey[2]();
        a.camlist[i].targetcount = 2;
        a.camlist[i].fovlist = new float[1]();
        a.camlist[i].fovcount = 1;
    }

    // More records than cams: the extra record is never used.
    scene s;
    s.geomobjlist = o.list;
    s.geomobjcount = o.count;
    s.camlist = new cam[2];
    s.camcount = 2;
    bindanim(s, a);
    EXPECT_EQ(o.list[0].animkeylist, nullptr);
    EXPECT_EQ(o.list[0].keycount, 0);
    EXPECT_EQ(o.list[1].animkeylist, a.tracks[1].animkeylist);
    EXPECT_EQ(o.list[1].keycount, 3);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(s.camlist[i].poslist, a.camlist[i].poslist) << i;
        EXPECT_EQ(s.camlist[i].targetlist, a.camlist[i].targetlist) << i;
        EXPECT_EQ(s.camlist[i].targetcount, 2) << i;
        EXPECT_EQ(s.camlist[i].fovlist, a.camlist[i].fovlist) << i;
    }
    EXPECT_EQ(s.firstframe, -2);
    EXPECT_EQ(s.lastframe, 99);
    EXPECT_EQ(s.spare, 5);

    // Fewer records than cams: the cams past them have no keys.
    delete[] s.camlist;
    s.camlist = new cam[5];
    s.camcount = 5;
    bindanim(s, a);
    EXPECT_EQ(s.camlist[2].poslist, a.camlist[2].poslist);
    for (int i = 3; i < 5; i++) {
        EXPECT_EQ(s.camlist[i].poslist, nullptr);
        EXPECT_EQ(s.camlist[i].poscount, 0);
        EXPECT_EQ(s.camlist[i].targetcount, 0);
        EXPECT_EQ(s.camlist[i].fovlist, nullptr);
    }
    s.geomobjlist = nullptr;  // owned by o
    s.geomobjcount = 0;
}

TEST(AnimSelect, KeyInForce) {
    struct row {
        std::vector<int16_t> frames;
        int32_t f;
        int32_t want;
    } rows[] = {
        {{0, 10, 20}, -5, 0},
        {{0, 10, 20}, 0, 0},
        {{0, 10, 20}, 9, 0},
        {{0, 10, 20}, 10, 1},
        {{0, 10, 20}, 19, 1},
        {{0, 10, 20}, 20, 2},
        {{0, 10, 20}, 1000, 2},
        {{5, 10}, 0, 0},             // before key 0's frame
        {{0, 5, 5, 9}, 5, 2},        // the last of equal frames
        {{0, 5, 5, 9}, 4, 0},
        {{0, 10, 5}, 7, 0},          // out of order: stops at the first later key
        {{0, 10, 5}, 12, 2},
        {{0, 30, 5, 6}, 20, 0},
        {{40}, -100, 0},             // a single key, whatever the frame
        {{40}, 100, 0},
        {{0, -32768}, 100, 1},       // frames widen with their sign
        {{0, 32767}, 40000, 1},
        {{0, 32767}, -40000, 0},
        {{}, 5, -1},
    };
    for (const row& r : rows) {
        std::vector<animkey> ak(r.frames.size());
        std::vector<camkey> ck(r.frames.size());
        for (size_t i = 0; i < r.frames.size(); i++) ak[i].frame = ck[i].frame = r.frames[i];
        int32_t n = int32_t(r.frames.size());
        EXPECT_EQ(selectkey(ak.data(), n, r.f), r.want) << "frame " << r.f << ", " << n << " keys";
        EXPECT_EQ(selectkey(ck.data(), n, r.f), r.want) << "frame " << r.f << ", " << n << " keys";
    }
    // A negative count (a record with a negative key count) names no key either.
    EXPECT_EQ(selectkey(static_cast<const animkey*>(nullptr), -3, 0), -4);
}

// The cursor's selection against the scan from key 0, on random tracks of every shape and frame
// sequences that step on, stand still, jump back and leap ahead.
TEST(AnimSelect, CursorGivesTheScansAnswerEverywhere) {
    uint32_t seed = 7;
    auto rnd = [&](int32_t lo, int32_t hi) {  // lo to hi, both included
        seed = seed * 1664525u + 1013904223u;
        return lo + int32_t((uint64_t(seed >> 4) * uint64_t(int64_t(hi) - lo + 1)) >> 28);
    };
    enum shape { ascending, duplicates, shuffled, descending, mostlyascending };
    const struct {
        const char* what;
        shape kind;
        int32_t count;
        int32_t lo, hi;      // frames
        int32_t misplaced;   // the key put out of order: the latest frame there, or the earliest last
    } tracks[] = {
        {"empty", ascending, 0, 0, 0},           {"one key", ascending, 1, 0, 50},
        {"two keys", ascending, 2, -5, 5},       {"two keys out of order", descending, 2, -5, 5},
        {"ascending", ascending, 40, 0, 300},    {"ascending, negative", ascending, 40, -32768, -32000},
        {"runs of equal frames", duplicates, 60, 0, 20},
        {"shuffled", shuffled, 50, -100, 100},   {"descending", descending, 30, -50, 50},
        {"one key out of place", mostlyascending, 80, 0, 400, 40},
        {"key 1 out of place", mostlyascending, 10, 0, 50, 1},
        {"the last key out of place", mostlyascending, 10, 0, 50, 9},
        {"long, ascending", ascending, 32767, -32768, 32767},
        {"long, one key out of place", mostlyascending, 32767, -32768, 32767, 20000},
    };
    for (const auto& t : tracks) {
        std::vector<int16_t> frames(size_t(t.count));
        for (int16_t& f : frames) f = int16_t(rnd(t.lo, t.hi));
        if (t.kind == ascending || t.kind == duplicates || t.kind == mostlyascending) std::sort(frames.begin(), frames.end());
        if (t.kind == descending) std::sort(frames.rbegin(), frames.rend());
        if (t.kind == duplicates)
            for (size_t i = 1; i < frames.size(); i++)
                if (rnd(0, 1)) frames[i] = frames[i - 1];
        if (t.kind == mostlyascending) frames[size_t(t.misplaced)] = int16_t(t.misplaced + 1 < t.count ? t.hi : t.lo);
        std::vector<animkey> ak(frames.size());
        std::vector<camkey> ck(frames.size());
        for (size_t i = 0; i < frames.size(); i++) ak[i].frame = ck[i].frame = frames[i];

        const int32_t span = t.hi - t.lo + 40;
        for (int sequence = 0; sequence < 6; sequence++) {
            keycursor acur, ccur;
            int64_t at = rnd(t.lo - 20, t.hi + 20);
            for (int step = 0; step < 400; step++) {
                const int move = rnd(0, 9);
                if (move < 5) at += rnd(0, 3);                 // on, or standing still
                else if (move < 7) at -= rnd(1, span / 4 + 1); // back
                else if (move < 8) at += rnd(1, span);         // far ahead
                else if (move < 9) at = rnd(t.lo - 20, t.hi + 20);
                else at = rnd(0, 1) ? INT32_MIN + rnd(0, 2) : INT32_MAX - rnd(0, 2);
                at = std::min<int64_t>(std::max<int64_t>(at, INT32_MIN), INT32_MAX);
                const int32_t f = int32_t(at);
                const int32_t want = selectkey(ak.data(), t.count, f);
                ASSERT_EQ(selectkey(ak.data(), t.count, f, acur), want) << t.what << ", frame " << f << ", step " << step;
                ASSERT_EQ(selectkey(ck.data(), t.count, f, ccur), want) << t.what << ", frame " << f << ", step " << step;
            }
        }
    }

    // One cursor handed another list starts afresh with it, and back again.
    std::vector<animkey> a(3), b(3);
    for (int i = 0; i < 3; i++) a[size_t(i)].frame = int16_t(10 * i), b[size_t(i)].frame = int16_t(100 * i);
    keycursor cur;
    EXPECT_EQ(selectkey(a.data(), 3, 25, cur), 2);
    EXPECT_EQ(selectkey(b.data(), 3, 25, cur), 0);
    EXPECT_EQ(selectkey(b.data(), 2, 150, cur), 1);
    EXPECT_EQ(selectkey(a.data(), 3, 15, cur), 1);
    EXPECT_EQ(selectkey(static_cast<const animkey*>(nullptr), -3, 0, cur), -4);
}

void expectnear(vec3 a, vec3 b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

bool finite(const matrix& m) {
    for (float e : m.m)
        if (!std::isfinite(e)) return false;
    return true;
}

// A cam with one position and one target key.
struct onecam {
    camkey pos[1], target[1];
    cam c;
    onecam(vec3 eye, vec3 at) {
        pos[0] = {0, eye};
        target[0] = {0, at};
        c.poslist = pos;
        c.poscount = 1;
        c.targetlist = target;
        c.targetcount = 1;
    }
};

TEST(AnimCamera, TargetLandsOnTheLineOfSight) {
    struct row {
        vec3 eye, target;
        float len;
    } rows[] = {
        {{0, 0, 0}, {0, 10, 0}, 10},
        {{1, 2, 3}, {1, 12, 3}, 10},
        {{0, 0, 0}, {5, 0, 0}, 5},
        {{0, 0, 0}, {-5, 0, 0}, 5},
        {{0, 0, 0}, {0, -5, 0}, 5},
        {{0, 0, 0}, {0, 3, 4}, 5},
        {{0, 0, 0}, {0, 3, -4}, 5},
        {{-2, 7, 1}, {1, 3, 13}, 13},
        {{0, 0, 0}, {0, 0, 6}, 6},   // straight up
    };
    for (const row& r : rows) {
        onecam k(r.eye, r.target);
        evalcam(k.c, 0);
        SCOPED_TRACE(testing::Message() << "target " << r.target.x << " " << r.target.y << " " << r.target.z);
        EXPECT_EQ(k.c.eye.x, r.eye.x);
        EXPECT_EQ(k.c.eye.y, r.eye.y);
        EXPECT_EQ(k.c.eye.z, r.eye.z);
        expectnear(xformpoint(r.eye, k.c.view), vset(0, 0, 0));
        expectnear(xformpoint(r.target, k.c.view), vset(0, r.len, 0));
    }
}

TEST(AnimCamera, AnglesTurnTheRightWay) {
    // Level, looking along +y: the view is the translation alone.
    onecam ahead(vset(1, 2, 3), vset(1, 12, 3));
    evalcam(ahead.c, 0);
    expectnear(xformpoint(vset(5, -4, 8), ahead.c.view), vset(4, -6, 5), 1e-6f);

    // Looking along +x (yaw +pi/2): world -y is to the right, world +z stays up.
    onecam east(vset(0, 0, 0), vset(5, 0, 0));
    evalcam(east.c, 0);
    expectnear(xformpoint(vset(0, -1, 0), east.c.view), vset(1, 0, 0));
    expectnear(xformpoint(vset(0, 0, 1), east.c.view), vset(0, 0, 1));
    EXPECT_NEAR(east.c.view.m[0], 0, 1e-6f);

    // Target above (pitch -asin 0.8): a point straight above the eye comes out ahead and up.
    onecam up(vset(0, 0, 0), vset(0, 3, 4));
    evalcam(up.c, 0);
    expectnear(xformpoint(vset(0, 0, 5), up.c.view), vset(0, 4, 3));
    EXPECT_NEAR(up.c.view.m[5], 0.6f, 1e-6f);  // the cosine of a pitch whose sine is 0.8
}

TEST(AnimCamera, PositionAndTargetKeysAreSelectedApart) {
    camkey pos[] = {{0, vset(0, 0, 0)}, {30, vset(100, 0, 0)}};
    camkey target[] = {{0, vset(0, 1, 0)}, {10, vset(0, 10, 0)}, {20, vset(200, 20, 0)}};
    cam c;
    c.poslist = pos;
    c.poscount = 2;
    c.targetlist = target;
    c.targetcount = 3;

    evalcam(c, 15);
    EXPECT_EQ(c.eye.x, 0.0f);
    expectnear(xformpoint(target[1].point, c.view), vset(0, 10, 0));
    matrix first = c.view;

    evalcam(c, 30);
    EXPECT_EQ(c.eye.x, 100.0f);
    expectnear(xformpoint(target[2].point, c.view), vset(0, 101.98039f, 0));  // (100, 20, 0) away: sqrt 10400

    // Nothing carries over from one call to the next.
    evalcam(c, 15);
    EXPECT_EQ(std::memcmp(&first, &c.view, sizeof first), 0);
}

TEST(AnimCamera, DegenerateCamsGiveAFiniteView) {
    matrix id;
    identity(id);
    // No keys at all, no position keys, no target keys (a negative count included).
    camkey one[] = {{0, vset(3, 4, 5)}};
    struct row {
        camkey* pos;
        int32_t poscount;
        camkey* target;
        int32_t targetcount;
    } rows[] = {{nullptr, 0, nullptr, 0}, {nullptr, 0, one, 1}, {one, 1, nullptr, 0}, {one, 1, nullptr, -2}};
    for (const row& r : rows) {
        cam c;
        c.poslist = r.pos;
        c.poscount = r.poscount;
        c.targetlist = r.target;
        c.targetcount = r.targetcount;
        for (float& e : c.view.m) e = NAN;
        c.eye = vset(NAN, NAN, NAN);
        evalcam(c, 7);
        EXPECT_EQ(std::memcmp(&c.view, &id, sizeof id), 0);
        EXPECT_EQ(c.eye.x, 0.0f);
        EXPECT_EQ(c.eye.y, 0.0f);
        EXPECT_EQ(c.eye.z, 0.0f);
    }

    // The eye on its target: no turn, the view is the translation alone.
    onecam on(vset(1, 2, 3), vset(1, 2, 3));
    evalcam(on.c, 0);
    ASSERT_TRUE(finite(on.c.view));
    expectnear(xformpoint(vset(0, 0, 0), on.c.view), vset(-1, -2, -3), 0);
    expectnear(xformpoint(vset(1, 0, 0), on.c.view), vset(0, -2, -3), 0);

    // A distance whose square underflows or loses its last bits.
    for (float tiny : {1e-25f, 1e-20f, 3e-23f}) {
        onecam near(vset(0, 0, 0), vset(0, 0, tiny));
        evalcam(near.c, 0);
        EXPECT_TRUE(finite(near.c.view)) << tiny;
        onecam side(vset(0, 0, 0), vset(tiny, tiny, tiny));
        evalcam(side.c, 0);
        EXPECT_TRUE(finite(side.c.view)) << tiny;
    }
}

}  // namespace
