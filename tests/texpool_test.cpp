/*
 * Asks the texture pool for small images written to a scratch folder, then checks the slot it
 * hands back, the text it tells and what is left of the budget. The helper ask makes one request
 * on a pool that outlives it, so slots and budget carry over from one request to the next within a
 * test. The pool is given its budget by reserve before the first request, since each accepted
 * image is charged against it, and a refused one must change neither budget nor slots. The last
 * test opens a GL context and reads the uploaded texels back.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scene/texpool.h"
#include "tests/glcontext.h"
#include "tests/heard.h"
#include "tests/scratchdir.h"
#include "tools/writer/writer.h"

namespace {

// The slot points into the pool's own array, so it is good only while the nogl it came from lives;
// out and err are the text of that single request.
struct asked {
    texslot* slot;
    std::string out, err;
};

// A pool that loads from a folder without uploading, with the presentation's budget.
struct nogl {
    texpool pool;
    std::string root;
    explicit nogl(const scratchdir& dir, int32_t budget = 4194304) : root(dir.path) {
        // Set before any request, so that loading makes no GL call and these tests run without a
        // context.
        pool.upload = nullptr;
        // A budget of 0 skips reserve, leaving the pool as constructed with nothing left; calling
        // reserve with 0 would set status 3 instead.
        if (budget) reserve(pool, budget);
    }
};

asked ask(nogl& g, const char* name) {
    // A new listener for each request keeps earlier messages out of the text compared; only the
    // pool in g lasts.
    heard told(g.root);
    texslot* slot = gettexture(told.ctx, g.pool, name);
    return {slot, told.out, told.err};
}

std::vector<uint8_t> grey(int w, int h, int depth) {
    // Sized at depth / 8 bytes a pixel: 4 x 2 at 24 bits gives 24 bytes. The cast comes first so
    // that the product is taken in size_t.
    return writetga(w, h, depth, std::vector<uint8_t>(size_t(w) * h * (depth / 8), 0x80));
}

TEST(Texpool, Reserve) {
    texpool pool;
    EXPECT_EQ(pool.block, nullptr);
    EXPECT_EQ(pool.left, 0);
    // Zero and negative sizes both give status 3 and leave size at 0. The failure is not final:
    // the valid size below brings status back to 0.
    reserve(pool, 0);
    EXPECT_EQ(pool.status, 3);
    reserve(pool, -5);
    EXPECT_EQ(pool.status, 3);
    EXPECT_EQ(pool.size, 0);
    reserve(pool, 4194304);
    EXPECT_EQ(pool.status, 0);
    EXPECT_EQ(pool.size, 4194304);
    EXPECT_EQ(pool.left, 4194304);
    EXPECT_NE(pool.block, nullptr);
}

TEST(Texpool, GfxPath) {
    struct {
        const char* name;
        const char* want;
    } cases[] = {
        {"C:\\maps\\Leaf.tga", "gfx\\Leaf.tga"}, {"leaf.tga", "gfx\\leaf.tga"},
        {"maps/leaf.tga", "gfx\\maps/leaf.tga"}, {"C:\\maps\\", "gfx\\"},
        {"", "gfx\\"},                           {"\\\\server\\share\\a\\b.tga", "gfx\\b.tga"},
    };
    for (auto& c : cases) EXPECT_EQ(gfxpath(c.name), c.want) << c.name;
}

TEST(Texpool, SameNameInAnyCaseTakesTheSameSlot) {
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("gfx/Leaf.tga"), grey(4, 2, 24)));
    nogl g(dir);
    asked a = ask(g, "C:\\maps\\Leaf.tga");
    ASSERT_EQ(a.slot, &g.pool.slots[0]);
    EXPECT_EQ(a.out + a.err, "");
    EXPECT_STREQ(a.slot->name, "gfx\\Leaf.tga");
    EXPECT_EQ(a.slot->used, 1);
    EXPECT_EQ(a.slot->glname, 0);
    // gfx\leaf.TGA matches the slot's name without regard to case: nothing is loaded again.
    ASSERT_TRUE(writefile(dir.at("gfx/Leaf.tga"), std::vector<uint8_t>()));
    // The file is empty by now, so a second load would be refused and return null; getting the
    // slot back shows that the name was matched first.
    asked b = ask(g, "leaf.TGA");
    EXPECT_EQ(b.slot, a.slot);
    EXPECT_EQ(g.pool.usedcount, 1);
    // One charge of 32 bytes for 4 x 2 pixels, though the file holds only 24 bytes of them; the
    // second request added nothing.
    EXPECT_EQ(g.pool.left, 4194304 - 4 * 2 * 4);
}

TEST(Texpool, MissingImageLeavesItsSlotForTheNext) {
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("gfx/b.tga"), grey(1, 1, 32)));
    nogl g(dir);
    asked a = ask(g, "C:\\maps\\a.tga");
    EXPECT_EQ(a.slot, nullptr);
    EXPECT_EQ(a.err, "loadtga: No such file or directory\n");
    EXPECT_EQ(a.out, " (!)-- Texture 'gfx\\a.tga' not found.\n");
    // A null name marks a free slot, which is why b.tga gets slot 0 below.
    EXPECT_EQ(g.pool.slots[0].name, nullptr);
    asked b = ask(g, "b.tga");
    EXPECT_EQ(b.slot, &g.pool.slots[0]);
    EXPECT_EQ(g.pool.usedcount, 1);
}

TEST(Texpool, HostNamesMatchWithoutRegardToCase) {
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("GFX/MAPS/LEAF.TGA"), grey(1, 1, 24)));
    nogl g(dir);
    EXPECT_NE(ask(g, "maps/leaf.tga").slot, nullptr);
}

TEST(Texpool, NamesCannotLeaveGfx) {
    scratchdir dir;
    // This file exists one level above gfx, so a lookup that followed the dots would find it and
    // return a slot.
    ASSERT_TRUE(writefile(dir.at("secret.tga"), grey(1, 1, 24)));
    // Makes gfx/sub a real folder, so that sub/../../secret.tga would resolve on the host and is
    // not refused merely for a missing folder.
    ASSERT_TRUE(writefile(dir.at("gfx/sub/x"), {}));
    nogl g(dir);
    for (const char* name : {"sub/../../secret.tga", "../secret.tga"}) {
        asked a = ask(g, name);
        EXPECT_EQ(a.slot, nullptr) << name;
        EXPECT_EQ(a.err, "loadtga: No such file or directory\n") << name;
        EXPECT_EQ(a.out, " (!)-- Texture 'gfx\\" + std::string(name) + "' not found.\n");
    }
    EXPECT_EQ(g.pool.usedcount, 0);
}

TEST(Texpool, The129thImageFindsNoSlot) {
    scratchdir dir;
    nogl g(dir);
    std::vector<uint8_t> tiny = grey(1, 1, 24);
    for (int i = 0; i < 129; i++) ASSERT_TRUE(writefile(dir.at("gfx/" + std::to_string(i) + ".tga"), tiny));
    // Slots are handed out in the order of the requests, 0 to 127, which fills the table.
    for (int i = 0; i < 128; i++) ASSERT_EQ(ask(g, (std::to_string(i) + ".tga").c_str()).slot, &g.pool.slots[i]);
    asked last = ask(g, "128.tga");
    EXPECT_EQ(last.slot, nullptr);
    // With the table full this line stands alone: no "not found" line follows, as it does for the
    // other refusals.
    EXPECT_EQ(last.out, "  shit... max texture number reached!\n");
    EXPECT_EQ(last.err, "");
    // A full table still serves the names it holds, again in any case.
    EXPECT_EQ(ask(g, "77.TGA").slot, &g.pool.slots[77]);
}

TEST(Texpool, BudgetIsChargedFourBytesAPixel) {
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("gfx/a.tga"), grey(64, 32, 24)));
    ASSERT_TRUE(writefile(dir.at("gfx/b.tga"), grey(2, 1, 32)));
    ASSERT_TRUE(writefile(dir.at("gfx/c.tga"), grey(1, 1, 32)));
    // Room for a.tga, 64 * 32 * 4 = 8192, and one pixel more. Then b.tga needs 8 with 4 left and
    // is refused, while c.tga needs exactly 4.
    nogl g(dir, 8192 + 4);
    ASSERT_NE(ask(g, "a.tga").slot, nullptr);
    EXPECT_EQ(g.pool.left, 4);  // a 24-bit 64 x 32 image costs 8192
    asked b = ask(g, "b.tga");
    EXPECT_EQ(b.slot, nullptr);
    EXPECT_EQ(b.err, "pool empty!\n");
    EXPECT_EQ(b.out, " (!)-- Texture 'gfx\\b.tga' not found.\n");
    EXPECT_EQ(g.pool.left, 4);
    EXPECT_EQ(g.pool.slots[1].name, nullptr);
    // Exactly what is left is accepted, in the slot the refused image did not take.
    EXPECT_EQ(ask(g, "c.tga").slot, &g.pool.slots[1]);
    EXPECT_EQ(g.pool.left, 0);
}

// Refused on the header's claim alone: nothing is charged and the slot stays free.
TEST(Texpool, ImagesOverTheBudgetCostOnlyTheRefusal) {
    // The second row claims 65535 * 65535 * 4 = 17179344900 bytes, which does not fit 32 bits. Cut
    // to a signed 32-bit value it would be -524284 and pass a test against the budget, so the cost
    // has to be worked out in a wider type.
    struct {
        const char* what;
        int32_t budget;  // 0: the pool was never given one
        int w, h, depth;
        size_t pixelbytes;
    } rows[] = {
        {"one pixel, no budget", 0, 1, 1, 24, 3},
        {"65535 x 65535 claimed, no pixels", 4194304, 65535, 65535, 32, 0},
    };
    for (const auto& r : rows) {
        scratchdir dir;
        ASSERT_TRUE(writefile(dir.at("gfx/a.tga"), writetga(r.w, r.h, r.depth, std::vector<uint8_t>(r.pixelbytes, 0x80))));
        nogl g(dir, r.budget);
        asked a = ask(g, "a.tga");
        EXPECT_EQ(a.slot, nullptr) << r.what;
        EXPECT_EQ(a.err, "pool empty!\n") << r.what;
        EXPECT_EQ(a.out, " (!)-- Texture 'gfx\\a.tga' not found.\n") << r.what;
        EXPECT_EQ(g.pool.left, r.budget) << r.what;
        EXPECT_EQ(g.pool.usedcount, 0) << r.what;
        EXPECT_EQ(g.pool.slots[0].name, nullptr) << r.what;
    }
}

TEST(Texpool, RowsAreStoredBottomUpAndMissingRowsAreZero) {
    scratchdir dir;
    // Three rows of two 24-bit pixels; each row's bytes carry its file row number.
    std::vector<uint8_t> rows;
    // Row 1 holds 16 to 21, row 2 holds 32 to 37 and row 3 holds 48 to 53, so a misplaced byte
    // tells which row it came from.
    for (int row = 1; row <= 3; row++)
        for (int b = 0; b < 6; b++) rows.push_back(uint8_t(row * 16 + b));
    ASSERT_TRUE(writefile(dir.at("gfx/full.tga"), writetga(2, 3, 24, rows)));
    // Cut inside the second row: row two keeps its first bytes, row three is zero.
    ASSERT_TRUE(writefile(dir.at("gfx/cut.tga"), writetga(2, 3, 24, std::vector<uint8_t>(rows.begin(), rows.begin() + 8))));
    nogl g(dir);
    texslot* full = ask(g, "full.tga").slot;
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->width, 2);
    EXPECT_EQ(full->height, 3);
    // A row is 2 * 3 = 6 bytes without padding, so the buffer's last row starts at 12.
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(full->pixels[12 + i], rows[i]);      // file row 1 is the buffer's last
        EXPECT_EQ(full->pixels[i], rows[12 + i]);      // file row 3 the first
    }
    texslot* cut = ask(g, "cut.tga").slot;
    ASSERT_NE(cut, nullptr);
    // The 8 bytes supplied are row 1 whole, stored at 12 to 17, and the first two of row 2, stored
    // at 6 and 7. Row 3 would fill 0 to 5.
    const uint8_t want[18] = {0, 0, 0, 0, 0, 0, 32, 33, 0, 0, 0, 0, 16, 17, 18, 19, 20, 21};
    for (int i = 0; i < 18; i++) EXPECT_EQ(cut->pixels[i], want[i]) << i;
    // A header cut short reads as zeros: a 0 x 0 image of depth 0, which has no format.
    ASSERT_TRUE(writefile(dir.at("gfx/stub.tga"), {0, 0, 2}));
    asked stub = ask(g, "stub.tga");
    EXPECT_EQ(stub.slot, nullptr);
}

TEST(Texpool, DepthsWithoutAnUploadFormatAreRefused) {
    scratchdir dir;
    nogl g(dir);
    // 48 shows that a whole number of bytes a pixel is not enough to be accepted.
    for (int depth : {8, 16, 15, 0, 48}) {
        std::string name = "d" + std::to_string(depth) + ".tga";
        ASSERT_TRUE(writefile(dir.at("gfx/" + name), writetga(2, 2, depth, std::vector<uint8_t>(16, 1))));
        asked a = ask(g, name.c_str());
        EXPECT_EQ(a.slot, nullptr) << depth;
        EXPECT_EQ(a.out, " (!)-- Texture 'gfx\\" + name + "' not found.\n");
        EXPECT_NE(a.err.find("gfx/" + name + ": " + std::to_string(depth) + "-bit images are not supported"),
                  std::string::npos)
            << a.err;
    }
    // One pool took all the refusals, so a slot or a charge kept by one of them would show here.
    EXPECT_EQ(g.pool.usedcount, 0);
    EXPECT_EQ(g.pool.left, 4194304);
    EXPECT_EQ(g.pool.slots[0].name, nullptr);
}

TEST(Texpool, UploadsUnderTheSlotNumber) {
    scratchdir dir;
    glcontext gl;
    ASSERT_TRUE(gl.open(16, 16)) << SDL_GetError();
    // File pixels are B, G, R (, A); they reach GL unchanged, so red and blue trade places.
    const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // 3 x 2
    const std::vector<uint8_t> rgba = {10, 20, 30, 40, 50, 60, 70, 80};                                 // 1 x 2
    ASSERT_TRUE(writefile(dir.at("gfx/first.tga"), grey(1, 1, 24)));
    ASSERT_TRUE(writefile(dir.at("gfx/rgb.tga"), writetga(3, 2, 24, rgb)));
    ASSERT_TRUE(writefile(dir.at("gfx/rgba.tga"), writetga(1, 2, 32, rgba)));
    texpool pool;
    reserve(pool, 4194304);
    // Starts from 4 so that the 1 checked below must come from the pool. The 9-byte rows of
    // rgb.tga would be read as 12 bytes each under an alignment of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const heard told(dir.path);
    // Takes slot 0, so that the cases below land in slots 1 and 2 with texture names of their own.
    ASSERT_NE(gettexture(told.ctx, pool, "first.tga"), nullptr);
    struct {
        const char* name;
        int slot, width, height;
        GLenum format;
        std::vector<uint8_t> texels;  // GL's rows bottom-up: the file's last row first
    } cases[] = {
        {"rgb.tga", 1, 3, 2, GL_RGB, {10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"rgba.tga", 2, 1, 2, GL_RGBA, {50, 60, 70, 80, 10, 20, 30, 40}},
    };
    for (auto& c : cases) {
        texslot* slot = gettexture(told.ctx, pool, c.name);
        ASSERT_EQ(slot, &pool.slots[c.slot]);
        // No starting value equals an expected one, so a query that writes nothing fails its
        // check.
        GLint bound = -1, alignment = 0, w = 0, h = 0, format = 0, mag = 0, min = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        // The upload leaves its texture bound, and the queries below rely on that: they bind
        // nothing themselves.
        EXPECT_EQ(bound, c.slot);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 1);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(format, GLint(c.format));
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        EXPECT_EQ(mag, GL_LINEAR);
        EXPECT_EQ(min, GL_LINEAR);
        std::vector<uint8_t> got(c.texels.size());
        // Under the default pack alignment of 4, GL would pad the 9-byte rows and write past the
        // 18 bytes of got.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, c.format, GL_UNSIGNED_BYTE, got.data());
        EXPECT_EQ(got, c.texels) << c.name;
    }
    // Slot 0 went into texture name 0, the default texture.
    glBindTexture(GL_TEXTURE_2D, 0);
    GLint w0 = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w0);
    EXPECT_EQ(w0, 1);
    // GL keeps an error until it is read, so this one check covers the calls before it too.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
