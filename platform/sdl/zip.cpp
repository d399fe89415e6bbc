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
#include <vector>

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

// A member's failed read in words: a damaged member's checksum or its compressed data, else libzip's.
std::string memberfault(zip_file_t* f) {
    const int code = zip_error_code_zip(zip_file_get_error(f));
    const std::string text = zip_file_strerror(f);
    if (code == ZIP_ER_CRC) return "damaged member: checksum failure (" + text + ")";
    if (code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA) return "damaged member: inflate failure (" + text + ")";
    return text;
}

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
        if (more < 0) got = -1;
    }
    if (got < 0) {
        if (why.empty()) why = s->archivename + ": " + memberfault(s->file);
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

// A little-endian field of an archive's bytes.
uint64_t field(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; k--) v = v << 8 | p[k];
    return v;
}

// What the archive's end record states (its Zip64 record's where it has one), read from the file's
// last 64 kB before libzip reads a directory of any length; false where no end record is found.
struct endrecord {
    uint64_t count = 0, cdsize = 0, cdoffset = 0;
};

bool readend(int fd, uint64_t filesize, endrecord& e) {
    const size_t tail = size_t(std::min<uint64_t>(filesize, 22 + 65535));
    if (tail < 22) return false;
    std::vector<uint8_t> b(tail);
    if (::pread(fd, b.data(), tail, off_t(filesize - tail)) != ssize_t(tail)) return false;
    for (size_t at = tail - 22 + 1; at-- > 0;) {
        if (field(&b[at], 4) != 0x06054b50) continue;
        e = {field(&b[at + 10], 2), field(&b[at + 12], 4), field(&b[at + 16], 4)};
        if ((e.count == 0xffff || e.cdoffset == 0xffffffff) && at >= 20 && field(&b[at - 20], 4) == 0x07064b50) {
            uint8_t z[56];
            if (::pread(fd, z, sizeof z, off_t(field(&b[at - 12], 8))) == ssize_t(sizeof z) && field(z, 4) == 0x06064b50)
                e = {field(z + 32, 8), field(z + 40, 8), field(z + 48, 8)};
        }
        return true;
    }
    return false;
}

// Where each entry's local header and data lie, from the central directory (of at most the cap's
// entries); false where it cannot be walked, which libzip then tells.
bool readspans(int fd, uint64_t filesize, const endrecord& e, std::vector<std::pair<uint64_t, uint64_t>>& spans) {
    if (e.cdsize > filesize || e.cdoffset > filesize - e.cdsize) return false;
    std::vector<uint8_t> cd(size_t(e.cdsize));
    if (::pread(fd, cd.data(), cd.size(), off_t(e.cdoffset)) != ssize_t(cd.size())) return false;
    size_t at = 0;
    for (uint64_t i = 0; i < e.count; i++) {
        if (at + 46 > cd.size() || field(&cd[at], 4) != 0x02014b50) return false;
        uint64_t csize = field(&cd[at + 20], 4), size = field(&cd[at + 24], 4), offset = field(&cd[at + 42], 4);
        const size_t extra = at + 46 + field(&cd[at + 28], 2), extraend = extra + field(&cd[at + 30], 2);
        const size_t next = extraend + field(&cd[at + 32], 2);
        if (next > cd.size()) return false;
        // Sizes and offset past 4 GB are in the Zip64 field, in this order, those that are.
        for (size_t x = extra; x + 4 <= extraend; x += 4 + field(&cd[x + 2], 2)) {
            if (field(&cd[x], 2) != 1) continue;
            size_t v = x + 4;
            const size_t end = std::min(extraend, v + field(&cd[x + 2], 2));
            if (size == 0xffffffff && v + 8 <= end) v += 8;
            if (csize == 0xffffffff && v + 8 <= end) csize = field(&cd[v], 8), v += 8;
            if (offset == 0xffffffff && v + 8 <= end) offset = field(&cd[v], 8);
            break;
        }
        uint8_t local[30];
        if (::pread(fd, local, sizeof local, off_t(offset)) != ssize_t(sizeof local) || field(local, 4) != 0x04034b50) return false;
        spans.push_back({offset, offset + 30 + field(local + 26, 2) + field(local + 28, 2) + csize});
        at = next;
    }
    return true;
}

std::string zipreason(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The text is copied before zip_error_fini, which may free the string the error holds.
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// The entry at i as a member, held to the rules; false with the cause.
bool readentry(zip_t* z, zip_uint64_t i, archivemember& m, std::string& why) {
    zip_stat_t zs;
    const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (!raw || zip_stat_index(z, i, 0, &zs) != 0 || !(zs.valid & ZIP_STAT_NAME)) {
        why = std::string("damaged archive: ") + zip_strerror(z);
        return false;
    }
    m.name = zs.name;
    m.index = i;
    m.size = (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
    const std::string named = shownname(zs.name);
    const std::string fault = zipnamefault(m.name, std::strlen(raw));
    if (!fault.empty()) {
        why = fault;
        return false;
    }
    if ((zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE) {
        why = named + " is encrypted";
        return false;
    }
    const bool folder = m.name.back() == '/';
    if (!folder && (zs.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(zs.comp_method, 0)) {
        why = named + " is compressed with method " + std::to_string(zs.comp_method) +
              ", which cannot be read here";
        return false;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const mode_t type = mode_t(attributes >> 16) & S_IFMT;
        if (type != 0 && type != S_IFREG && type != S_IFDIR) {
            why = named + " is not a regular file";
            return false;
        }
        if (type == S_IFDIR && !folder) m.name += '/';
    }
    return true;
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
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = shown + ": " + (S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file");
        ::close(fd);
        return false;
    }
    // The count and the members' places told from the archive's own records, before libzip reads it.
    endrecord stated;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    if (readend(fd, uint64_t(st.st_size), stated)) {
        why = zipcountfault(stated.count);
        if (why.empty() && readspans(fd, uint64_t(st.st_size), stated, spans)) why = zipspansfault(spans);
        if (!why.empty()) {
            why = shown + ": " + why;
            ::close(fd);
            return false;
        }
    }
    int code = 0;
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
    if (!zipcountfault(uint64_t(count)).empty()) {
        why = shown + ": " + zipcountfault(uint64_t(count));
        return false;
    }
    std::vector<archivemember> members(static_cast<size_t>(count));
    for (zip_int64_t i = 0; i < count; i++) {
        if (!readentry(z, zip_uint64_t(i), members[size_t(i)], why)) {
            why = shown + ": " + why;
            return false;
        }
    }
    if (!zipmembers(members, why)) {
        why = shown + ": " + why;
        return false;
    }
    a->members = std::move(members);
    mountarchive(std::move(a));
    return true;
}
