// mirewort-make OUTDIR: writes the sample production (mesh, animation, images, soundtrack) into OUTDIR.
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "io/stop.h"
#include "scene/showfacts.h"
#include "tools/make/animation.h"
#include "tools/make/geometry.h"
#include "tools/sample/images.h"
#include "tools/sample/music.h"
#include "tools/sample/story.h"
#include "tools/writer/production.h"
#include "tools/writer/writer.h"


// Reads the command line, prepares the output folder, builds every part of the production in
// memory and writes the lot with one writeall call near the end. Because no file is written until
// the images and the music have both succeeded, a failed build stops before writeall. Once the
// folders are made, each failure goes through fail, which hands the list in made to takefolders
// and gives exit status 1.
int main(int argc, char** argv) {
    startstopper("mirewort-make");
    static const char usage[] =
        "usage: mirewort-make [--overwrite] OUTDIR\n"
        "  Writes the sample production into OUTDIR (made when missing; its parent must exist).\n"
        "  --overwrite  replace the production OUTDIR already holds (data/, gfx/)\n"
        "  --help       this text\n"
        "  --version    the program's version\n"
        "  Exit status 0, 1 when it cannot be written, 64 for a bad argument.\n";
    const char* const program = "mirewort-make";
    std::string dir;
    bool overwrite = false, ended = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        int status = 0;
        // Only the first -- is swallowed; after it, a name that starts with a dash is taken as the
        // folder.
        if (!ended && a == "--") {
            ended = true;
        } else if (!ended && helporversion(program, a, usage, status)) {
            return status;
        } else if (!ended && a == "--overwrite") {
            overwrite = true;
        } else if (!ended && a.size() > 1 && a[0] == '-') {
            return badarg(program, unknownoption(a));
        } else if (!dir.empty() || a.empty()) {
            // An empty argument is refused here, so an empty dir after the loop can only mean that
            // no folder was given.
            return badarg(program, a.empty() ? "an empty folder name" : "one folder only ('" + dir + "' and '" + a + "')");
        } else {
            dir = a;
        }
    }
    if (dir.empty()) return badarg(program, "give the folder to write (mirewort-make OUTDIR)");
    // Said before the work is done: the folder's parent must be there.
    std::string why;
    std::vector<std::string> made;
    // The order matters: when mayreplace refuses, makefolders is not run and no folder is made.
    if (!mayreplace(dir, overwrite, true, why) || !makefolders(dir, made, why)) {
        std::fprintf(stderr, "mirewort-make: %s\n", why.c_str());
        return 1;
    }
    auto fail = [&](const std::string& reason) {
        std::fprintf(stderr, "mirewort-make: %s\n", reason.c_str());
        takefolders(made);
        return 1;
    };

    // The music takes longest; it shares nothing with the rest, so it is made alongside.
    std::future<std::vector<uint8_t>> encoding = std::async(std::launch::async, makemusic);
    std::vector<imagefile> images;
    std::string error;
    const bool painted = makeimages(images, error);
    const wmesh mesh = makemesh();
    const wanim animation = makeanim();
    // Waits for the encoder thread before painted is looked at, so a failed painting is reported
    // only once the encoding has ended.
    const std::vector<uint8_t> musicfile = encoding.get();
    if (!painted) return fail(error);
    if (musicfile.empty()) return fail("the MP3 encoder failed");

    const std::vector<uint8_t> meshfile = writemesh(mesh), animfile = writeanim(animation);
    std::vector<productionfile> files = {{meshfileshown, &meshfile}, {animfileshown, &animfile}, {musicfileshown, &musicfile}};
    // The list holds pointers to the bytes, not copies, so im must be a reference into images, and
    // images and the three buffers must stay unchanged until writeall returns.
    for (const imagefile& im : images) files.push_back({"gfx/" + im.name, &im.bytes});
    if (!writeall(dir, files, why)) return fail(why);

    size_t faces = 0;
    for (const wobject& o : mesh.objects) faces += o.faces.size();
    // The frames drawn, as --at and the import say them: the last frame ends the show undrawn.
    std::printf("mirewort-make: %zu objects, %zu triangles, frames 0 to %d, %.1f s of music at %d kbps\n",
                mesh.objects.size(), faces, story::lastframe - 1, story::musiclength, story::kbps);
    return 0;
}
