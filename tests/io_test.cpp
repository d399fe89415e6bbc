// Opening inputs: only regular files, within their bound, and an image read only as far as its header says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/fixtures.h"
#include "io/reader.h"
#include "scene/image.h"
#include "scene/texpool.h"
#include "tests/scratchdir.h"

namespace {

// Each row goes through both ways of opening under the same name, so the two must agree on what is
// refused, except where the bound decides.
TEST(Input, OnlyARegularFileWithinItsBoundOpens) {
    scratchdir dir;
    ASSERT_TRUE(writefile(dir.at("hundred"), std::vector<uint8_t>(100, 7)));
    ASSERT_TRUE(writefile(dir.at("more"), std::vector<uint8_t>(101, 7)));
    ASSERT_EQ(::mkfifo(dir.at("pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(dir.at("folder").c_str(), 0755), 0);
    // The link resolves to a character device, so this row expects the refusal to depend on what
    // the link leads to.
    ASSERT_EQ(::symlink("/dev/zero", dir.at("zero").c_str()), 0);
    struct row {
        const char* path;
        bool opens;
        const char* refusal;  // with error 0; empty: error tells why
    };
    const row rows[] = {
        {"hundred", true, ""},  // exactly the bound
        {"more", false, "more: 101 bytes, more than the 100 this file may hold"},
        {"pipe", false, "pipe: not a regular file"},
        {"folder", false, "folder: not a regular file"},
        {"zero", false, "zero: not a regular file"},
        {"missing", false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        reader rd;
        EXPECT_EQ(openreader(rd, dir.at(r.path), r.path, 100), r.opens);
        EXPECT_EQ(rd.refusal, r.refusal);
        if (r.opens) {
            EXPECT_EQ(rd.end, 100u);
            EXPECT_EQ(readu8(rd, "a byte"), 7);
        } else {
            // A non-empty refusal means the file was found but turned down, so error stays 0; only
            // "missing" has an empty one here and expects ENOENT.
            EXPECT_EQ(rd.error, *r.refusal ? 0 : ENOENT);
            EXPECT_EQ(rd.size, 0u);
        }
        // The stepwise open refuses the same things, with no bound of its own.
        reader st;
        // "more" is the one row whose result flips, since its 101 bytes only break the bound of
        // 100 passed above.
        EXPECT_EQ(openprefix(st, dir.at(r.path), r.path), r.opens || std::string(r.path) == "more");
    }
}

TEST(Input, APrefixIsReadOnlyAsFarAsAsked) {
    scratchdir dir;
    std::vector<uint8_t> bytes(1000);
    // Stepping by 7 modulo 256 repeats only after 256 bytes, so data read from a slightly wrong
    // offset would not match.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
    ASSERT_TRUE(writefile(dir.at("f"), bytes));
    reader r;
    ASSERT_TRUE(openprefix(r, dir.at("f"), "f"));
    EXPECT_EQ(r.size, 0u);
    ASSERT_TRUE(fillreader(r, 18));
    EXPECT_EQ(r.size, 18u);
    // Low byte first: bytes 0 and 7 give 0 | 7 << 8 = 1792.
    EXPECT_EQ(readu16(r, "a word"), uint16_t(bytes[0] | bytes[1] << 8));
    // The count is a total from the start of the file, not an addition: 18 grows to 500, not 518.
    ASSERT_TRUE(fillreader(r, 500));
    EXPECT_EQ(r.size, 500u);
    EXPECT_EQ(r.pos, 2u);  // the cursor stays
    // Comparing from byte 0 also shows that the second fill kept the first 18 bytes and went on
    // right after them.
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 500));
    ASSERT_TRUE(fillreader(r, size_t(1) << 40));  // a claim past the end is not an allocation
    EXPECT_EQ(r.size, 1000u);
}

TEST(Input, AnImageIsReadAsFarAsItsHeaderSaysAndNoFurther) {
    scratchdir dir;
    std::vector<uint8_t> image = writetga(8, 4, 24, fixture::pixels(8, 4, 3));
    const size_t whole = image.size();
    image.resize(whole + 65536, 0xee);  // whatever follows is never read
    ASSERT_TRUE(writefile(dir.at("gfx/n.tga"), image));
    reader fixed;
    ASSERT_TRUE(openprefix(fixed, dir.at("gfx/n.tga"), "gfx/n.tga"));
    EXPECT_EQ(readimage(fixed, 190, nullptr), image_loaded);
    // An 18-byte header plus 96 bytes of pixels makes 114, far short of the 65536 bytes of
    // padding.
    EXPECT_EQ(fixed.size, 18u + 8 * 4 * 3);

    texpool pool;
    // With no upload callback the pool path runs without a GL context.
    pool.upload = nullptr;
    pool.size = pool.left = 4194304;
    reader material;
    ASSERT_TRUE(openprefix(material, dir.at("gfx/n.tga"), "gfx/n.tga"));
    // The pool's loader must stop at the same 114 bytes as readimage.
    EXPECT_EQ(readtga({}, pool, material, "gfx\\n.tga", pool.slots[0], 0), tga_loaded);
    EXPECT_EQ(material.size, 18u + 8 * 4 * 3);
}

}  // namespace
