// Reply packets: the QWK MSG file's blocks, the Blue Wave UPL records, the ZIP archive
// around them, and the all-or-nothing replacement of the packet.
#include "packet.h"

#include "attribution.h"
#include "control.h"
#include "names.h"
#include "os.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------------------
// The archive library's I/O, through PacketFile. The library is handed the PacketFile as
// the "file name" and keeps it as the stream.
namespace {

voidpf ZCALLBACK file_open(voidpf, const void *filename, int) {
    return const_cast<void *>(filename);
}

PacketFile *as_file(voidpf stream) {
    return static_cast<PacketFile *>(stream);
}

// A read at the position, through the buffer for a descriptor.
std::size_t read_at(PacketFile *f, unsigned char *dst, std::size_t n) {
    if (f->fd < 0) {
        if (f->data == nullptr || f->pos >= f->size)
            return 0;
        std::size_t k = std::min(n, static_cast<std::size_t>(f->size - f->pos));
        std::memcpy(dst, f->data + f->pos, k);
        f->pos += k;
        return k;
    }
    std::size_t done = 0;
    while (done < n) {
        if (f->pos >= f->buffer_at && f->pos < f->buffer_at + f->buffered) {
            std::size_t off = static_cast<std::size_t>(f->pos - f->buffer_at);
            std::size_t k = std::min(n - done, f->buffered - off);
            std::memcpy(dst + done, f->buffer.data() + off, k);
            done += k;
            f->pos += k;
            continue;
        }
        if (os_seek(f->fd, static_cast<long long>(f->pos), SeekFrom::start) < 0) {
            f->error = true;
            break;
        }
        long got = os_read(f->fd, f->buffer.data(), f->buffer.size());
        if (got < 0)
            f->error = true;
        if (got <= 0) {
            f->buffered = 0;
            break;
        }
        f->buffer_at = f->pos;
        f->buffered = static_cast<std::size_t>(got);
    }
    return done;
}

uLong ZCALLBACK file_read(voidpf, voidpf stream, void *buf, uLong size) {
    return static_cast<uLong>(read_at(as_file(stream), static_cast<unsigned char *>(buf), size));
}

uLong ZCALLBACK file_write(voidpf, voidpf stream, const void *buf, uLong size) {
    PacketFile *f = as_file(stream);
    const unsigned char *src = static_cast<const unsigned char *>(buf);
    if (f->fd < 0) {
        if (f->mem == nullptr)
            return 0;
        std::size_t at = static_cast<std::size_t>(f->pos);
        if (at > f->mem->size())
            f->mem->resize(at, '\0');
        std::size_t over = std::min<std::size_t>(size, f->mem->size() - at);
        f->mem->replace(at, over, reinterpret_cast<const char *>(src), size);
        f->pos += size;
        return size;
    }
    f->buffered = 0; // what is written is never read back, but the buffer is stale
    if (os_seek(f->fd, static_cast<long long>(f->pos), SeekFrom::start) < 0 ||
        !os_write_all(f->fd, src, size)) {
        f->error = true;
        return 0;
    }
    f->pos += size;
    return size;
}

ZPOS64_T ZCALLBACK file_tell(voidpf, voidpf stream) {
    return as_file(stream)->pos;
}

unsigned long long file_size(PacketFile *f) {
    if (f->fd < 0)
        return f->mem != nullptr ? f->mem->size() : f->size;
    long long end = os_seek(f->fd, 0, SeekFrom::end);
    if (end < 0) {
        f->error = true;
        return 0;
    }
    return static_cast<unsigned long long>(end);
}

long ZCALLBACK file_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    PacketFile *f = as_file(stream);
    unsigned long long base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = f->pos;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = file_size(f);
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    f->pos = base + offset;
    return 0;
}

int ZCALLBACK file_close(voidpf, voidpf) {
    return 0; // the descriptor is the caller's
}

int ZCALLBACK file_error(voidpf, voidpf stream) {
    return as_file(stream)->error ? 1 : 0;
}

zlib_filefunc64_def file_functions() {
    zlib_filefunc64_def d;
    d.zopen64_file = file_open;
    d.zread_file = file_read;
    d.zwrite_file = file_write;
    d.ztell64_file = file_tell;
    d.zseek64_file = file_seek;
    d.zclose_file = file_close;
    d.zerror_file = file_error;
    d.opaque = nullptr;
    return d;
}

} // namespace

void packet_file_fd(PacketFile *file, int fd) {
    file->fd = fd;
    file->pos = 0;
    file->buffered = 0;
    file->error = false;
}

void packet_file_memory_in(PacketFile *file, const unsigned char *data, std::size_t size) {
    file->fd = -1;
    file->data = data;
    file->size = size;
    file->mem = nullptr;
    file->pos = 0;
    file->error = false;
}

void packet_file_memory_out(PacketFile *file, std::string *sink) {
    file->fd = -1;
    file->mem = sink;
    file->data = nullptr;
    file->pos = 0;
    file->error = false;
}

// ---------------------------------------------------------------------------------------
// Recognition.
namespace {

constexpr std::size_t BLOCK = 128;
constexpr std::size_t BBS_ID_MAX = 8;
constexpr unsigned char QWK_LINE_END = 0xE3;

bool is_zip_signature(const unsigned char *head, std::size_t n) {
    // A local file header, or the end record of an archive with no members.
    return n >= 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

} // namespace

// A file is recognised by its first bytes:
//   zip      "PK" 3 4 (a member's local header) or "PK" 5 6 (an empty archive)
//   qwk_msg  id-block byte...
//            id-block = 1 to 8 printable ASCII bytes, none of them a blank, then blanks
//                       up to byte 128
// A bare MSG file needs a byte past its first block: a first block alone holds no
// message. A reply message has a line end well before byte 128, so it is neither.
PacketKind packet_kind(const unsigned char *head, std::size_t n) {
    if (is_zip_signature(head, n))
        return PacketKind::zip;
    if (n <= BLOCK)
        return PacketKind::none;
    std::size_t id = 0;
    while (id < BLOCK && head[id] > ' ' && head[id] < 0x7F)
        ++id;
    if (id == 0 || id > BBS_ID_MAX)
        return PacketKind::none;
    for (std::size_t i = id; i < BLOCK; ++i)
        if (head[i] != ' ')
            return PacketKind::none;
    return PacketKind::qwk_msg;
}

// ---------------------------------------------------------------------------------------
// A message's text.
namespace {

struct Span {
    std::size_t start = 0; // the line's own bytes, its line end left out
    std::size_t len = 0;
    std::size_t end_len = 0; // the bytes of its line end: 0 for a last line without one
};

bool starts_with(const unsigned char *p, std::size_t n, const char *text) {
    std::size_t k = std::strlen(text);
    return n >= k && std::memcmp(p, text, k) == 0;
}

bool same_letters(const unsigned char *p, std::size_t n, const char *word) {
    if (n != std::strlen(word))
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

bool is_continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// A text's lines, each ending in the byte end: 0xE3 in QWK, a line feed in Blue Wave
// text files (after a carriage return, which stays in the line's bytes here; the filter
// reads it as text mode does). In a UTF-8 text 0xE3 is also the lead byte of U+3000 to
// U+3FFF: there, 0xE3 followed by two continuation bytes (0x80 to 0xBF) is that
// character, and any other 0xE3 ends a line, since no line can begin with a continuation
// byte.
std::vector<Span> split_lines(const unsigned char *t, std::size_t n, unsigned char end, bool utf8) {
    std::vector<Span> lines;
    Span line;
    for (std::size_t i = 0; i < n; ++i) {
        if (t[i] != end)
            continue;
        if (utf8 && i + 2 < n && is_continuation(t[i + 1]) && is_continuation(t[i + 2])) {
            i += 2;
            continue;
        }
        line.len = i - line.start;
        line.end_len = 1;
        lines.push_back(line);
        line = Span();
        line.start = i + 1;
    }
    if (line.start < n) {
        line.len = n - line.start;
        lines.push_back(line);
    }
    return lines;
}

constexpr unsigned char KLUDGE = 0x01;

bool is_kludge(const unsigned char *t, const Span &s) {
    return s.len > 0 && t[s.start] == KLUDGE;
}

enum class Charset { unnamed, cp437, utf8, latin1 };

// The character set a kludge line names:
//   kludge  = 0x01 ("CHRS" | "CHARSET") ":" blank* name (blank level)?
//   name    = "UTF-8" | "UTF8"                         -> utf8
//           | "CP437" | "IBMPC" | "PC-8"               -> cp437
//           | "LATIN-1" | "LATIN1" | "ISO-8859-1" | "ISO8859-1" | "8859-1" -> latin1
// in either case; any other kludge names none.
Charset kludge_charset(const unsigned char *t, const Span &s) {
    const unsigned char *p = t + s.start + 1;
    std::size_t n = s.len - 1;
    std::size_t colon = 0;
    while (colon < n && p[colon] != ':')
        ++colon;
    if (colon == n || !(same_letters(p, colon, "CHRS") || same_letters(p, colon, "CHARSET")))
        return Charset::unnamed;
    std::size_t at = colon + 1;
    while (at < n && p[at] == ' ')
        ++at;
    std::size_t end = at;
    while (end < n && p[end] != ' ' && p[end] != '\r')
        ++end;
    const unsigned char *name = p + at;
    std::size_t len = end - at;
    for (const char *w : {"UTF-8", "UTF8"})
        if (same_letters(name, len, w))
            return Charset::utf8;
    for (const char *w : {"CP437", "IBMPC", "PC-8"})
        if (same_letters(name, len, w))
            return Charset::cp437;
    for (const char *w : {"LATIN-1", "LATIN1", "ISO-8859-1", "ISO8859-1", "8859-1"})
        if (same_letters(name, len, w))
            return Charset::latin1;
    return Charset::unnamed;
}

// The message's character set: the first kludge line that names one (kludges are ASCII,
// so the lines are split as in code page 437 to find it).
Charset message_charset(const unsigned char *t, const std::vector<Span> &lines) {
    for (const Span &s : lines)
        if (is_kludge(t, s)) {
            Charset c = kludge_charset(t, s);
            if (c != Charset::unnamed)
                return c;
        }
    return Charset::unnamed;
}

Options message_options(Options options, Charset charset) {
    options.other_readers = true;
    if (charset == Charset::utf8)
        options.utf8 = true;
    else if (charset == Charset::cp437)
        options.utf8 = false;
    else if (charset == Charset::latin1) {
        options.utf8 = false;
        options.style = plain_style();
    }
    return options;
}

// A name field without its padding (blanks, and the NULs of a Blue Wave field).
struct Name {
    const unsigned char *bytes = nullptr;
    std::size_t len = 0;
};

Name trimmed(const unsigned char *p, std::size_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0))
        --n;
    while (n > 0 && *p == ' ') {
        ++p;
        --n;
    }
    return {p, n};
}

// "ALL", in any case, or no name at all, names nobody: a message to all quotes no one.
bool names_somebody(const Name &name) {
    return name.len > 0 && !same_letters(name.bytes, name.len, "ALL");
}

// The character at p (of n bytes) may begin a name: a letter or a digit. Past ASCII, in a
// UTF-8 text a letter; in a Latin-1 one any; in a code page 437 text (charset cp437 or
// unnamed) any character but the line-drawing and shade characters (0xB0 to 0xDF, no
// letters) and the markers. Its length in *len.
bool begins_name(const unsigned char *p, std::size_t n, Charset charset, std::size_t *len) {
    *len = 1;
    if (p[0] < 0x80)
        return std::isalnum(p[0]) != 0;
    if (charset == Charset::utf8) {
        CodePoint c = decode(p, static_cast<int>(std::min<std::size_t>(n, 4)));
        *len = static_cast<std::size_t>(c.length);
        return is_unicode_letter(c.value);
    }
    if (charset == Charset::latin1)
        return true;
    return !(p[0] >= 0xB0 && p[0] <= 0xDF) && !Cp437::is_marker(p[0]);
}

// A name ends before a control character, and in a QWK field before a byte that would end
// a line: in a frame title it would split the title's line.
Name name_part(const Name &name, bool qwk, Charset charset) {
    bool utf8 = charset == Charset::utf8;
    std::size_t k = 0;
    for (; k < name.len; ++k) {
        unsigned char c = name.bytes[k];
        if (c < ' ')
            break;
        if (qwk && c == QWK_LINE_END) {
            if (!(utf8 && k + 2 < name.len && is_continuation(name.bytes[k + 1]) &&
                  is_continuation(name.bytes[k + 2])))
                break;
            k += 2;
        }
    }
    // A name begins with a letter or a digit: a title that began with a marker character
    // (":", ">") would read as a quote the next time the text is framed, and a name that
    // began with a frame's side ("│") would give it as an initial, which then leads a
    // marker on the frame's own lines.
    std::size_t first = 0, len = 1;
    while (first < k && !begins_name(name.bytes + first, k - first, charset, &len))
        first += std::min(len, k - first);
    return trimmed(name.bytes + first, k - first);
}

Person person_named(const Name &whole, bool qwk, Charset charset, const Options &options) {
    Person nobody;
    nobody.title = options.style.title;
    Name name = name_part(whole, qwk, charset);
    if (!names_somebody(name))
        return nobody;
    std::size_t len = std::min<std::size_t>(name.len, ATTRIBUTION_NAME_MAX);
    // Cut on a character's first byte.
    while (options.utf8 && len > 0 && len < name.len && is_continuation(name.bytes[len]))
        --len;
    return attributed_person(name.bytes, static_cast<int>(len), options, nobody);
}

// How the filter's lines go back into a message.
enum class TextForm { qwk, crlf };

struct Message {
    const unsigned char *text = nullptr;
    std::size_t size = 0;
    Name quoted; // the To field
    Name other;  // the From field
};

// The filter over one stretch of lines (no kludge line among them), appended to out.
// Blank lines at the stretch's end, which the filter drops, are put back as they were.
void filter_stretch(const Options &options, const KnownPersons &known, const Message &m,
                    const std::vector<Span> &lines, std::size_t from, std::size_t to, TextForm form,
                    std::string *out) {
    std::size_t last = to;
    while (last > from) {
        const Span &s = lines[last - 1];
        bool blank = s.end_len > 0 && (s.len == 0 || (s.len == 1 && m.text[s.start] == '\r'));
        if (!blank)
            break;
        --last;
    }
    std::string in;
    if (form == TextForm::crlf) {
        if (last > from)
            in.assign(reinterpret_cast<const char *>(m.text) + lines[from].start,
                      lines[last - 1].start + lines[last - 1].len + lines[last - 1].end_len -
                          lines[from].start);
    } else {
        for (std::size_t i = from; i < last; ++i) {
            in.append(reinterpret_cast<const char *>(m.text) + lines[i].start, lines[i].len);
            if (lines[i].end_len > 0)
                in += '\n';
        }
    }
    std::string filtered;
    filter_memory(options, reinterpret_cast<const unsigned char *>(in.data()), in.size(), &filtered,
                  &known);
    // The line end after a line of 89 characters reaches the filter as a blank line of its
    // own, which it drops at the end of the text: here the line keeps it, as the blank
    // lines after it are kept (dropped, a second run took the next line end for it, and so
    // each run lost a line).
    if (!filtered.empty() && filtered.back() != '\n' && !in.empty() && in.back() == '\n')
        filtered += in.size() >= 2 && in[in.size() - 2] == '\r' ? "\r\n" : "\n";
    if (form == TextForm::crlf) {
        *out += filtered;
    } else {
        for (std::size_t i = 0; i < filtered.size(); ++i) {
            char c = filtered[i];
            if (c == '\r' && i + 1 < filtered.size() && filtered[i + 1] == '\n')
                continue;
            *out += c == '\n' ? static_cast<char>(QWK_LINE_END) : c;
        }
    }
    if (last < to)
        out->append(reinterpret_cast<const char *>(m.text) + lines[last].start,
                    lines[to - 1].start + lines[to - 1].len + lines[to - 1].end_len -
                        lines[last].start);
}

void append_line(const Message &m, const Span &s, std::string *out) {
    out->append(reinterpret_cast<const char *>(m.text) + s.start, s.len + s.end_len);
}

// QWKE lines at the very top of a QWK text:
//   qwke  = ("To: " | "From: " | "Subject: ") name line-end, one or more, then one empty
//           line if there is one
// They stay as they are, unseen by the filter (a "From: " line would be a header line);
// a To: and a From: line name the persons in place of the header's short fields.
std::size_t qwke_lines(const Message &m, const std::vector<Span> &lines, Message *named) {
    std::size_t i = 0;
    for (; i < lines.size() && lines[i].end_len > 0; ++i) {
        const unsigned char *p = m.text + lines[i].start;
        std::size_t n = lines[i].len;
        if (starts_with(p, n, "To: "))
            named->quoted = trimmed(p + 4, n - 4);
        else if (starts_with(p, n, "From: "))
            named->other = trimmed(p + 6, n - 6);
        else if (!starts_with(p, n, "Subject: "))
            break;
    }
    if (i > 0 && i < lines.size() && lines[i].len == 0 && lines[i].end_len > 0)
        ++i;
    return i;
}

// Bytes the filter's text mode reads otherwise than as they are: a carriage return that
// ends no line, a Ctrl-Z (the end of a DOS file), and in a QWK text a line feed. A
// message holding one is kept as it is rather than have text lost.
bool filter_safe(const Message &m, TextForm form) {
    for (std::size_t i = 0; i < m.size; ++i) {
        unsigned char c = m.text[i];
        if (c == 26)
            return false;
        if (c == '\n' && form == TextForm::qwk)
            return false;
        if (c == '\r' && (form == TextForm::qwk || i + 1 == m.size || m.text[i + 1] != '\n'))
            return false;
    }
    return true;
}

// The message's new text; false when nothing in it is to change.
bool frame_message(const Options &given, const Message &msg, TextForm form, std::string *out) {
    if (!filter_safe(msg, form))
        return false;
    Message m = msg;
    unsigned char line_end =
        form == TextForm::qwk ? QWK_LINE_END : static_cast<unsigned char>('\n');
    std::vector<Span> lines = split_lines(m.text, m.size, line_end, false);
    Charset charset = message_charset(m.text, lines);
    Options options = message_options(given, charset);
    if (form == TextForm::qwk && options.utf8)
        lines = split_lines(m.text, m.size, line_end, true);
    std::size_t first = form == TextForm::qwk ? qwke_lines(msg, lines, &m) : 0;
    KnownPersons known;
    // The text's bytes as the filter reads them: UTF-8 under -u or a UTF-8 kludge.
    Charset text = options.utf8 ? Charset::utf8 : charset;
    known.sender = person_named(m.quoted, form == TextForm::qwk, text, options);
    known.recipient = person_named(m.other, form == TextForm::qwk, text, options);
    out->clear();
    for (std::size_t i = 0; i < first; ++i)
        append_line(m, lines[i], out);
    std::size_t i = first;
    while (i < lines.size()) {
        if (is_kludge(m.text, lines[i])) {
            append_line(m, lines[i++], out);
            continue;
        }
        std::size_t end = i;
        while (end < lines.size() && !is_kludge(m.text, lines[end]))
            ++end;
        filter_stretch(options, known, m, lines, i, end, form, out);
        i = end;
    }
    return out->size() != m.size || std::memcmp(out->data(), m.text, m.size) != 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The QWK MSG file, block by block: from a bare file or an archive member, to the same.
namespace {

class Source {
  public:
    virtual ~Source() = default;
    // Up to n bytes; fewer only at the end. -1 on a read error.
    virtual long read(unsigned char *buf, std::size_t n) = 0;
};

class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool write(const unsigned char *buf, std::size_t n) = 0;
};

class FileSource : public Source {
  public:
    explicit FileSource(PacketFile *f) : f_(f) {}
    long read(unsigned char *buf, std::size_t n) override {
        std::size_t got = read_at(f_, buf, n);
        return f_->error ? -1 : static_cast<long>(got);
    }

  private:
    PacketFile *f_;
};

class FileSink : public Sink {
  public:
    explicit FileSink(PacketFile *f) : f_(f) {}
    bool write(const unsigned char *buf, std::size_t n) override {
        return file_write(nullptr, f_, buf, static_cast<uLong>(n)) == n;
    }

  private:
    PacketFile *f_;
};

class MemberSource : public Source {
  public:
    explicit MemberSource(unzFile uf) : uf_(uf) {}
    long read(unsigned char *buf, std::size_t n) override {
        std::size_t done = 0;
        while (done < n) {
            unsigned want = static_cast<unsigned>(std::min<std::size_t>(n - done, 1u << 20));
            int got = unzReadCurrentFile(uf_, buf + done, want);
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<long>(done);
    }

  private:
    unzFile uf_;
};

class MemberSink : public Sink {
  public:
    explicit MemberSink(zipFile zf) : zf_(zf) {}
    bool write(const unsigned char *buf, std::size_t n) override {
        return n == 0 || zipWriteInFileInZip(zf_, buf, static_cast<unsigned>(n)) == ZIP_OK;
    }

  private:
    zipFile zf_;
};

// Where a read of the packet stopped short of what its fields promise.
enum class Read { whole, short_read, failed };

Read read_exactly(Source &in, unsigned char *buf, std::size_t n, std::size_t *got) {
    long k = in.read(buf, n);
    if (k < 0)
        return Read::failed;
    *got = static_cast<std::size_t>(k);
    return *got == n ? Read::whole : Read::short_read;
}

constexpr std::size_t TO_AT = 21, FROM_AT = 46, FIELD = 25;
constexpr std::size_t COUNT_AT = 116, COUNT_SIZE = 6;

void damage(PacketOutcome *o, long message, const std::string &problem) {
    o->status = PacketStatus::damaged;
    o->message = message;
    o->problem = problem;
}

// The block count: digits with blanks before or after them, no blank among them.
//   count = blank* digit+ blank*    (six bytes, the value at least 1)
long block_count(const unsigned char *field, bool *left) {
    std::size_t a = 0;
    while (a < COUNT_SIZE && field[a] == ' ')
        ++a;
    std::size_t b = a;
    long value = 0;
    while (b < COUNT_SIZE && field[b] >= '0' && field[b] <= '9')
        value = value * 10 + (field[b++] - '0');
    for (std::size_t k = b; k < COUNT_SIZE; ++k)
        if (field[k] != ' ')
            return -1;
    *left = a == 0;
    return b > a ? value : -1;
}

// The count written as the old one stood: from the field's first byte, or ending at its
// last. False when it needs more than six digits.
bool put_block_count(unsigned char *field, long count, bool left) {
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%ld", count);
    if (n <= 0 || static_cast<std::size_t>(n) > COUNT_SIZE)
        return false;
    std::memset(field, ' ', COUNT_SIZE);
    std::memcpy(field + (left ? 0 : COUNT_SIZE - static_cast<std::size_t>(n)), digits,
                static_cast<std::size_t>(n));
    return true;
}

bool all_blank(const unsigned char *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

// A MSG file:
//   msg     = id-block message* blank-block*
//   message = header text-block{count - 1}     (count: the header's block count)
// A whole blank block where a header would be is no message (the reader would take it for
// one); every block after it must be blank too, and they are not written again. Returns
// false on damage or a failed write (o says which).
bool rewrite_msg(const Options &options, Source &in, unsigned long long total, Sink &out,
                 PacketOutcome *o, bool *changed) {
    unsigned long long consumed = BLOCK;
    std::array<unsigned char, BLOCK> block{};
    std::size_t got = 0;
    Read r = read_exactly(in, block.data(), BLOCK, &got);
    if (r == Read::failed) {
        damage(o, 0, "cannot be read");
        return false;
    }
    if (r == Read::short_read) {
        damage(o, 0, got == 0 ? "is empty" : "is cut inside its first block");
        return false;
    }
    if (!out.write(block.data(), BLOCK)) {
        o->status = PacketStatus::failed;
        return false;
    }
    bool blank_seen = false;
    std::string text, framed;
    for (;;) {
        std::array<unsigned char, BLOCK> header{};
        r = read_exactly(in, header.data(), BLOCK, &got);
        long number = o->messages + 1;
        if (r == Read::failed) {
            damage(o, number, "cannot be read");
            return false;
        }
        if (got == 0)
            break;
        if (r == Read::short_read) {
            damage(o, number, "is cut inside a block");
            return false;
        }
        if (all_blank(header.data(), BLOCK)) {
            consumed += BLOCK;
            blank_seen = true;
            continue;
        }
        if (blank_seen) {
            damage(o, number, "follows a blank block");
            return false;
        }
        bool left = false;
        long count = block_count(header.data() + COUNT_AT, &left);
        if (count < 1) {
            damage(o, number, "has a block count that is not a number");
            return false;
        }
        ++o->messages;
        consumed += BLOCK;
        std::size_t size = static_cast<std::size_t>(count - 1) * BLOCK;
        if (consumed + size > total) {
            damage(o, number,
                   total % BLOCK != 0 ? "is cut inside a block"
                                      : "has a block count past the end of the file");
            return false;
        }
        consumed += size;
        if (size > PACKET_MESSAGE_MAX) {
            damage(o, number, "is larger than 16 MiB");
            return false;
        }
        text.resize(size);
        r = read_exactly(in, reinterpret_cast<unsigned char *>(text.data()), size, &got);
        if (r == Read::failed) {
            damage(o, number, "cannot be read");
            return false;
        }
        if (r == Read::short_read) {
            damage(o, number,
                   got % BLOCK != 0 ? "is cut inside a block"
                                    : "has a block count past the end of the file");
            return false;
        }
        std::size_t used = size;
        while (used > 0 && text[used - 1] == ' ')
            --used;
        Message m;
        m.text = reinterpret_cast<const unsigned char *>(text.data());
        m.size = used;
        m.quoted = trimmed(header.data() + TO_AT, FIELD);
        m.other = trimmed(header.data() + FROM_AT, FIELD);
        const std::string *body = &text;
        if (frame_message(options, m, TextForm::qwk, &framed)) {
            std::size_t blocks = (framed.size() + BLOCK - 1) / BLOCK;
            framed.resize(blocks * BLOCK, ' ');
            if (!put_block_count(header.data() + COUNT_AT, static_cast<long>(blocks + 1), left)) {
                damage(o, number, "would grow past 999999 blocks");
                return false;
            }
            body = &framed;
            ++o->framed;
            *changed = true;
        }
        if (!out.write(header.data(), BLOCK) ||
            !out.write(reinterpret_cast<const unsigned char *>(body->data()), body->size())) {
            o->status = PacketStatus::failed;
            return false;
        }
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The archive.
namespace {

constexpr std::size_t NAME_MAX_BYTES = 1024;
constexpr std::size_t COPY_CHUNK = 65536;
// The one general-purpose flag a member keeps as it was: its name is UTF-8. The archive
// library sets the others (the compression level's, the data descriptor's) itself.
constexpr uLong UTF8_NAME_FLAG = 0x800;

bool name_ends_in(const std::string &name, const char *ext) {
    std::size_t n = std::strlen(ext);
    return name.size() > n &&
           same_letters(reinterpret_cast<const unsigned char *>(name.data()) + name.size() - n, n,
                        ext);
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A member as the directory describes it.
struct Member {
    unz_file_info64 info{};
    std::string name;
    std::vector<unsigned char> extra; // the directory's extra field
    std::string comment;
};

bool current_member(unzFile uf, Member *m) {
    char name[NAME_MAX_BYTES + 1];
    if (unzGetCurrentFileInfo64(uf, &m->info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (m->info.size_filename > NAME_MAX_BYTES)
        return false;
    m->name.assign(name, m->info.size_filename);
    m->extra.assign(m->info.size_file_extra, 0);
    m->comment.assign(m->info.size_file_comment, '\0');
    std::vector<char> comment(m->info.size_file_comment + 1);
    char scratch[NAME_MAX_BYTES + 1];
    if (unzGetCurrentFileInfo64(uf, &m->info, scratch, sizeof scratch,
                                m->extra.empty() ? nullptr : m->extra.data(),
                                static_cast<uLong>(m->extra.size()), comment.data(),
                                static_cast<uLong>(comment.size())) != UNZ_OK)
        return false;
    m->comment.assign(comment.data(), m->info.size_file_comment);
    // The archive library takes names and comments as C strings: one with a NUL in it
    // could not be written again as it is.
    return m->name.find('\0') == std::string::npos && m->comment.find('\0') == std::string::npos;
}

zip_fileinfo file_info_of(const Member &m) {
    zip_fileinfo zi;
    std::memset(&zi, 0, sizeof zi);
    zi.tmz_date.tm_sec = m.info.tmu_date.tm_sec;
    zi.tmz_date.tm_min = m.info.tmu_date.tm_min;
    zi.tmz_date.tm_hour = m.info.tmu_date.tm_hour;
    zi.tmz_date.tm_mday = m.info.tmu_date.tm_mday;
    zi.tmz_date.tm_mon = m.info.tmu_date.tm_mon;
    zi.tmz_date.tm_year = m.info.tmu_date.tm_year;
    zi.dosDate = m.info.dosDate;
    zi.internal_fa = m.info.internal_fa;
    zi.external_fa = m.info.external_fa;
    return zi;
}

const char *comment_or_null(const Member &m) {
    return m.comment.empty() ? nullptr : m.comment.c_str();
}

int zip64_of(const Member &m) {
    return m.info.uncompressed_size >= 0xFFFFFFFFu || m.info.compressed_size >= 0xFFFFFFFFu;
}

// The member read through once, decompressed, so that its CRC is checked (the raw copy
// does not check it). False when it cannot be read or its CRC fails.
bool member_checks(unzFile uf) {
    if (unzOpenCurrentFile(uf) != UNZ_OK)
        return false;
    std::vector<unsigned char> buf(COPY_CHUNK);
    int got;
    while ((got = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
    }
    int closed = unzCloseCurrentFile(uf);
    return got == 0 && closed == UNZ_OK;
}

// The member's compressed bytes copied as they are, under its name, date and fields.
// False when the archive could not be read (read_failed) or written.
bool copy_raw(unzFile uf, zipFile zf, const Member &m, bool *read_failed) {
    int method = 0, level = 0;
    *read_failed = true;
    if (unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK)
        return false;
    int local_size = unzGetLocalExtrafield(uf, nullptr, 0);
    std::vector<unsigned char> local(static_cast<std::size_t>(std::max(local_size, 0)));
    if (local_size > 0 &&
        unzGetLocalExtrafield(uf, local.data(), static_cast<unsigned>(local.size())) !=
            local_size) {
        unzCloseCurrentFile(uf);
        return false;
    }
    zip_fileinfo zi = file_info_of(m);
    *read_failed = false;
    if (zipOpenNewFileInZip4_64(
            zf, m.name.c_str(), &zi, local.empty() ? nullptr : local.data(),
            static_cast<uInt>(local.size()), m.extra.empty() ? nullptr : m.extra.data(),
            static_cast<uInt>(m.extra.size()), comment_or_null(m), method, level, 1, -MAX_WBITS,
            DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, m.info.version,
            m.info.flag & UTF8_NAME_FLAG, zip64_of(m)) != ZIP_OK) {
        unzCloseCurrentFile(uf);
        return false;
    }
    std::vector<unsigned char> buf(COPY_CHUNK);
    bool ok = true;
    int got;
    while ((got = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()))) > 0)
        if (zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(got)) != ZIP_OK) {
            ok = false;
            break;
        }
    if (got < 0)
        *read_failed = true;
    unzCloseCurrentFile(uf);
    bool closed = zipCloseFileInZipRaw64(zf, m.info.uncompressed_size, m.info.crc) == ZIP_OK;
    return ok && got == 0 && closed;
}

// A new member in place of one, deflated, under its name, date and fields.
bool open_new_member(zipFile zf, const Member &m) {
    zip_fileinfo zi = file_info_of(m);
    return zipOpenNewFileInZip4_64(
               zf, m.name.c_str(), &zi, nullptr, 0, m.extra.empty() ? nullptr : m.extra.data(),
               static_cast<uInt>(m.extra.size()), comment_or_null(m), Z_DEFLATED,
               Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
               m.info.version, m.info.flag & UTF8_NAME_FLAG, zip64_of(m)) == ZIP_OK;
}

// A Blue Wave record: what the packet mode needs of it.
constexpr std::size_t BW_FROM_AT = 0, BW_TO_AT = 36, BW_NAME_FIELD = 36;
constexpr std::size_t BW_FILE_AT = 164, BW_FILE_FIELD = 13;
constexpr std::size_t UPL_LENGTHS_AT = 112, UPL_LENGTHS_END = 116;
// The records of a UPL file, kept for the look-up of a text file's: the names of each in
// one pool (the file name in capitals, then the from and to names), so that 10,000
// records take some 400 KB rather than 10,000 times 320 bytes.
constexpr unsigned long long UPL_RECORDS_MAX = 100000;
struct Record {
    std::uint32_t at = 0; // where its names begin in the pool
    std::uint8_t file_len = 0, from_len = 0, to_len = 0;
    bool seen = false;
    long number = 0; // the record's place in the UPL file, from 1
};
struct Records {
    std::vector<Record> list;
    std::string pool;
    std::string file(const Record &r) const { return pool.substr(r.at, r.file_len); }
    Name from(const Record &r) const {
        return trimmed(reinterpret_cast<const unsigned char *>(pool.data()) + r.at + r.file_len,
                       r.from_len);
    }
    Name to(const Record &r) const {
        return trimmed(reinterpret_cast<const unsigned char *>(pool.data()) + r.at + r.file_len +
                           r.from_len,
                       r.to_len);
    }
    bool before(const Record &a, const Record &b) const {
        return pool.compare(a.at, a.file_len, pool, b.at, b.file_len) < 0;
    }
};

std::size_t field_length(const unsigned char *p, std::size_t n) {
    std::size_t k = 0;
    while (k < n && p[k] != 0)
        ++k;
    return k;
}

unsigned read16(const unsigned char *p) {
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

// The UPL file:
//   upl    = header record*    (header: header-length bytes; record: record-length bytes)
// with the two lengths at bytes 112 and 114 of the header, the header long enough to hold
// them and a record long enough to hold the file name field; nothing may be left over.
bool read_upl(unzFile uf, const Member &m, Records *records, PacketOutcome *o) {
    if (unzOpenCurrentFile(uf) != UNZ_OK) {
        damage(o, 0, "cannot read " + m.name);
        return false;
    }
    MemberSource in(uf);
    std::vector<unsigned char> head(UPL_LENGTHS_END);
    std::size_t got = 0;
    bool ok = read_exactly(in, head.data(), head.size(), &got) == Read::whole;
    std::size_t header_len = ok ? read16(head.data() + UPL_LENGTHS_AT) : 0;
    std::size_t record_len = ok ? read16(head.data() + UPL_LENGTHS_AT + 2) : 0;
    unsigned long long size = m.info.uncompressed_size;
    if (!ok || header_len < UPL_LENGTHS_END || record_len < BW_FILE_AT + BW_FILE_FIELD ||
        size < header_len || (size - header_len) % record_len != 0) {
        unzCloseCurrentFile(uf);
        damage(o, 0, m.name + " is cut inside a record, or its lengths are wrong");
        return false;
    }
    std::vector<unsigned char> rec(std::max(header_len - UPL_LENGTHS_END, record_len));
    ok = read_exactly(in, rec.data(), header_len - UPL_LENGTHS_END, &got) == Read::whole;
    unsigned long long count = (size - header_len) / record_len;
    if (count > UPL_RECORDS_MAX) {
        unzCloseCurrentFile(uf);
        damage(o, 0, m.name + " holds more than 100000 records");
        return false;
    }
    records->list.reserve(static_cast<std::size_t>(count));
    for (unsigned long long i = 0; ok && i < count; ++i) {
        ok = read_exactly(in, rec.data(), record_len, &got) == Read::whole;
        if (!ok)
            break;
        const unsigned char *file = rec.data() + BW_FILE_AT;
        const unsigned char *from = rec.data() + BW_FROM_AT;
        const unsigned char *to = rec.data() + BW_TO_AT;
        Record r;
        r.at = static_cast<std::uint32_t>(records->pool.size());
        r.file_len = static_cast<std::uint8_t>(field_length(file, BW_FILE_FIELD));
        r.from_len = static_cast<std::uint8_t>(field_length(from, BW_NAME_FIELD));
        r.to_len = static_cast<std::uint8_t>(field_length(to, BW_NAME_FIELD));
        r.number = static_cast<long>(i + 1);
        records->pool += upper(std::string(reinterpret_cast<const char *>(file), r.file_len));
        records->pool.append(reinterpret_cast<const char *>(from), r.from_len);
        records->pool.append(reinterpret_cast<const char *>(to), r.to_len);
        records->list.push_back(r);
    }
    unsigned char extra = 0;
    if (ok && in.read(&extra, 1) != 0)
        ok = false;
    if (unzCloseCurrentFile(uf) != UNZ_OK || !ok) {
        damage(o, 0, m.name + " cannot be read whole, or its CRC fails");
        return false;
    }
    std::stable_sort(records->list.begin(), records->list.end(),
                     [records](const Record &a, const Record &b) { return records->before(a, b); });
    return true;
}

struct Archive {
    unzFile uf = nullptr;
    zipFile zf = nullptr;
    ~Archive() {
        if (uf != nullptr)
            unzClose(uf);
        if (zf != nullptr)
            zipClose(zf, nullptr);
    }
};

// A Blue Wave text file: read whole (one message), framed, and written new or copied.
bool rewrite_bw_text(const Options &options, Archive &a, const Member &m, const Records &records,
                     const Record *r, PacketOutcome *o) {
    ++o->messages;
    if (m.info.uncompressed_size > PACKET_MESSAGE_MAX) {
        damage(o, r->number, m.name + " is larger than 16 MiB");
        return false;
    }
    std::string text(static_cast<std::size_t>(m.info.uncompressed_size), '\0');
    std::size_t got = 0;
    bool ok = unzOpenCurrentFile(a.uf) == UNZ_OK;
    if (ok) {
        MemberSource in(a.uf);
        unsigned char extra = 0;
        ok = read_exactly(in, reinterpret_cast<unsigned char *>(text.data()), text.size(), &got) ==
                 Read::whole &&
             in.read(&extra, 1) == 0;
        ok = unzCloseCurrentFile(a.uf) == UNZ_OK && ok;
    }
    if (!ok) {
        damage(o, r->number, m.name + " cannot be read whole, or its CRC fails");
        return false;
    }
    Message msg;
    msg.text = reinterpret_cast<const unsigned char *>(text.data());
    msg.size = text.size();
    msg.quoted = records.to(*r);
    msg.other = records.from(*r);
    std::string framed;
    if (!frame_message(options, msg, TextForm::crlf, &framed)) {
        bool read_failed = false;
        if (!copy_raw(a.uf, a.zf, m, &read_failed)) {
            if (read_failed)
                damage(o, r->number, "cannot read " + m.name);
            else
                o->status = PacketStatus::failed;
            return false;
        }
        return true;
    }
    ++o->framed;
    if (!open_new_member(a.zf, m) ||
        (!framed.empty() && zipWriteInFileInZip(a.zf, framed.data(),
                                                static_cast<unsigned>(framed.size())) != ZIP_OK) ||
        zipCloseFileInZip(a.zf) != ZIP_OK) {
        o->status = PacketStatus::failed;
        return false;
    }
    return true;
}

bool rewrite_msg_member(const Options &options, Archive &a, const Member &m, PacketOutcome *o,
                        bool *changed) {
    if (unzOpenCurrentFile(a.uf) != UNZ_OK) {
        damage(o, 0, "cannot read " + m.name);
        return false;
    }
    if (!open_new_member(a.zf, m)) {
        unzCloseCurrentFile(a.uf);
        o->status = PacketStatus::failed;
        return false;
    }
    MemberSource in(a.uf);
    MemberSink out(a.zf);
    bool ok = rewrite_msg(options, in, m.info.uncompressed_size, out, o, changed);
    int closed = unzCloseCurrentFile(a.uf);
    if (ok && closed != UNZ_OK) {
        damage(o, 0, m.name + " fails its CRC check");
        ok = false;
    }
    if (ok && zipCloseFileInZip(a.zf) != ZIP_OK) {
        o->status = PacketStatus::failed;
        ok = false;
    }
    if (!ok && o->status == PacketStatus::damaged && !o->problem.empty() && o->message == 0)
        o->problem = m.name + " " + o->problem;
    return ok;
}

// A ZIP reply packet:
//   bw   = a member whose name ends in ".UPL" (any case): its records name the text files,
//          which may themselves end in ".MSG" (a reader names them 00000.MSG, ...)
//   qwk  = else a member whose name ends in ".MSG": every such member is a MSG file
// Every other member is copied raw, after its CRC is checked.
PacketOutcome rewrite_zip(const Options &options, PacketFile *in, PacketFile *out) {
    PacketOutcome o;
    zlib_filefunc64_def funcs = file_functions();
    Archive a;
    a.uf = unzOpen2_64(in, &funcs);
    unz_global_info64 global{};
    if (a.uf == nullptr || unzGetGlobalInfo64(a.uf, &global) != UNZ_OK) {
        damage(&o, 0, "is not a ZIP archive that can be read");
        return o;
    }
    bool qwk = false;
    Member upl;
    bool have_upl = false;
    for (int r = unzGoToFirstFile(a.uf); r == UNZ_OK; r = unzGoToNextFile(a.uf)) {
        Member m;
        if (!current_member(a.uf, &m)) {
            damage(&o, 0, "has a damaged ZIP directory");
            return o;
        }
        if (name_ends_in(m.name, ".MSG"))
            qwk = true;
        else if (!have_upl && name_ends_in(m.name, ".UPL")) {
            upl = m;
            have_upl = true;
        }
    }
    // A QWK reply packet has no UPL file, and Blue Wave text files may end in ".MSG".
    if (have_upl)
        qwk = false;
    if (!qwk && !have_upl) {
        damage(&o, 0, "is a ZIP archive with neither a .MSG nor a .UPL file");
        return o;
    }
    Records records;
    if (!qwk) {
        if (unzLocateFile(a.uf, upl.name.c_str(), 1) != UNZ_OK) {
            damage(&o, 0, "has a damaged ZIP directory");
            return o;
        }
        if (!read_upl(a.uf, upl, &records, &o))
            return o;
    }
    std::vector<char> comment(global.size_comment + 1);
    int comment_len =
        global.size_comment > 0
            ? unzGetGlobalComment(a.uf, comment.data(), static_cast<uLong>(comment.size()))
            : 0;
    a.zf = zipOpen2_64(out, APPEND_STATUS_CREATE, nullptr, &funcs);
    if (a.zf == nullptr) {
        o.status = PacketStatus::failed;
        return o;
    }
    bool changed = false;
    for (int r = unzGoToFirstFile(a.uf); r == UNZ_OK; r = unzGoToNextFile(a.uf)) {
        Member m;
        if (!current_member(a.uf, &m)) {
            damage(&o, 0, "has a damaged ZIP directory");
            return o;
        }
        if ((m.info.flag & 1) != 0) {
            damage(&o, 0, "holds " + m.name + ", which is encrypted");
            return o;
        }
        if (qwk && name_ends_in(m.name, ".MSG")) {
            if (!rewrite_msg_member(options, a, m, &o, &changed))
                return o;
            continue;
        }
        if (!qwk) {
            std::string key = upper(m.name);
            const std::string &pool = records.pool;
            auto lo = std::lower_bound(records.list.begin(), records.list.end(), key,
                                       [&pool](const Record &x, const std::string &k) {
                                           return pool.compare(x.at, x.file_len, k) < 0;
                                       });
            auto hi = std::upper_bound(lo, records.list.end(), key,
                                       [&pool](const std::string &k, const Record &x) {
                                           return pool.compare(x.at, x.file_len, k) > 0;
                                       });
            if (lo != hi) {
                for (auto it = lo; it != hi; ++it)
                    it->seen = true;
                if (!rewrite_bw_text(options, a, m, records, &*lo, &o))
                    return o;
                changed = changed || o.framed > 0;
                continue;
            }
        }
        if (!member_checks(a.uf)) {
            damage(&o, 0, "holds " + m.name + ", which fails its CRC check or cannot be read");
            return o;
        }
        bool read_failed = false;
        if (!copy_raw(a.uf, a.zf, m, &read_failed)) {
            if (read_failed)
                damage(&o, 0, "cannot read " + m.name);
            else
                o.status = PacketStatus::failed;
            return o;
        }
    }
    for (const Record &r : records.list)
        if (!r.seen) {
            damage(&o, r.number,
                   "names the text file " + records.file(r) + ", which is not in the packet");
            return o;
        }
    comment[static_cast<std::size_t>(std::max(comment_len, 0))] = '\0';
    int closed = zipClose(a.zf, comment_len > 0 ? comment.data() : nullptr);
    a.zf = nullptr;
    if (closed != ZIP_OK || out->error) {
        o.status = PacketStatus::failed;
        return o;
    }
    o.status = changed ? PacketStatus::rewritten : PacketStatus::unchanged;
    return o;
}

} // namespace

PacketOutcome rewrite_packet(const Options &options, PacketKind kind, PacketFile *in,
                             PacketFile *out) {
    if (kind == PacketKind::zip)
        return rewrite_zip(options, in, out);
    PacketOutcome o;
    if (kind != PacketKind::qwk_msg) {
        damage(&o, 0, "is neither a ZIP archive nor a QWK MSG file");
        return o;
    }
    FileSource source(in);
    FileSink sink(out);
    bool changed = false;
    if (rewrite_msg(options, source, file_size(in), sink, &o, &changed))
        o.status = changed ? PacketStatus::rewritten : PacketStatus::unchanged;
    return o;
}

// ---------------------------------------------------------------------------------------
// The run on a file.
namespace {

// The first bytes of an open file, and the position back at its start.
std::size_t read_head(int fd, unsigned char *head, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        long k = os_read(fd, head + got, n - got);
        if (k <= 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    return got;
}

void report_damage(const char *name, const PacketOutcome &o) {
    if (o.message > 0)
        std::fprintf(stderr, "\nError: reply packet %s: message %ld %s\n", name, o.message,
                     o.problem.c_str());
    else
        std::fprintf(stderr, "\nError: reply packet %s %s\n", name, o.problem.c_str());
}

bool take_work_file(const std::string &work, int *fd) {
    switch (os_take_work_file(work.c_str(), fd)) {
    case WorkFile::taken:
        return true;
    case WorkFile::not_yours:
        std::fprintf(stderr, "\nError: %s is not a plain file of yours\n", work.c_str());
        return false;
    case WorkFile::in_use:
        std::fprintf(stderr, "\nError: %s is in use by another run\n", work.c_str());
        return false;
    case WorkFile::failed:
        break;
    }
    std::fputs("\nError: opening output file\n", stderr);
    return false;
}

} // namespace

bool file_is_packet(const char *name) {
    if (os_kind_of_name(name) != FileKind::plain)
        return false;
    int fd = os_open_read(name);
    if (fd < 0)
        return false;
    unsigned char head[PACKET_HEAD];
    bool packet = os_kind_of_open(fd) == FileKind::plain &&
                  packet_kind(head, read_head(fd, head, sizeof head)) != PacketKind::none;
    os_close(fd);
    return packet;
}

int packet_main(const Options &options, const char *name) {
    FileKind kind = os_kind_of_name(name);
    if (kind != FileKind::plain && kind != FileKind::missing) {
        std::fprintf(stderr, "\nError: %s is not a plain file\n", name);
        return 3;
    }
    int fd = os_open_read(name);
    if (fd < 0) {
        std::fprintf(stderr, "\nError: cannot open %s\n", name);
        return 3;
    }
    if (os_kind_of_open(fd) != FileKind::plain) {
        os_close(fd);
        std::fprintf(stderr, "\nError: %s is not a plain file\n", name);
        return 3;
    }
    unsigned char head[PACKET_HEAD];
    std::size_t got = read_head(fd, head, sizeof head);
    PacketKind packet = packet_kind(head, got);
    if (packet == PacketKind::none) {
        os_close(fd);
        std::fprintf(stderr, "\nError: reply packet %s %s\n", name,
                     got == 0 ? "is empty" : "is neither a ZIP archive nor a QWK MSG file");
        return STATUS_DAMAGED_PACKET;
    }
    std::string work = os_path_beside(name, WORK_FILE);
    if (os_same_file(work.c_str(), name)) {
        os_close(fd);
        std::fprintf(stderr, "\nError: %s is the work file\n", name);
        return 3;
    }
    int work_fd = -1;
    if (!take_work_file(work, &work_fd)) {
        os_close(fd);
        return 3;
    }
    // The packet file's buffers are large; static storage keeps them off the stack.
    static PacketFile in, out;
    packet_file_fd(&in, fd);
    packet_file_fd(&out, work_fd);
    PacketOutcome o = rewrite_packet(options, packet, &in, &out);
    bool read_error = in.error;
    os_close(fd);
    if (o.status == PacketStatus::damaged || read_error) {
        os_discard_work_file(work_fd, work.c_str());
        if (read_error)
            std::fprintf(stderr, "\nError: reading %s\n", name);
        else
            report_damage(name, o);
        return read_error ? 3 : STATUS_DAMAGED_PACKET;
    }
    if (o.status == PacketStatus::failed || out.error ||
        (o.status == PacketStatus::rewritten && !os_sync(work_fd))) {
        os_discard_work_file(work_fd, work.c_str());
        std::fputs("\nError: writing output file\n", stderr);
        return 3;
    }
    if (o.status == PacketStatus::unchanged) {
        os_discard_work_file(work_fd, work.c_str());
    } else {
        Replaced replaced = os_replace(work_fd, work.c_str(), name);
        os_close(work_fd);
        if (replaced == Replaced::text_in_work_file) {
            std::fprintf(stderr, "\nError: cannot replace %s; the new packet is in %s\n", name,
                         work.c_str());
            return 3;
        }
        if (replaced == Replaced::no) {
            std::fprintf(stderr, "\nError: cannot replace %s\n", name);
            return 3;
        }
    }
    std::printf(" rep_vembra successful (%ld of %ld messages framed)", o.framed, o.messages);
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (std::fclose(stdout) != 0 || !ok) {
        std::fputs("\nError: writing standard output\n", stderr);
        return 4;
    }
    return 0;
}
