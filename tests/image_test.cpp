/*
 * Loads small image files through loadimage and checks its result code, the GL state it leaves and
 * the pixels that arrive. A test writes a file with writetga and writefile into a temporary folder
 * that the fixture has made the loader's root, then loads it under a texture name. Bound texture,
 * pixel alignment and texture environment persist in GL between calls, so the order of setting,
 * loading and querying matters. A load that fails is expected to leave those three as they were.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scene/image.h"
#include "tests/glcontext.h"
#include "tests/heard.h"
#include "tools/writer/writer.h"

namespace fs = std::filesystem;

namespace {

// Each test loads from a fresh folder of its own with a current GL context.
class FixedImage : public testing::Test {
protected:
    // mkdtemp writes the final name over the X characters in place, so dir and the loader's root
    // are set from tmpl only afterwards. After a fatal failure here GoogleTest skips the test
    // body, so no test of this fixture runs without a context.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mirewort-image-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        told.ctx.root = tmpl;
        ASSERT_TRUE(gl.open(16, 16)) << SDL_GetError();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }

    static std::vector<uint8_t> bytes(size_t n, uint8_t fill = 0x80) { return std::vector<uint8_t>(n, fill); }

    fs::path dir;
    heard told;
    glcontext gl;
};

// A 2 x 2 RGB image under a name, so a failed load can be seen to leave it alone.
void putknownimage(GLuint name) {
    const uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are 2 * 3 = 6 bytes long. At GL's initial alignment of 4 the second row would be taken
    // from offset 8 and end at 14, past the 12 bytes of px. The name stays bound and the alignment
    // stays 1 on return.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, px);
}

GLint texlevel(GLuint name, GLenum what) {
    glBindTexture(GL_TEXTURE_2D, name);
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    return v;
}

}  // namespace

// The answer is exactly 1 or 0. The number 1 is a power of two and yet refused, as are 1024 and
// 65536.
TEST(FixedImageSides, OnlyPowersOfTwoFromTwoTo512) {
    for (int32_t n : {2, 4, 8, 16, 32, 64, 128, 256, 512}) EXPECT_EQ(ispow2(n), 1) << n;
    for (int32_t n : {0, 1, 3, 6, 100, 511, 513, 640, 1024, 65536, -2, -512}) EXPECT_EQ(ispow2(n), 0) << n;
}

TEST_F(FixedImage, ResultCodesFollowTheCheckOrder) {
    struct row {
        const char* what;
        int w, h, depth;
        uint8_t type, cmap;
        size_t pixelbytes;
        int32_t expect;
    };
    // The rows pin the order: type and colour map, then sides, then depth, then pixel count. An
    // 8-bit colour-mapped image is therefore image_notrgb, not image_baddepth. A 4 x 4 image at 24
    // bits needs 48 pixel bytes, so 47 gives image_nopixels.
    const row rows[] = {
        {"256x128 24-bit", 256, 128, 24, 2, 0, 256 * 128 * 3, image_loaded},
        {"4x2 32-bit", 4, 2, 32, 2, 0, 4 * 2 * 4, image_loaded},
        {"512x512 32-bit", 512, 512, 32, 2, 0, 512 * 512 * 4, image_loaded},
        {"1x256", 1, 256, 24, 2, 0, 256 * 3, image_badside},
        {"640x480", 640, 480, 24, 2, 0, 640 * 480 * 3, image_badside},
        {"1024x1024", 1024, 1024, 24, 2, 0, 16, image_badside},
        {"512x3", 512, 3, 24, 2, 0, 512 * 3 * 3, image_badside},
        {"run-length encoded", 4, 4, 24, 10, 0, 48, image_notrgb},
        {"colour-mapped", 4, 4, 8, 1, 1, 16, image_notrgb},
        {"colour map on true colour", 4, 4, 24, 2, 1, 48, image_notrgb},
        {"8-bit grey", 4, 4, 8, 3, 0, 16, image_notrgb},
        {"16-bit true colour", 4, 4, 16, 2, 0, 32, image_baddepth},
        {"48-bit true colour", 4, 4, 48, 2, 0, 4 * 4 * 6, image_baddepth},
        {"640x480 16-bit: size before depth", 640, 480, 16, 2, 0, 16, image_badside},
        {"ends inside the pixels", 4, 4, 24, 2, 0, 47, image_nopixels},
        {"no pixels at all", 2, 2, 32, 2, 0, 0, image_nopixels},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(writefile(at("img.tga"), writetga(r.w, r.h, r.depth, bytes(r.pixelbytes), r.type, r.cmap)));
        EXPECT_EQ(loadimage(told.ctx, "img.tga", 30), r.expect) << r.what;
    }
    EXPECT_EQ(loadimage(told.ctx, "gfx\\missing.tga", 30), image_notopened);
    // A folder or a pipe where the image should be cannot be opened as one: 13, and nothing is printed
    // for any result (mirewort-info --check names such a file itself).
    ASSERT_EQ(::mkdir(at("folder.tga").c_str(), 0755), 0);
    // Nobody opens the pipe for writing, so a loader that opened it for reading in blocking mode
    // would hang here instead of returning.
    ASSERT_EQ(::mkfifo(at("pipe.tga").c_str(), 0644), 0);
    EXPECT_EQ(loadimage(told.ctx, "folder.tga", 30), image_notopened);
    EXPECT_EQ(loadimage(told.ctx, "pipe.tga", 30), image_notopened);
    EXPECT_EQ(told.out + told.err, "");
}

TEST_F(FixedImage, HeaderCutShortIsRefusedWithoutReadingPastTheEnd) {
    std::vector<uint8_t> full = writetga(2, 2, 24, bytes(12));
    struct row {
        size_t keep;
        int32_t expect;
    };
    // Missing fields read as zero: no type, then no width, then no depth, then no room for pixels.
    const row rows[] = {{0, image_notrgb},   {2, image_notrgb},   {3, image_badside},   {12, image_badside},
                        {14, image_badside}, {16, image_baddepth}, {17, image_nopixels}, {18, image_nopixels}};
    for (const row& r : rows) {
        // In the 18-byte TGA header the type is byte 2, the width bytes 12 and 13, the height 14
        // and 15, the depth byte 16. Keeping 14 bytes thus leaves a width of 2 with a height of 0,
        // and keeping 17 leaves a full 24-bit description with no pixels.
        ASSERT_TRUE(writefile(at("cut.tga"), std::vector<uint8_t>(full.begin(), full.begin() + long(r.keep))));
        EXPECT_EQ(loadimage(told.ctx, "cut.tga", 30), r.expect) << r.keep << " bytes";
    }
}

TEST_F(FixedImage, UploadsUnderTheGivenNameWithItsParameters) {
    ASSERT_TRUE(writefile(at("gfx/sunset.tga"), writetga(256, 128, 24, bytes(256 * 128 * 3))));
    // The values set here differ from what the load must leave behind (name 13, alignment 1,
    // GL_MODULATE), so a load that skipped one of these settings would be caught.
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // A system path, in another letter case than the file on disk.
    ASSERT_EQ(loadimage(told.ctx, "gfx\\SUNSET.TGA", 13), image_loaded);

    GLint v = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
    EXPECT_EQ(v, 13);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &v);
    EXPECT_EQ(v, 1);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
    EXPECT_EQ(v, GL_MODULATE);
    const GLenum params[][2] = {{GL_TEXTURE_WRAP_S, GL_REPEAT},
                                {GL_TEXTURE_WRAP_T, GL_REPEAT},
                                {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                {GL_TEXTURE_MIN_FILTER, GL_LINEAR}};
    for (const auto& p : params) {
        glGetTexParameteriv(GL_TEXTURE_2D, p[0], &v);
        EXPECT_EQ(GLenum(v), p[1]) << p[0];
    }
    EXPECT_EQ(texlevel(13, GL_TEXTURE_WIDTH), 256);
    EXPECT_EQ(texlevel(13, GL_TEXTURE_HEIGHT), 128);
    EXPECT_EQ(texlevel(13, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FixedImage, FirstAndThirdBytesOfEveryPixelAreExchangedRowsInFileOrder) {
    // 2 x 2 at 24 bits; the file's first row becomes the texture's first row.
    const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    ASSERT_TRUE(writefile(at("a.tga"), writetga(2, 2, 24, rgb)));
    ASSERT_EQ(loadimage(told.ctx, "a.tga", 40), image_loaded);
    std::vector<uint8_t> got(12);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
    EXPECT_EQ(got, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100}));

    // At 32 bits the alpha byte stays where it is.
    const std::vector<uint8_t> rgba = {10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
    ASSERT_TRUE(writefile(at("b.tga"), writetga(2, 2, 32, rgba)));
    ASSERT_EQ(loadimage(told.ctx, "b.tga", 41), image_loaded);
    EXPECT_EQ(texlevel(41, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
    got.assign(16, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
    EXPECT_EQ(got, (std::vector<uint8_t>{30, 20, 10, 40, 3, 2, 1, 4, 7, 6, 5, 8, 12, 11, 9, 13}));
}

TEST_F(FixedImage, IdentificationBytesAreTakenAsThePixels) {
    // Three id bytes and then 12 pixel bytes: the first pixel is made of the id bytes.
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(writefile(at("id.tga"), writetga(2, 2, 24, data, 2, 0, 3)));
    ASSERT_EQ(loadimage(told.ctx, "id.tga", 42), image_loaded);
    std::vector<uint8_t> got(12);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[2], 1);

    // Not enough bytes once the id field has eaten into them.
    data.resize(11);
    ASSERT_TRUE(writefile(at("id.tga"), writetga(2, 2, 24, data, 2, 0, 3)));
    EXPECT_EQ(loadimage(told.ctx, "id.tga", 42), image_nopixels);
}

TEST_F(FixedImage, FailureLeavesGlUntouched) {
    // Comes first because it binds name 50 and sets the alignment to 1. The three values set after
    // it differ from what a successful load leaves, so a failing load that had set them would
    // show.
    putknownimage(50);
    glBindTexture(GL_TEXTURE_2D, 7);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    const std::vector<uint8_t> failing[] = {
        writetga(4, 4, 24, bytes(47)),         // short pixels: 17, after every header check passed
        writetga(4, 4, 16, bytes(32)),         // 16
        writetga(3, 4, 24, bytes(36)),         // 15
        writetga(4, 4, 24, bytes(48), 10, 0),  // 14
    };
    for (const auto& file : failing) {
        ASSERT_TRUE(writefile(at("bad.tga"), file));
        EXPECT_NE(loadimage(told.ctx, "bad.tga", 50), image_loaded);
        GLint v = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
        EXPECT_EQ(v, 7);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &v);
        EXPECT_EQ(v, 4);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
        EXPECT_EQ(v, GL_REPLACE);
    }
    EXPECT_EQ(loadimage(told.ctx, "nothere.tga", 50), image_notopened);
    // texlevel binds 50 again, so the binding had to be checked before this point, and the
    // glGetTexImage below reads the texture that putknownimage filled.
    EXPECT_EQ(texlevel(50, GL_TEXTURE_WIDTH), 2);
    std::vector<uint8_t> got(12);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(FixedImage, LoadReplacesWhatTheNameHeld) {
    putknownimage(60);
    ASSERT_TRUE(writefile(at("big.tga"), writetga(8, 4, 32, bytes(8 * 4 * 4))));
    ASSERT_EQ(loadimage(told.ctx, "big.tga", 60), image_loaded);
    EXPECT_EQ(texlevel(60, GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(texlevel(60, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
    GLint v = 0;
    // putknownimage sets no filter, and GL's initial minifying filter uses mipmaps, so GL_LINEAR
    // here can only come from the load.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
    EXPECT_EQ(v, GL_LINEAR);
}

// The file is only read, so an image nobody may write still loads. Root may write any file, so as root
// the load is repeated with root given up (kept as the saved id to clean up afterwards).
TEST_F(FixedImage, ReadOnlyImageLoads) {
    ASSERT_TRUE(writefile(at("gfx/ro.tga"), writetga(4, 4, 24, bytes(48))));
    ASSERT_EQ(::chmod(at("gfx/ro.tga").c_str(), 0444), 0);
    EXPECT_EQ(loadimage(told.ctx, "gfx\\ro.tga", 70), image_loaded);
    if (::geteuid() != 0) return;

    // mkdtemp makes a folder that only its owner may enter; once root is given up the loader runs
    // as another user and must still reach the file.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // The threadsafe style starts the test program anew for the child, which runs SetUp and the
    // lines above for itself and so has a folder and a GL context of its own. It must remove that
    // folder itself because _exit skips TearDown.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The group changes before the user, since a process that has given up root may no longer
    // change its group; on the way back the user comes first. The exit code is the load's result,
    // so 1 means image_loaded, while 99 and 98 tell of a failed change of ids.
    EXPECT_EXIT(
        {
            if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) _exit(99);
            int32_t result = loadimage(told.ctx, "gfx\\ro.tga", 70);
            if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) _exit(98);
            fs::remove_all(dir);
            _exit(result);
        },
        testing::ExitedWithCode(1), "");
}
