// The ZIP library and zlib as the build links them: zlib's header and library are of one
// version; an archive written with a stored and a deflated member reads back byte for
// byte, with the sizes, methods and CRCs it was written with; and a member whose bytes
// were changed in the archive fails when read, while the other still reads. Prints
// zlib's version; exits 1 on a failure.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Member {
    const char *name;
    int method; // 0: stored
    int level;
    std::string text;
};

std::string repeated(const char *line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

const Member members[] = {
    {"STORED.TXT", 0, 0, "A stored member keeps its bytes as they are.\r\n"},
    {"DEFLATE.TXT", Z_DEFLATED, Z_BEST_COMPRESSION,
     repeated("MS> A deflated member: lines that repeat shrink.\r\n", 100)},
};
constexpr int MEMBERS = static_cast<int>(sizeof members / sizeof members[0]);

int failures = 0;
void fail(const char *what, const char *member) {
    std::printf("%s: %s\n", member, what);
    ++failures;
}

// The library neither opens nor closes the archive: it is one temporary file, which
// std::tmpfile creates for this run alone and removes at the end, written, read, damaged
// and read again through the library's own stdio functions (ioapi.c's, which the build
// compiles for Windows too).
voidpf ZCALLBACK open_given(voidpf opaque, const void *, int) {
    return opaque;
}
int ZCALLBACK keep_open(voidpf, voidpf stream) {
    return std::fflush(static_cast<FILE *>(stream)) == 0 ? 0 : EOF;
}
zlib_filefunc64_def functions_on(FILE *file) {
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = open_given;
    functions.zclose_file = keep_open;
    functions.opaque = file;
    return functions;
}

bool write_archive(FILE *file) {
    zlib_filefunc64_def functions = functions_on(file);
    zipFile zip = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
    if (zip == nullptr)
        return false;
    bool written = true;
    for (const Member &m : members) {
        zip_fileinfo info{};
        written = written &&
                  zipOpenNewFileInZip64(zip, m.name, &info, nullptr, 0, nullptr, 0, nullptr,
                                        m.method, m.level, 0) == ZIP_OK &&
                  zipWriteInFileInZip(zip, m.text.data(), static_cast<unsigned>(m.text.size())) ==
                      ZIP_OK &&
                  zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && written;
}

struct Read {
    int status = UNZ_OK; // the first error of opening, reading or closing the member
    std::string text;
    ZPOS64_T data_offset = 0; // where its stored or deflated bytes begin in the archive
    ZPOS64_T data_size = 0;   // how many there are
};

// A damaged member is found only by reading it to its end: its CRC is compared when it
// is closed after the last byte, and a deflated one may fail before, as a bad stream.
Read read_member(unzFile unzip, const Member &m) {
    Read r;
    unz_file_info64 info;
    // The library ends the name with a NUL only where the name is shorter than the buffer.
    char name[64] = {};
    if (unzGetCurrentFileInfo64(unzip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        r.status = UNZ_BADZIPFILE;
        return r;
    }
    if (std::strcmp(name, m.name) != 0)
        fail("another name, or out of order", m.name);
    if (info.compression_method != static_cast<uLong>(m.method))
        fail("another compression method", m.name);
    if (info.uncompressed_size != m.text.size())
        fail("another size", m.name);
    if (info.crc !=
        crc32(0, reinterpret_cast<const Bytef *>(m.text.data()), static_cast<uInt>(m.text.size())))
        fail("another CRC than zlib's crc32 of the text", m.name);
    if (m.method != 0 && info.compressed_size >= info.uncompressed_size)
        fail("not compressed", m.name);
    r.data_size = info.compressed_size;
    r.status = unzOpenCurrentFile(unzip);
    if (r.status != UNZ_OK)
        return r;
    r.data_offset = unzGetCurrentFileZStreamPos64(unzip);
    char buffer[256];
    int got;
    while ((got = unzReadCurrentFile(unzip, buffer, sizeof buffer)) > 0)
        r.text.append(buffer, static_cast<std::size_t>(got));
    int closed = unzCloseCurrentFile(unzip);
    r.status = got < 0 ? got : closed;
    return r;
}

bool read_archive(FILE *file, Read (&reads)[MEMBERS]) {
    zlib_filefunc64_def functions = functions_on(file);
    unzFile unzip = unzOpen2_64("archive", &functions);
    if (unzip == nullptr)
        return false;
    unz_global_info64 global;
    bool ok = unzGetGlobalInfo64(unzip, &global) == UNZ_OK && global.number_entry == MEMBERS;
    for (int i = 0; ok && i < MEMBERS; ++i) {
        ok = (i == 0 ? unzGoToFirstFile(unzip) : unzGoToNextFile(unzip)) == UNZ_OK;
        if (ok)
            reads[i] = read_member(unzip, members[i]);
    }
    return unzClose(unzip) == UNZ_OK && ok;
}

bool flip_byte(FILE *file, ZPOS64_T offset) {
    long at = static_cast<long>(offset);
    if (std::fseek(file, at, SEEK_SET) != 0)
        return false;
    int c = std::fgetc(file);
    return c != EOF && std::fseek(file, at, SEEK_SET) == 0 && std::fputc(c ^ 0xff, file) != EOF &&
           std::fflush(file) == 0;
}

void check(FILE *file) {
    if (!write_archive(file)) {
        fail("cannot be written", "the archive");
        return;
    }
    Read reads[MEMBERS];
    if (!read_archive(file, reads)) {
        fail("cannot be read back", "the archive");
        return;
    }
    for (int i = 0; i < MEMBERS; ++i) {
        if (reads[i].status != UNZ_OK)
            fail("fails when read back", members[i].name);
        else if (reads[i].text != members[i].text)
            fail("reads back as other bytes", members[i].name);
    }
    if (failures)
        return;

    // One member damaged at a time, in the middle of its data, and mended afterwards.
    for (int damaged = 0; damaged < MEMBERS; ++damaged) {
        const Member &m = members[damaged];
        ZPOS64_T at = reads[damaged].data_offset + reads[damaged].data_size / 2;
        Read again[MEMBERS];
        bool flipped = flip_byte(file, at);
        bool reread = flipped && read_archive(file, again);
        bool mended = flipped && flip_byte(file, at);
        if (!reread || !mended) {
            fail("damaged: the archive cannot be changed or read", m.name);
            continue;
        }
        // Stored bytes have only the CRC to tell; deflated ones may also fail as a stream.
        if (m.method == 0 ? again[damaged].status != UNZ_CRCERROR : again[damaged].status == UNZ_OK)
            fail("damaged: not found by its CRC", m.name);
        for (int i = 0; i < MEMBERS; ++i) {
            if (i != damaged && (again[i].status != UNZ_OK || again[i].text != members[i].text))
                fail("fails beside a damaged member", members[i].name);
        }
    }
}

} // namespace

int main() {
    if (std::strcmp(zlibVersion(), ZLIB_VERSION) != 0) {
        std::printf("the header is of zlib %s, the library of %s\n", ZLIB_VERSION, zlibVersion());
        ++failures;
    }
    FILE *file = std::tmpfile();
    if (file == nullptr) {
        std::perror("minizip check: no temporary file");
        return 1;
    }
    check(file);
    std::fclose(file);
    std::printf("minizip with zlib %s%s\n", zlibVersion(), failures ? ": FAILED" : "");
    return failures ? 1 : 0;
}
