// The Unicode library as the build links it: the header and the library are of one
// version, and the width tables are there (a CJK ideograph takes two columns, a
// combining mark none, a letter one). Prints the library's version; exits 1 on a
// mismatch.
#include <utf8proc.h>

#include <cstdio>
#include <cstring>

int main() {
    char header[32];
    std::snprintf(header, sizeof header, "%d.%d.%d", UTF8PROC_VERSION_MAJOR, UTF8PROC_VERSION_MINOR,
                  UTF8PROC_VERSION_PATCH);
    const char *library = utf8proc_version();
    int failed = 0;
    if (std::strcmp(header, library) != 0) {
        std::printf("the header is of utf8proc %s, the library of %s\n", header, library);
        failed = 1;
    }
    const struct {
        utf8proc_int32_t code_point;
        int columns;
    } widths[] = {{0x6771, 2}, {0x0301, 0}, {0x0041, 1}};
    for (const auto &w : widths) {
        int got = utf8proc_charwidth(w.code_point);
        if (got != w.columns) {
            std::printf("U+%04X takes %d columns, not %d\n", static_cast<unsigned>(w.code_point),
                        got, w.columns);
            failed = 1;
        }
    }
    std::printf("utf8proc %s%s\n", library, failed ? ": FAILED" : "");
    return failed;
}
