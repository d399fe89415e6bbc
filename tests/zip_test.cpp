// A production in a .zip, given to every program where it takes a folder: the same output as the folder,
// in either layout and with names as another system writes them; and the archives that are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/scratchdir.h"
#include "tests/tinyshow.h"

namespace {

struct member {
    std::string name;  // a folder ends in '/'
    std::vector<uint8_t> bytes;
    uint32_t mode = 0;         // the Unix mode stored with it; 0: none
    bool encrypted = false;
};

// Writes an archive with libzip; every member stored uncompressed unless deflate.
void writezip(const std::string& path, const std::vector<member>& members, bool deflate = false) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr) << err;
    for (const member& m : members) {
        zip_int64_t i;
        if (m.name.back() == '/') {
            i = zip_dir_add(z, m.name.substr(0, m.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* s = zip_source_buffer(z, m.bytes.data(), m.bytes.size(), 0);
            i = zip_file_add(z, m.name.c_str(), s, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(i, 0) << zip_strerror(z);
            zip_set_file_compression(z, zip_uint64_t(i), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        ASSERT_GE(i, 0) << m.name << ": " << zip_strerror(z);
        if (m.mode) zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, m.mode << 16);
        if (m.encrypted) {
            ASSERT_EQ(zip_file_set_encryption(z, zip_uint64_t(i), ZIP_EM_AES_256, "secret"), 0) << zip_strerror(z);
        }
    }
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// The tiny production as members, each name given by rename (the production's path in, the archive's out).
std::vector<member> members(const files& f, std::string (*rename)(const std::string&)) {
    std::vector<member> v;
    for (const auto& [name, bytes] : f) v.push_back({rename(name), bytes});
    return v;
}

std::string asitis(const std::string& n) { return n; }
std::string undertop(const std::string& n) { return "show/" + n; }
// As a Windows tool writes it: backslashes, and other cases than the show asks for.
std::string othercase(const std::string& n) {
    std::string out = "Show\\";
    for (char c : n) out += c == '/' ? '\\' : char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// The byte offsets of each signature in a file.
std::vector<size_t> find(const std::vector<uint8_t>& b, const char* sig) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= b.size(); i++)
        if (std::equal(sig, sig + 4, b.begin() + long(i))) at.push_back(i);
    return at;
}

size_t get16(const std::vector<uint8_t>& b, size_t at) { return size_t(b[at] | b[at + 1] << 8); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return uint32_t(get16(b, at) | get16(b, at + 2) << 16); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// Where a member's data starts in an archive, by its local header.
size_t datastart(const std::vector<uint8_t>& b, const std::string& name) {
    for (size_t at : find(b, "PK\x03\x04"))
        if (std::string(b.begin() + long(at) + 30, b.begin() + long(at + 30 + get16(b, at + 26))) == name)
            return at + 30 + get16(b, at + 26) + get16(b, at + 28);
    ADD_FAILURE() << name << " is not in the archive";
    return 0;
}

// Runs a program in the folder with the words given, "%" standing for the production.
ran runwith(const scratchdir& dir, std::vector<std::string> args, const std::string& production) {
    for (std::string& a : args)
        if (a == "%") a = production;
    args[0] = bin(args[0]);
    runopts o;
    o.dir = dir.path;
    o.vars = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    o.guard = 120;
    return run(args, o);
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Every program that reads a production, and the file it writes ("" for none).
struct programcase {
    std::vector<std::string> args;
    std::string out;
};
const std::vector<programcase> programs = {
    {{"mirewort", "%"}, ""},
    {{"mirewort-info", "%"}, ""},
    {{"mirewort-info", "--at", "f2", "%"}, ""},
    {{"mirewort-info", "--check", "--verbose", "%"}, ""},
    {{"mirewort-info", "--json", "-", "%"}, ""},
    {{"mirewort-render", "--overwrite", "--still", "0.1", "out.png", "%"}, "out.png"},
    {{"mirewort-render", "--overwrite", "--video", "out.mp4", "--jobs", "2", "%"}, "out.mp4"},
    {{"mirewort-gltf", "export", "--overwrite", "%", "out.glb"}, "out.glb"},
};

// A run's lines less those that tell how fast it went.
std::string steady(const std::string& text) {
    std::string out;
    for (const std::string& l : lines(text))
        if (l.find("frames/s") == std::string::npos && l.find("real time") == std::string::npos) out += l + "\n";
    return out;
}

// A video's streams and their frame counts, as ffprobe reads them.
std::string probe(const std::string& path) {
    ran r = run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=codec_name,nb_read_frames",
                 "-of", "csv=p=0", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string words(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

TEST(Zip, EveryProgramReadsAnArchiveAsItReadsTheFolderInEitherLayoutAndWithOtherNames) {
    scratchdir dir;
    const files f = tinyshow::production();
    for (const auto& [name, bytes] : f) ASSERT_TRUE(writefile(dir.at("show/" + name), bytes));
    struct layout {
        const char* what;
        std::vector<member> m;
        bool deflate;
    };
    std::vector<member> top = members(f, undertop);
    top.insert(top.begin(), {{"show/"}, {"show/data/"}, {"show/gfx/"}});  // as zip -r writes it
    top.push_back({"__MACOSX/show/data/._1.plm", {0, 5, 22, 7}});      // as macOS adds it
    const std::vector<layout> layouts = {
        {"data/ and gfx/ at the top", members(f, asitis), false},
        {"under one top folder, deflated", top, true},
        {"backslashes and other cases", members(f, othercase), true},
    };
    for (const programcase& p : programs) {
        // The tiny show lacks images that --check may count against it: its verdict is the folder's.
        ran folder = runwith(dir, p.args, "show");
        ASSERT_TRUE(folder.status == 0 || (p.args[1] == "--check" && folder.status == 1)) << words(p.args) << "\n" << folder.err;
        const std::vector<uint8_t> wrote = p.out.empty() ? std::vector<uint8_t>() : slurpbytes(dir.at(p.out));
        if (p.out == "out.mp4") {
            std::filesystem::rename(dir.at(p.out), dir.at("folder.mp4"));
            ASSERT_NE(probe(dir.at("folder.mp4")).find("h264,"), std::string::npos);
        }
        for (const layout& l : layouts) {
            SCOPED_TRACE(words(p.args) + ", " + l.what);
            writezip(dir.at("show.zip"), l.m, l.deflate);
            std::remove(dir.at(p.out).c_str());
            ran zipped = runwith(dir, p.args, "show.zip");
            EXPECT_EQ(zipped.status, folder.status) << zipped.err;
            EXPECT_EQ(replaced(zipped.out, "show.zip", "show"), folder.out);
            EXPECT_EQ(steady(replaced(zipped.err, "show.zip", "show")), steady(folder.err));
            if (p.out == "out.mp4") {
                // An encode is checked by what it holds, not by its bytes: the same streams and frames.
                EXPECT_EQ(probe(dir.at(p.out)), probe(dir.at("folder.mp4")));
            } else if (!p.out.empty()) {
                EXPECT_EQ(slurpbytes(dir.at(p.out)), wrote);
            }
        }
    }
}

TEST(Zip, TheSampleProductionReadsInWindowsFromItsDeflatedMembersAsFromItsFiles) {
    // Members of megabytes, read a window at a time as the loaders reach them.
    scratchdir dir;
    const std::string sample = std::string(MIREWORT_BIN_DIR) + "/show";
    std::vector<member> m;
    for (const auto& e : std::filesystem::recursive_directory_iterator(sample))
        if (e.is_regular_file())
            m.push_back({"show/" + std::filesystem::relative(e.path(), sample).string(), slurpbytes(e.path().string())});
    ASSERT_GT(m.size(), 4u);
    writezip(dir.at("show.zip"), m, true);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"mirewort-info", "--json", "-", "%"},
                                                 {"mirewort-info", "--check", "%"},
                                                 {"mirewort-render", "--overwrite", "--still", "45", "out.png", "%"}}) {
        SCOPED_TRACE(words(args));
        ran folder = runwith(dir, args, sample);
        const std::vector<uint8_t> wrote = slurpbytes(dir.at("out.png"));
        ran zipped = runwith(dir, args, "show.zip");
        EXPECT_EQ(zipped.status, 0) << zipped.err;
        EXPECT_EQ(zipped.status, folder.status);
        EXPECT_EQ(replaced(zipped.out, "show.zip", sample), folder.out);
        EXPECT_EQ(replaced(zipped.err, "show.zip", sample), folder.err);
        EXPECT_EQ(slurpbytes(dir.at("out.png")), wrote);
    }
}

TEST(Zip, ArchivesThatCannotBeReadOrLeaveTheProductionAreRefusedInOneLineByEveryProgram) {
    scratchdir dir;
    const files f = tinyshow::production();
    const std::vector<member> good = members(f, asitis);
    const auto with = [&](member extra) {
        std::vector<member> v = good;
        v.push_back(extra);
        return v;
    };
    writezip(dir.at("good.zip"), good);
    const std::vector<uint8_t> goodbytes = slurpbytes(dir.at("good.zip"));
    struct refusal {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string line;  // the whole of standard error, less the program's name
        bool atstart;      // refused before anything is read
    };
    std::vector<refusal> cases;
    const auto add = [&](const char* what, const std::vector<member>& m, const std::string& line) {
        writezip(dir.at("made.zip"), m);
        cases.push_back({what, slurpbytes(dir.at("made.zip")), line, true});
    };
    cases.push_back({"not an archive", std::vector<uint8_t>(100, 'x'), "show.zip: not a zip archive\n", true});
    cases.push_back({"cut short", std::vector<uint8_t>(goodbytes.begin(), goodbytes.end() - 30),
                     "show.zip: not a zip archive\n", true});
    add("a name that goes up", with({"data/../../outside.txt", {1, 2}}),
        "show.zip: data/../../outside.txt is a name outside the production\n");
    add("an absolute name", with({"/etc/outside", {1}}), "show.zip: /etc/outside is a name outside the production\n");
    add("a drive's name", with({"C:\\outside", {1}}), "show.zip: C:\\outside is a name outside the production\n");
    add("a link", with({"gfx/floor.tga", {'/', 'e', 't', 'c'}, S_IFLNK | 0777}), "show.zip: gfx/floor.tga is not a regular file\n");
    add("a named pipe", with({"gfx/pipe", {}, S_IFIFO | 0644}), "show.zip: gfx/pipe is not a regular file\n");
    add("one name twice", with({"data\\1.plm", {1}}), "show.zip: data/1.plm is in the archive twice\n");
    add("a file where a folder is", with({"gfx", {1}}), "show.zip: gfx is both a file and a folder\n");
    {
        // Past the caps, each told before the directory costs more than its size: ten names of 64 kB,
        // 32767 folders deep (the names' prefixes would cost gigabytes); a name deeper than 32 folders; more
        // members than a production may hold.
        std::string deep;
        while (deep.size() < 65534) deep += "a/";
        std::vector<member> deepnames = good, deepfolders = good, many = good;
        for (int i = 0; i < 10; i++) deepnames.push_back({deep + char('f' + i), {}});
        std::string folders = "data/";
        for (int i = 0; i < 32; i++) folders += "a/";
        deepfolders.push_back({folders + "x", {}});
        while (many.size() < 10001) many.push_back({"gfx/" + std::to_string(many.size()), {}});
        add("names of 64 kB", deepnames, "show.zip: a member's name of 65535 bytes, longer than the 1024 a name may be\n");
        add("33 folders deep", deepfolders, "show.zip: " + folders + "x is 33 folders deep, deeper than the 32 a name may be\n");
        add("10001 members", many, "show.zip: 10001 members, more than the 10000 an archive of a production may hold\n");
    }
    if (zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        add("an encrypted member", with({"gfx/floor.tga", {1, 2, 3}, 0, true}), "show.zip: gfx/floor.tga is encrypted\n");
    {
        // Imploded (method 6), which libzip does not undo: both headers say so.
        std::vector<uint8_t> b = goodbytes;
        for (size_t at : find(b, "PK\x03\x04")) put16(b, at + 8, 6);
        for (size_t at : find(b, "PK\x01\x02")) put16(b, at + 10, 6);
        cases.push_back({"an unsupported method", b, "show.zip: data/1.plm is compressed with method 6, which cannot be read here\n", true});
    }
    {
        // What libzip refuses as inconsistent: a local header's name not the directory's, and the mesh's
        // entry pointed at a copy of its header and data inside another member's (members overlapping,
        // which libzip itself lets by).
        std::vector<uint8_t> b = goodbytes;
        b[find(b, "PK\x03\x04")[0] + 30] ^= 0x20;
        const std::string inconsistent = "show.zip: damaged archive: Zip archive inconsistent\n";
        cases.push_back({"a local name not the directory's", b, inconsistent, true});
        const size_t mesh = find(goodbytes, "PK\x03\x04")[0], data = datastart(goodbytes, "data/1.plm");
        const size_t entry = data - mesh + get32(goodbytes, find(goodbytes, "PK\x01\x02")[0] + 20);
        writezip(dir.at("made.zip"), with({"gfx/holder.tga", std::vector<uint8_t>(entry, 0)}));
        b = slurpbytes(dir.at("made.zip"));
        const size_t holder = datastart(b, "gfx/holder.tga"), at = find(b, "PK\x03\x04")[0];
        std::copy(b.begin() + long(at), b.begin() + long(at + entry), b.begin() + long(holder));
        put32(b, find(b, "PK\x01\x02")[0] + 42, uint32_t(holder));
        cases.push_back({"members overlapping", b, inconsistent, true});
    }
    {
        // The mesh's first bytes changed: its checksum no longer holds, found when it is read.
        std::vector<uint8_t> b = goodbytes;
        const size_t at = find(b, "PK\x03\x04")[0];
        b[at + 30 + get16(b, at + 26) + get16(b, at + 28) + 8] ^= 0xff;
        cases.push_back({"a damaged member", b, "data/1.plm: show.zip: damaged member: checksum failure (CRC error)\n", false});
    }
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writefile(dir.at("show.zip"), c.bytes));
        for (const programcase& p : programs) {
            SCOPED_TRACE(words(p.args));
            ran r = runwith(dir, p.args, "show.zip");
            EXPECT_EQ(r.status, 1) << r.err;
            if (c.atstart) {
                EXPECT_EQ(r.err, p.args[0] + ": " + c.line);
                EXPECT_EQ(r.out, "");
            } else {
                EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
            }
            if (!p.out.empty()) {
                EXPECT_FALSE(std::filesystem::exists(dir.at(p.out)));
            }
        }
    }
}

TEST(Zip, ADamagedMemberIsToldAsDamagedNamingTheArchiveHoweverLittleOfItTheLoaderReads) {
    scratchdir dir;
    wmesh m = tinyshow::mesh();
    m.materials[0].image = "leaf.tga";
    files f = tinyshow::production(m);
    f["gfx/leaf.tga"] = writetga(8, 8, 24, fixture::pixels(8, 8, 3));
    // A mebibyte after the mesh's last record, which the loader never reaches.
    f["data/1.plm"].resize(f["data/1.plm"].size() + (1 << 20));
    const std::vector<uint8_t>& mesh = f["data/1.plm"];
    const std::vector<uint8_t> five = {0, 0, 0xa0, 0x40};  // 5.0f, a vertex's y
    const size_t vertex = size_t(std::search(mesh.begin(), mesh.end(), five.begin(), five.end()) - mesh.begin());
    ASSERT_LT(vertex, mesh.size());
    struct damage {
        const char* what;
        bool deflate;
        std::string member;
        size_t at;                        // the byte of its data changed; past the data: its size stated one less
        std::string line;
    };
    const std::string crc = ": show.zip: damaged member: checksum failure (CRC error)";
    const std::vector<damage> cases = {
        {"a vertex's bit, the mesh stored", false, "data/1.plm", vertex, "data/1.plm" + crc},
        {"a byte of the mesh deflated", true, "data/1.plm", 40, "data/1.plm: show.zip: damaged member: "},
        {"a pixel of a material's image", false, "gfx/leaf.tga", 30, "gfx/leaf.tga" + crc},
        {"a pixel of a fixed image", false, "gfx/sunset.tga", 30, "gfx/sunset.tga" + crc},
        {"the mesh larger than stated", true, "data/1.plm", SIZE_MAX,
         "data/1.plm: show.zip: the member holds more than its stated " + std::to_string(mesh.size() - 1) + " bytes"},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        writezip(dir.at("made.zip"), members(f, asitis), d.deflate);
        std::vector<uint8_t> b = slurpbytes(dir.at("made.zip"));
        if (d.at == SIZE_MAX) {
            // The size field of both headers, its checksum still the data's.
            for (size_t at : find(b, "PK\x03\x04"))
                if (std::string(b.begin() + long(at) + 30, b.begin() + long(at + 30 + get16(b, at + 26))) == d.member)
                    put32(b, at + 22, uint32_t(mesh.size() - 1));
            for (size_t at : find(b, "PK\x01\x02"))
                if (std::string(b.begin() + long(at) + 46, b.begin() + long(at + 46 + get16(b, at + 28))) == d.member)
                    put32(b, at + 24, uint32_t(mesh.size() - 1));
        } else {
            b[datastart(b, d.member) + d.at] ^= 1;
        }
        ASSERT_TRUE(writefile(dir.at("show.zip"), b));
        for (const std::vector<std::string>& args : {std::vector<std::string>{"mirewort-info", "--check", "%"}, {"mirewort", "%"}}) {
            SCOPED_TRACE(words(args));
            ran r = runwith(dir, args, "show.zip");
            EXPECT_NE(r.err.find(d.line), std::string::npos) << r.err;
            // No cause of the system's, nor of the loader's reading the damaged bytes.
            const std::string opened = replaced(d.member, "/", "\\") + " cannot be opened";
            for (const std::string& wrong : {std::string("Input/output error"), std::string("Cannot allocate memory"), opened,
                                             d.member + " cannot be opened"})
                EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("(byte "), std::string::npos) << r.err;
            if (d.member == "data/1.plm") {
                EXPECT_EQ(r.status, 1);
            }
        }
    }
}

TEST(Zip, AMemberLargerThanItsFileMayBeIsRefusedBeforeItIsRead) {
    scratchdir dir;
    files f = tinyshow::production();
    writezip(dir.at("made.zip"), members(f, asitis));
    // The soundtrack stated as 4 GiB less one byte: over the 2 GiB - 1 a soundtrack may hold. The headers are
    // read, and the size refused, before a byte of it is.
    std::vector<uint8_t> b = slurpbytes(dir.at("made.zip"));
    std::vector<uint8_t> patched = b;
    const std::vector<size_t> local = find(b, "PK\x03\x04"), central = find(b, "PK\x01\x02");
    ASSERT_EQ(local.size(), 4u);
    // Members are in name order: data/1.plm, data/1a.plm, data/track.mp3, gfx/sunset.tga.
    put32(patched, local[2] + 22, 0xffffffffu - 1);
    put32(patched, central[2] + 24, 0xffffffffu - 1);
    ASSERT_TRUE(writefile(dir.at("show.zip"), patched));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"mirewort-info", "--check", "%"}, {"mirewort-render", "--overwrite", "--still", "0", "out.png", "%"}}) {
        ran r = runwith(dir, args, "show.zip");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("data/track.mp3: 4294967294 bytes, more than the 2147483647 this file may hold"), std::string::npos)
            << r.err;
        EXPECT_LT(r.maxrsskb, 512 * 1024) << "nothing the size stated was made";
    }
}

TEST(Zip, WatchLoadsTheArchiveAgainWhenItIsReplacedAndKeepsTheOldShowWhenItCannotBeRead) {
    scratchdir dir;
    writezip(dir.at("show.zip"), members(tinyshow::production(), asitis));
    wanim moved = tinyshow::anim();
    moved.cams = {stillcam({0, -50, 10}, {0, 0, 0}, 0.8f)};
    // Written aside and renamed into place, as the project's writers do.
    const auto replace = [&](const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(writefile(dir.at("new.zip"), bytes));
        ASSERT_EQ(std::rename(dir.at("new.zip").c_str(), dir.at("show.zip").c_str()), 0);
    };
    writezip(dir.at("good.zip"), members(tinyshow::production(tinyshow::mesh(), moved), undertop), true);
    const std::vector<uint8_t> good = slurpbytes(dir.at("good.zip"));
    int step = 0;
    runopts o;
    o.dir = dir.path;
    o.vars = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "MIREWORT_TRACE=1"};
    o.guard = 60;
    o.watch = [&](pid_t pid, const std::string& err) {
        if (step == 0 && err.find("trace: pass frame=") != std::string::npos) {
            replace(std::vector<uint8_t>(64, 'x'));
            step = 1;
        } else if (step == 1 && err.find("mirewort: the changed production did not load; the old show goes on\n") != std::string::npos) {
            replace(good);
            step = 2;
        } else if (step == 2 && err.find("trace: reloaded in") != std::string::npos) {
            ::kill(pid, SIGTERM);
            step = 3;
        }
    };
    ran r = run({bin("mirewort"), "--watch", "show.zip"}, o);
    EXPECT_EQ(step, 3) << r.err;
    // The broken archive told by each read of it, the old show going on; then the new one loaded.
    EXPECT_NE(r.err.find("show.zip: not a zip archive\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trace: reloaded in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trace: track reloaded at"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 143) << r.err;
}

}  // namespace
