// The desktop's archives, through libzip.
#include "platform/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "io/archive.h"
#include "io/input.h"
#include "io/loadctx.h"

struct archivestream {
    zip_file_t* file = nullptr;
    uint64_t size = 0, done = 0;
    std::string archivename;
};

namespace {

// libzip's archive is not to be read from two threads at once.
std::mutex ziplock;

// zip_discard frees the handle without writing anything back, which suits an archive opened
// read-only.
void endzip(void* handle) { zip_discard(static_cast<zip_t*>(handle)); }

// The member is found by its index in the zip, not by name, so renaming and sorting in openzip
// don't affect which data is opened.
archivestream* openmember(archive& a, const archivemember& m, std::string& why) {
    std::lock_guard<std::mutex> g(ziplock);
    zip_file_t* f = zip_fopen_index(static_cast<zip_t*>(a.handle), m.index, 0);
    if (!f) {
        why = shownname(a.path) + ": " + zip_strerror(static_cast<zip_t*>(a.handle));
        return nullptr;
    }
    archivestream* s = new archivestream;
    s->file = f;
    s->size = m.size;
    s->archivename = shownname(a.path);
    return s;
}

// Returns the bytes read, 0 at the end, or -1 with why set. The request is cut to what the stated
// size leaves: with size 10, done 8 and n 4, two bytes are read, done becomes 10, and the extra
// read below must find the end.
int64_t readmember(archivestream* s, uint8_t* out, size_t n, std::string& why) {
    std::lock_guard<std::mutex> g(ziplock);
    n = size_t(std::min<uint64_t>(n, s->size - s->done));
    int64_t got = n ? zip_fread(s->file, out, n) : 0;
    if (got > 0) s->done += uint64_t(got);
    // At the stated size the data must end there; that read checks its CRC too.
    if (got >= 0 && s->done == s->size) {
        uint8_t extra;
        const int64_t more = zip_fread(s->file, &extra, 1);
        if (more > 0) {
            why = s->archivename + ": the member holds more than its stated " + std::to_string(s->size) + " bytes";
            return -1;
        }
        // The data came out whole but its end did not check, so the bytes just read are given up
        // as an error too.
        if (more < 0) got = -1;
    }
    if (got < 0) {
        if (why.empty()) why = s->archivename + ": " + zip_file_strerror(s->file);
        return -1;
    }
    return got;
}

// The stream is deleted here, so the caller must not use it again.
void closemember(archivestream* s) {
    std::lock_guard<std::mutex> g(ziplock);
    zip_fclose(s->file);
    delete s;
}

// A name as the host-path rules take it: '\' as '/'. False for one that leaves the production.
bool goodname(std::string& name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name[0] == '/') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive: "C:/..."
    size_t at = 0;
    // Each part between slashes is compared whole: "a/../b" is refused, "a..b" passes. The test is
    // <= so that an empty last part, as in "data/", is still a valid position to compare at.
    while (at <= name.size()) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        if (name.compare(at, slash - at, "..") == 0 && slash - at == 2) return false;
        at = slash + 1;
    }
    return true;
}

// Only ASCII letters change, whatever the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string zipreason(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The text is copied before zip_error_fini, which may free the string the error holds.
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

}  // namespace

bool openzip(const std::string& path, std::string& why) {
    const std::string shown = shownname(path);
    // Opened by descriptor: a path of any length, and a regular file only.
    const int fd = openpath(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = shown + ": " + std::strerror(errno);
        return false;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the type check here then
    // turns such a file away.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = shown + ": " + (S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file");
        ::close(fd);
        return false;
    }
    int code = 0;
    // On success libzip takes over the descriptor; on failure it is still ours to close.
    // ZIP_CHECKCONS adds stricter consistency checks, so some archives that would open without it
    // are refused.
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!z) {
        ::close(fd);
        why = shown + ": " + (code == ZIP_ER_NOZIP ? "not a zip archive" : "damaged archive: " + zipreason(code));
        return false;
    }
    std::unique_ptr<archive> a(new archive);
    a->path = path;
    a->handle = z;
    a->end = endzip;
    a->open = openmember;
    a->read = readmember;
    a->close = closemember;

    const zip_int64_t count = zip_get_num_entries(z, 0);
    std::vector<archivemember> members;
    for (zip_int64_t i = 0; i < count; i++) {
        zip_stat_t zs;
        // libzip marks in valid which fields it filled in, so each field is tested there before it
        // is used.
        if (zip_stat_index(z, zip_uint64_t(i), 0, &zs) != 0 || !(zs.valid & ZIP_STAT_NAME)) {
            why = shown + ": damaged archive: " + zip_strerror(z);
            return false;
        }
        archivemember m;
        m.name = zs.name;
        m.index = zip_uint64_t(i);
        m.size = (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
        // Taken before goodname rewrites the backslashes, so messages show the name as the archive
        // has it.
        const std::string named = shownname(zs.name);
        if (!goodname(m.name)) {
            why = shown + ": " + named + " is a name outside the production";
            return false;
        }
        if ((zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE) {
            why = shown + ": " + named + " is encrypted";
            return false;
        }
        // back() needs a name that isn't empty, which goodname has just ensured. Throughout, a
        // trailing '/' is what marks a folder.
        const bool folder = m.name.back() == '/';
        if (!folder && (zs.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(zs.comp_method, 0)) {
            why = shown + ": " + named + " is compressed with method " + std::to_string(zs.comp_method) +
                  ", which cannot be read here";
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
            // Unix archivers keep st_mode in the upper 16 bits. A symbolic link with attributes
            // 0xA1FF0000 gives 0xA1FF, masked to 0xA000, which is S_IFLNK and refused. Type 0
            // means none was recorded and passes.
            const mode_t type = mode_t(attributes >> 16) & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR) {
                why = shown + ": " + named + " is not a regular file";
                return false;
            }
            if (type == S_IFDIR && !folder) m.name += '/';
        }
        // What macOS adds beside the files (resource forks, "._" files) belongs to no production.
        if (m.name.compare(0, 9, "__MACOSX/") == 0) continue;
        members.push_back(m);
    }

    // One top folder that is not data/ or gfx/ itself holds the production.
    std::string top;
    // "show/data/a" and "show/gfx/b" share the top "show/" and become "data/a" and "gfx/b". A file
    // lying beside the folder has no first folder, which clears onetop and leaves the names as
    // they are.
    bool onetop = !members.empty();
    for (const archivemember& m : members) {
        const size_t slash = m.name.find('/');
        const std::string first = slash == std::string::npos ? std::string() : m.name.substr(0, slash + 1);
        if (first.empty() || (!top.empty() && first != top)) onetop = false;
        if (top.empty()) top = first;
    }
    if (onetop && lower(top) != "data/" && lower(top) != "gfx/") {
        std::vector<archivemember> kept;
        for (archivemember& m : members) {
            // The entry for the top folder itself would be left with an empty name, so it is
            // dropped.
            if (m.name.size() == top.size()) continue;
            m.name.erase(0, top.size());
            kept.push_back(std::move(m));
        }
        members.swap(kept);
    }

    // The folders above each file, where the archive has no entry for them.
    std::vector<archivemember> folders;
    // "data/a/b.txt" adds "data/" and "data/a/". The slash + 1 test stops a folder entry from
    // adding itself.
    for (const archivemember& m : members)
        for (size_t slash = m.name.find('/'); slash != std::string::npos && slash + 1 < m.name.size();
             slash = m.name.find('/', slash + 1))
            folders.push_back({m.name.substr(0, slash + 1), 0, 0});
    // Sorting puts equal names side by side for the check below. Two files of one name are
    // refused, while repeated folder entries are let through and merged by the unique call.
    std::sort(members.begin(), members.end(), [](const archivemember& x, const archivemember& y) { return x.name < y.name; });
    for (size_t i = 1; i < members.size(); i++) {
        if (members[i].name == members[i - 1].name && members[i].name.back() != '/') {
            why = shown + ": " + shownname(members[i].name) + " is in the archive twice";
            return false;
        }
    }
    members.insert(members.end(), folders.begin(), folders.end());
    // Sorted again because unique only removes neighbours, and the added folders repeat once for
    // each file beneath them.
    std::sort(members.begin(), members.end(), [](const archivemember& x, const archivemember& y) { return x.name < y.name; });
    members.erase(std::unique(members.begin(), members.end(),
                              [](const archivemember& x, const archivemember& y) { return x.name == y.name; }),
                  members.end());
    // Moved in before the last check, since findmember searches the archive it is given.
    a->members = std::move(members);
    for (const archivemember& m : a->members) {
        // A file and a folder of one name ("data" and "data/x"): the file would hide the folder.
        if (m.name.back() != '/' && findmember(*a, m.name + "/")) {
            why = shown + ": " + shownname(m.name) + " is both a file and a folder";
            return false;
        }
    }
    mountarchive(std::move(a));
    return true;
}
