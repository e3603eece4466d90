// Reply packets: QWK MSG files, bare and in a ZIP archive, and Blue Wave packets, made here
// and rewritten in memory.
#include "packet.h"
#include "support.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The byte that ends a line of QWK text. As a std::string it can be joined with + to the literals
// of the cases, where an escape written in place would run on into a following hex digit.
const std::string E3 = "\xE3";

struct Msg {
    std::string to, from;
    std::vector<std::string> lines; // each ends in 0xE3
    int conference = 1;
};

// A field's bytes written over the blanks at pos.
void put(std::string &h, std::size_t pos, const std::string &field) {
    // As many bytes are replaced as are written, so the 128-byte header keeps its length and later
    // positions hold. The caller must choose fields that fit: the 25 characters of "JONATHAN
    // LIVINGSTON SEAGU" at 21 fill bytes 21 to 45 and end just before the next name at 46.
    h.replace(pos, field.size(), field);
}

std::string header(const Msg &m, std::size_t text_blocks) {
    // Starting from blanks leaves each short field padded on the right, and the bytes that no
    // field covers blank.
    std::string h(128, ' ');
    put(h, 1, std::to_string(m.conference));
    put(h, 8, "12-25-26");
    put(h, 16, "10:00");
    put(h, 21, m.to);
    put(h, 46, m.from);
    put(h, 71, "Lunch");
    // The count takes in the header block itself: a message with one block of text says 2, and one
    // without text says 1. It is written from the left of its six bytes, with blanks after it.
    put(h, 116, std::to_string(text_blocks + 1));
    h[122] = '\xE1';
    // The conference stands twice in the header: as digits at 1, and here as a binary number, low
    // byte first. The high byte is fixed at 0, so a conference above 255 would make the two
    // disagree.
    h[123] = static_cast<char>(m.conference);
    h[124] = 0;
    return h;
}

std::string text_of(const Msg &m) {
    std::string t;
    for (const std::string &l : m.lines)
        t += l + E3;
    return t;
}

std::string qwk_message(const Msg &m) {
    std::string t = text_of(m);
    // Rounded up to whole blocks: 52 bytes take 1 block, 128 still 1, 129 take 2, and an empty
    // text takes none. The blanks added next fill the last block, so that the following header
    // starts on a multiple of 128.
    std::size_t blocks = (t.size() + 127) / 128;
    t.resize(blocks * 128, ' ');
    return header(m, blocks) + t;
}

std::string qwk_msg(const std::vector<Msg> &msgs) {
    // The first block holds the board's name padded with blanks; the messages start at byte 128.
    std::string s = "VEMBRA";
    s.resize(128, ' ');
    for (const Msg &m : msgs)
        s += qwk_message(m);
    return s;
}

// The messages of a MSG file, by their block counts: their texts without the padding.
// Fails the test where a count does not add up.
std::vector<std::string> texts_of(const std::string &msg) {
    std::vector<std::string> texts;
    EXPECT_EQ(msg.size() % 128, 0u);
    // Begins after the first block and goes from header to header by the counts alone, so a wrong
    // count shows up in the texts of the messages after it as well. The condition asks for a whole
    // header before one is read.
    for (std::size_t at = 128; at + 128 <= msg.size();) {
        // std::stol skips blanks before the digits and stops at the first one after them, so a
        // count at either end of its six bytes reads the same.
        long count = std::stol(msg.substr(at + 116, 6));
        EXPECT_GE(count, 1);
        std::size_t size = static_cast<std::size_t>(count - 1) * 128;
        EXPECT_LE(at + 128 + size, msg.size());
        std::string t = msg.substr(at + 128, size);
        // The text's last line ends in 0xE3, so the blanks after that byte are padding; blanks
        // within the text stay.
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        texts.push_back(t);
        at += 128 + size;
    }
    return texts;
}

// Runs one packet through rewrite_packet in memory, with the new bytes left in *out. The options
// are a copy, so setting packet here does not reach the caller's.
PacketOutcome rewrite(const std::string &packet, std::string *out, Options options = Options()) {
    options.packet = true;
    // These two outlive the call and are used again by the next one, so both are set up anew
    // before the packet is rewritten.
    static PacketFile in, sink;
    packet_file_memory_in(&in, reinterpret_cast<const unsigned char *>(packet.data()),
                          packet.size());
    out->clear();
    packet_file_memory_out(&sink, out);
    // The kind is told from at most the first PACKET_HEAD bytes. Bytes recognised as no packet are
    // still passed on, as a QWK MSG file: that is how the empty file of the damaged cases gets as
    // far as its own message.
    PacketKind kind = packet_kind(reinterpret_cast<const unsigned char *>(packet.data()),
                                  std::min(packet.size(), PACKET_HEAD));
    return rewrite_packet(options, kind == PacketKind::none ? PacketKind::qwk_msg : kind, &in,
                          &sink);
}

// A ZIP archive made, and read, through a file: the archive library's own file I/O.
std::string scratch_path() {
    // ctest runs each test in a process of its own, at once: one file each.
    return testing::TempDir() + "vembra-" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + ".zip";
}

std::string read_file(const std::string &path) {
    // Binary, as the archive's bytes must not pass through a translation of line ends.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

using Members = std::vector<std::pair<std::string, std::string>>;

// The members go into the archive in the order given, which the tests rely on when they look at
// members by index or search for the last directory entry.
std::string zipped(const Members &members) {
    std::string path = scratch_path();
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (const auto &m : members) {
        zip_fileinfo zi{};
        zipOpenNewFileInZip64(zf, m.first.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zf, m.second.data(), static_cast<unsigned>(m.second.size()));
        zipCloseFileInZip(zf);
    }
    // Closing writes the archive's central directory at the end of the file, so the file can be
    // read back only after this.
    zipClose(zf, nullptr);
    std::string data = read_file(path);
    std::remove(path.c_str());
    return data;
}

Members unzipped(const std::string &data) {
    std::string path = scratch_path();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // library opens the same path.
    std::ofstream(path, std::ios::binary) << data;
    Members members;
    unzFile uf = unzOpen64(path.c_str());
    EXPECT_NE(uf, nullptr);
    // An archive that does not open starts the loop at its end, so the result is an empty list;
    // the callers' checks of the member count then stop the test.
    for (int r = uf ? unzGoToFirstFile(uf) : UNZ_END_OF_LIST_OF_FILE; r == UNZ_OK;
         r = unzGoToNextFile(uf)) {
        char name[256];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string body(static_cast<std::size_t>(info.uncompressed_size), '\0');
        unzOpenCurrentFile(uf);
        // One call asks for the whole member. It must be read to its last byte, because the
        // library compares the CRC on closing only when nothing is left to read.
        if (!body.empty())
            unzReadCurrentFile(uf, body.data(), static_cast<unsigned>(body.size()));
        EXPECT_EQ(unzCloseCurrentFile(uf), UNZ_OK) << name;
        members.emplace_back(name, body);
    }
    if (uf)
        unzClose(uf);
    std::remove(path.c_str());
    return members;
}

// Builds the packet's list of messages: a header of 256 bytes, then one record of 320 for each
// entry. An entry needs three strings: the two names, written at 0 and 36, and the name of its
// text file, at 164. The bytes left over are NULs, which end the shorter fields.
std::string upl(const std::vector<std::vector<std::string>> &records) {
    std::string s(256, '\0');
    // The two lengths stand here low byte first: 0 + 1 * 256 is the header's, 64 + 1 * 256 a
    // record's.
    s[112] = 0;
    s[113] = 1; // 256
    s[114] = 64;
    s[115] = 1; // 320
    for (const auto &r : records) {
        std::string rec(320, '\0');
        rec.replace(0, r[0].size(), r[0]);
        rec.replace(36, r[1].size(), r[1]);
        rec.replace(72, 5, "Lunch");
        rec.replace(164, r[2].size(), r[2]);
        s += rec;
    }
    return s;
}

bool has(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

// Two lines quoted with the initials of JOHN DOE, a blank line and an answer. With their line ends
// they are 29 + 10 + 1 + 12 = 52 bytes, one block of text, so a message made of them takes two
// blocks; the damaged cases count on that.
const std::vector<std::string> QUOTED = {"JD> Shall we meet on Friday?", "JD> Noon?", "",
                                         "Fine by me."};

struct QwkCase {
    const char *what;
    std::vector<Msg> messages;
    // Passed on as the option of the same name. The cases leave it false, also the one in UTF-8,
    // whose own CHRS line must be enough to get UTF-8 frames.
    bool utf8 = false;
    // How many messages the first run must frame; 0 also means that the packet must be reported as
    // unchanged.
    long framed;
    std::vector<std::string> in_first; // parts of the first message's new text
    std::vector<std::string> not_in_first;
};

// The QWK cases, each as a bare MSG file and as one in a ZIP archive beside another
// member: the count of messages framed, what the first message's text holds, every other
// message's bytes as they were, consistent block counts, and a second run that changes
// nothing.
TEST(Packet, QwkMessagesFramed) {
    // Thirty lines of 42 or 43 characters, 1310 bytes with their line ends, so the text takes 11
    // blocks.
    std::vector<std::string> long_quote;
    long_quote.reserve(30);
    for (int i = 0; i < 30; ++i)
        long_quote.push_back("JD> line " + std::to_string(i) + " of a long quoted message, words");
    // Where a hex escape is followed by a letter such as C or E, the literal is split, or the
    // letter would be read as part of the escape. The corner brackets of the UTF-8 case begin with
    // the byte 0xE3, the same as a line end, so a rewrite that cut the text at each 0xE3 would
    // break them.
    const QwkCase cases[] = {
        {"several messages in two conferences",
         {{"JOHN DOE", "MARY SMITH", QUOTED, 1},
          {"ALL", "MARY SMITH", {"A> dir", "C> type x"}, 2},
          {"MARY SMITH", "JOHN DOE", {"No quotes here.", "", "Bye."}, 2}},
         false,
         1,
         {cp437("┌─John Doe─"), cp437("│ Shall we meet on Friday?│"), E3 + "Fine by me." + E3},
         {"JD>"}},
        {"a message of several blocks that grows",
         {{"JOHN DOE", "MARY SMITH", long_quote, 1}},
         false,
         1,
         {cp437("│ line 29 of a long quoted message, words│")},
         {}},
        {"QWKE lines at the top stay, and their To: names the person quoted",
         {{"JONATHAN LIVINGSTON SEAGU",
           "MARY SMITH",
           {"To: Jonathan Livingston Seagull", "From: Mary Smith", "Subject: A long subject", "",
            "JL> Fly higher, and higher, and higher still.", "Fine."},
           1}},
         false,
         1,
         {"To: Jonathan Livingston Seagull" + E3 + "From: Mary Smith" + E3 +
              "Subject: A long subject" + E3 + E3,
          cp437("┌─Jonathan Livingston Seagull─")},
         {}},
        {"kludge lines stay where they are",
         {{"JOHN DOE",
           "MARY SMITH",
           {"\x01MSGID: 1:2/3 12345678", "JD> Hi there, how are you?", "\x01PID: x",
            "JD> Again, and again."},
           1}},
         false,
         1,
         {"\x01MSGID: 1:2/3 12345678" + E3 + cp437("┌─John Doe"),
          cp437("┘") + E3 + "\x01PID: x" + E3},
         {}},
        {"a CHRS UTF-8 message with accented names and a U+3000 character",
         {{"REN\xC3\x89"
           "E M\xC3\x9CLLER",
           "JOS\xC3\x89",
           {"\x01"
            "CHRS: UTF-8 4",
            "RM> Gr\xC3\xBC\xC3\x9F"
            "e \xE3\x80\x8Cja\xE3\x80\x8D",
            "", "Danke."},
           1}},
         false,
         1,
         {"\xE2\x94\x8C\xE2\x94\x80Ren\xC3\xA9"
          "e M\xC3\xBCller",
          "\xE2\x94\x82 Gr\xC3\xBC\xC3\x9F"
          "e \xE3\x80\x8Cja\xE3\x80\x8D\xE2\x94\x82"},
         {}},
        {"a Latin-1 message gets plain frames",
         {{"JOHN DOE",
           "MARY SMITH",
           {"\x01"
            "CHRS: LATIN-1 2",
            "JD> Hi there, how are you?"},
           1}},
         false,
         1,
         {"| Hi there, how are you?|", " -John Doe"},
         {cp437("│")}},
        {"a re-quoted frame is framed again as it was",
         {{"JOHN DOE",
           "MARY SMITH",
           {"MS>" + cp437("┌─John Doe───┐"), "MS>" + cp437("│ Shall we?│"),
            "MS>" + cp437("└──────────┘"), "JD> Yes."},
           1}},
         false,
         1,
         {cp437("│ Shall we?│")},
         {"MS>"}},
        {"a last line of 89 characters keeps its line end",
         {{"JOHN DOE", "MARY SMITH", {"JD> Hi there.", std::string(89, 'x')}, 1}},
         false,
         1,
         {cp437("┘") + E3 + std::string(89, 'x') + E3},
         {}},
        {"a name's first character is never a frame's side: its initial would quote the frame",
         {{"JOHN DOE", cp437("│") + "MARY SMITH", {"JD> Hi there.", "MS> Hi."}, 1}},
         false,
         1,
         {cp437("┌─Mar┐"), cp437("│ Hi.│")},
         {}},
        {"in a Latin-1 message it may be any letter",
         {{"\xC4NNE MEIER",
           "MARY SMITH",
           {"\x01"
            "CHRS: LATIN-1 2",
            "\xC4M> Hallo."},
           1}},
         false,
         1,
         {" -\xC4nne M ", "| Hallo.|"},
         {}},
        {"nothing to frame",
         {{"JOHN DOE", "MARY SMITH", {"Hello.", "", "  Indented."}, 1},
          {"", "MARY SMITH", {"A> dir"}, 1}},
         false,
         0,
         {},
         {}},
    };
    for (const QwkCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string msg = qwk_msg(c.messages);
        std::vector<std::string> before = texts_of(msg);
        for (bool zip : {false, true}) {
            SCOPED_TRACE(zip ? "in a ZIP archive" : "a bare MSG file");
            // DOOR.ID has nothing to do with the messages; it must come out second again, with the
            // same bytes.
            std::string packet = zip ? zipped({{"VEMBRA.MSG", msg}, {"DOOR.ID", "DOOR\r\n"}}) : msg;
            std::string out;
            Options options;
            options.utf8 = c.utf8;
            PacketOutcome o = rewrite(packet, &out, options);
            EXPECT_EQ(o.messages, static_cast<long>(c.messages.size()));
            EXPECT_EQ(o.framed, c.framed);
            // The checks below read the new packet, so a wrong status ends the whole test here,
            // with the remaining cases.
            ASSERT_EQ(o.status, c.framed > 0 ? PacketStatus::rewritten : PacketStatus::unchanged)
                << o.problem;
            if (c.framed == 0)
                continue;
            std::string new_msg = out;
            if (zip) {
                Members m = unzipped(out);
                ASSERT_EQ(m.size(), 2u);
                EXPECT_EQ(m[0].first, "VEMBRA.MSG");
                EXPECT_EQ(m[1], (std::pair<std::string, std::string>("DOOR.ID", "DOOR\r\n")));
                new_msg = m[0].second;
            }
            EXPECT_EQ(new_msg.substr(0, 128), msg.substr(0, 128));
            // Reading the new file this way also checks its block counts against its size.
            std::vector<std::string> after = texts_of(new_msg);
            ASSERT_EQ(after.size(), before.size());
            for (const std::string &part : c.in_first)
                EXPECT_TRUE(has(after[0], part)) << part;
            for (const std::string &part : c.not_in_first)
                EXPECT_FALSE(has(after[0], part)) << part;
            // From 1, because the first message is the one that may change: a case with something
            // to frame must put it there.
            for (std::size_t i = 1; i < after.size(); ++i)
                EXPECT_EQ(after[i], before[i]);
            std::string again;
            // The new packet is the input now. Its frames must not be taken for quotes, or a
            // packet run twice would be framed twice.
            PacketOutcome second = rewrite(out, &again, options);
            EXPECT_EQ(second.status, PacketStatus::unchanged) << second.problem;
            EXPECT_EQ(second.messages, o.messages);
        }
    }
}

TEST(Packet, BlockCountKeepsItsJustification) {
    Msg m{"JOHN DOE", "MARY SMITH", QUOTED, 1};
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right-justified" : "left-justified");
        std::string msg = qwk_msg({m});
        std::string count = msg.substr(128 + 116, 6);
        std::string digits = count.substr(0, count.find(' '));
        // The count was written from the left, "2     "; here it becomes "     2", five blanks and
        // the digit. The first byte of the field is then enough to tell the two apart in the
        // result.
        if (right)
            msg.replace(128 + 116, 6, std::string(6 - digits.size(), ' ') + digits);
        std::string out;
        ASSERT_EQ(rewrite(msg, &out).status, PacketStatus::rewritten);
        std::string now = out.substr(128 + 116, 6);
        EXPECT_EQ(now.front() == ' ', right) << now;
        // No other header byte changes.
        EXPECT_EQ(out.substr(128, 116), msg.substr(128, 116));
        // Bytes 116 to 121 of the header are the count itself, so the comparison leaves them out
        // and goes on at 122.
        EXPECT_EQ(out.substr(128 + 122, 6), msg.substr(128 + 122, 6));
    }
}

// The text files' names as the UPL records give them (letter case aside), and as a reader
// names them: ending in ".MSG" does not make a Blue Wave packet a QWK one.
TEST(Packet, BlueWaveTextFilesFramed) {
    const struct {
        const char *file1, *record1, *file2, *record2;
    } names[] = {
        {"VEMBRA.001", "VEMBRA.001", "VEMBRA.002", "vembra.002"},
        {"00000.MSG", "00000.MSG", "00001.MSG", "00001.MSG"},
    };
    // Its last line of 89 characters keeps its line end, which the filter drops.
    std::string first = "JD> Shall we?\r\n\r\nYes.\r\n" + std::string(89, 'x') + "\r\n";
    // Without a quote this message counts among the two found but not as framed, and its file must
    // keep its bytes.
    std::string second = "No quotes.\r\n";
    for (const auto &n : names) {
        SCOPED_TRACE(n.file1);
        // The list lies between the two text files, so one of them comes before the record that
        // names it; the new archive must keep this order.
        std::string packet = zipped({{n.file1, first},
                                     {"VEMBRA.UPL", upl({{"Mary Smith", "John Doe", n.record1},
                                                         {"Mary Smith", "All", n.record2}})},
                                     {n.file2, second}});
        std::string out;
        PacketOutcome o = rewrite(packet, &out);
        ASSERT_EQ(o.status, PacketStatus::rewritten) << o.problem;
        EXPECT_EQ(o.messages, 2);
        EXPECT_EQ(o.framed, 1);
        Members m = unzipped(out);
        ASSERT_EQ(m.size(), 3u);
        EXPECT_EQ(m[0].first, n.file1);
        // The frame is ten characters wide inside: the name with a line character on each side is
        // 1 + 8 + 1, the quoted text with its blank 1 + 9. Lines end in CR LF here, not in 0xE3.
        EXPECT_EQ(m[0].second, crlf(cp437("┌─John Doe─┐\n│ Shall we?│\n└──────────┘\n\nYes.\n") +
                                    std::string(89, 'x') + "\n"));
        EXPECT_EQ(m[1].first, "VEMBRA.UPL");
        EXPECT_EQ(m[2], (std::pair<std::string, std::string>(n.file2, second)));
        std::string again;
        EXPECT_EQ(rewrite(out, &again).status, PacketStatus::unchanged);
    }
}

struct DamagedCase {
    const char *what;
    std::string packet;
    // The message at fault, counted from 1, or 0 where the fault lies with the file or the archive
    // as a whole.
    long message;
    const char *problem;
};

TEST(Packet, DamagedPacketsRefused) {
    Msg m{"JOHN DOE", "MARY SMITH", QUOTED, 1};
    // Two equal messages of two blocks each after the first block, 640 bytes in all. The second
    // one's header is block 3, at byte 384, and that is where the counts below are changed.
    std::string good = qwk_msg({m, m});
    std::string past_end = good;
    // Six bytes for six, so nothing moves. A count of 9 claims 8 blocks of text from byte 512 on,
    // where one is left.
    past_end.replace(128 * 3 + 116, 6, "9     ");
    std::string not_digits = good;
    not_digits.replace(128 * 3 + 116, 6, "1x    ");
    std::string bad_crc = zipped({{"VEMBRA.MSG", good}});
    // A ZIP file holds a member's CRC in its local header, 14 bytes in, and in its directory
    // entry, 16 bytes in. Both are changed alike, so they still agree with each other and the
    // mismatch is with the data.
    bad_crc[14] = static_cast<char>(bad_crc[14] ^ 0x55); // the local header's CRC
    std::size_t dir = bad_crc.rfind("PK\x01\x02");
    bad_crc[dir + 16] = static_cast<char>(bad_crc[dir + 16] ^ 0x55); // the directory's
    std::string other_crc = zipped({{"VEMBRA.MSG", good}, {"DOOR.ID", "DOOR\r\n"}});
    // The search starts at 4 to pass over the signature of the first member at 0, and so finds the
    // local header of DOOR.ID.
    std::size_t door = other_crc.find("PK\x03\x04", 4);
    other_crc[door + 14] = static_cast<char>(other_crc[door + 14] ^ 0x55);
    // The directory lists the members in the order they were added, so its last entry is the one
    // of DOOR.ID.
    dir = other_crc.rfind("PK\x01\x02");
    other_crc[dir + 16] = static_cast<char>(other_crc[dir + 16] ^ 0x55);
    // The cut MSG is 635 bytes long and ends within the second message's text. The cut UPL keeps
    // 400 of its 576 bytes: the header and 144 bytes of its one record. The bytes that are no
    // archive still begin with a ZIP signature, so they are taken as one and fail on opening.
    const DamagedCase cases[] = {
        {"a MSG cut inside a block", good.substr(0, good.size() - 5), 2, "cut inside a block"},
        {"a block count past the end", past_end, 2, "block count past the end"},
        {"a block count that is not digits", not_digits, 2, "not a number"},
        {"a blank block before a message",
         good.substr(0, 128) + std::string(128, ' ') + good.substr(128), 1,
         "follows a blank block"},
        {"an empty file", "", 0, "is empty"},
        {"the MSG member's CRC fails", bad_crc, 0, "CRC"},
        {"another member's CRC fails", other_crc, 0, "DOOR.ID, which fails its CRC"},
        {"an empty MSG member", zipped({{"VEMBRA.MSG", ""}}), 0, "VEMBRA.MSG is empty"},
        {"a UPL record naming a missing file",
         zipped({{"VEMBRA.UPL", upl({{"Mary", "John", "VEMBRA.001"}, {"M", "J", "VEMBRA.009"}})},
                 {"VEMBRA.001", "x\r\n"}}),
         2, "VEMBRA.009"},
        {"a UPL cut inside a record",
         zipped({{"VEMBRA.UPL", upl({{"Mary", "John", "VEMBRA.001"}}).substr(0, 400)}}), 0,
         "cut inside a record"},
        {"an archive with neither file", zipped({{"README", "x"}}), 0, "neither"},
        {"bytes that are no archive", "PK\x03\x04 not really", 0, "not a ZIP archive"},
    };
    for (const DamagedCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        PacketOutcome o = rewrite(c.packet, &out);
        EXPECT_EQ(o.status, PacketStatus::damaged);
        EXPECT_EQ(o.message, c.message);
        // A part of the message is enough, so its wording may change around the words sought.
        EXPECT_TRUE(has(o.problem, c.problem)) << o.problem;
    }
}

// What a file's first bytes make of it: a reply message is no packet, whatever its name.
TEST(Packet, Recognition) {
    std::string id = "VEMBRA";
    id.resize(128, ' ');
    // The cases lie close to the limits: 129 bytes with a board's name make a MSG file, the same
    // 128 alone do not. An archive without members is nothing but its 22-byte end record, the
    // signature and 18 more bytes.
    const struct {
        const char *what;
        std::string head;
        PacketKind kind;
    } cases[] = {
        {"a ZIP archive", "PK\x03\x04rest", PacketKind::zip},
        {"an empty ZIP archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         PacketKind::zip},
        {"a bare MSG file", id + " ", PacketKind::qwk_msg},
        {"a first block alone", id, PacketKind::none},
        {"a BBS ID of nine letters", "ABCDEFGHI" + id.substr(9) + " ", PacketKind::none},
        {"a reply message", "Hello Mary,\r\n" + std::string(200, 'x'), PacketKind::none},
        {"a line of 128 blanks", std::string(129, ' '), PacketKind::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(packet_kind(reinterpret_cast<const unsigned char *>(c.head.data()),
                              std::min(c.head.size(), PACKET_HEAD)),
                  c.kind);
    }
}

} // namespace
