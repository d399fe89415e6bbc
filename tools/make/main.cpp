// mirewort-make OUTDIR: writes the sample production (mesh, animation, images, soundtrack) into OUTDIR.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "io/outfile.h"
#include "tools/make/animation.h"
#include "tools/make/geometry.h"
#include "tools/make/images.h"
#include "tools/make/music.h"
#include "tools/make/show.h"
#include "tools/writer/writer.h"

namespace {

bool isfolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders the production goes into: OUTDIR and its data/ and gfx/ may be made, never OUTDIR's parent.
// made lists the ones this run created, so that a failed run can take them away again.
bool makefolders(const std::string& dir, std::vector<std::string>& made, std::string& why) {
    const size_t end = dir.find_last_not_of('/');  // "out/" names out
    const size_t slash = end == std::string::npos ? 0 : dir.rfind('/', end);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    if (!isfolder(parent)) {
        why = dir + ": no such folder '" + parent + "'";
        return false;
    }
    for (const std::string& f : {dir, dir + "/data", dir + "/gfx"}) {
        if (::mkdir(f.c_str(), 0755) == 0) {
            made.push_back(f);
            continue;
        }
        if (errno != EEXIST || !isfolder(f)) {
            why = f + ": " + (errno == EEXIST ? std::string("not a folder") : std::strerror(errno));
            return false;
        }
    }
    return true;
}

struct output {
    std::string name;
    const std::vector<uint8_t>* bytes;
};

// Every file is written under its temporary name first and renamed only once all of them are whole, so a
// failure (a full disk) leaves the folder as it was: no partial file and no old file replaced.
bool writeall(const std::string& dir, const std::vector<output>& files, std::string& why) {
    std::vector<std::unique_ptr<outfile>> outs;
    for (const output& f : files) {
        outs.push_back(std::make_unique<outfile>());
        outfile& o = *outs.back();
        const std::string path = dir + "/" + f.name;
        if (!openout(o, path, why)) return false;
        // Flushed here so that a write that does not fit fails now, before anything is renamed.
        if (!writeout(o, f.bytes->data(), f.bytes->size()) || std::fflush(o.stream) != 0) {
            why = path + ": " + std::strerror(o.failed ? o.err : errno);
            return false;
        }
    }
    for (auto& o : outs)
        if (!commitout(*o, why)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    static const char usage[] = "usage: mirewort-make OUTDIR\n  Writes the sample production into OUTDIR.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // An option is never taken for a folder; "./-x" still names one.
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 64;
    }
    const std::string dir = argv[1];
    // Said before the work is done: the folder's parent must be there.
    std::string why;
    std::vector<std::string> made;
    if (!makefolders(dir, made, why)) {
        std::fprintf(stderr, "mirewort-make: %s\n", why.c_str());
        return 1;
    }
    auto fail = [&](const std::string& reason) {
        std::fprintf(stderr, "mirewort-make: %s\n", reason.c_str());
        for (auto f = made.rbegin(); f != made.rend(); ++f) ::rmdir(f->c_str());
        return 1;
    };

    // The music takes longest; it shares nothing with the rest, so it is made alongside.
    std::future<std::vector<uint8_t>> music = std::async(std::launch::async, maketrack);
    std::vector<imagefile> images;
    std::string error;
    const bool painted = makeimages(images, error);
    const wmesh mesh = makemesh();
    const wanim anim = makeanim();
    const std::vector<uint8_t> track = music.get();
    if (!painted) return fail(error);
    if (track.empty()) return fail("the MP3 encoder failed");

    const std::vector<uint8_t> meshfile = writemesh(mesh), animfile = writeanim(anim);
    std::vector<output> files = {{"data/1.plm", &meshfile}, {"data/1a.plm", &animfile}, {"data/track.mp3", &track}};
    for (const imagefile& im : images) files.push_back({"gfx/" + im.name, &im.bytes});
    if (!writeall(dir, files, why)) return fail(why);

    size_t faces = 0;
    for (const wobject& o : mesh.objects) faces += o.faces.size();
    std::printf("mirewort-make: %zu objects, %zu triangles, frames 0 to %d, %.1f s of music at %d kbps\n",
                mesh.objects.size(), faces, show::lastframe, show::tracklength, show::kbps);
    return 0;
}
