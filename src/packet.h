// Reply packets (-p): every message of a QWK or Blue Wave reply packet framed as a reply
// is with -a, the packet's ZIP archive read and written through the archive library.
#pragma once

#include "vembra.h"

#include <array>
#include <cstddef>
#include <string>

// Where a packet is read from or written to: an open descriptor, or memory (the fuzz
// target and the tests). A descriptor is read through a buffer of PACKET_READ_BUFFER
// bytes, since the archive library reads a ZIP directory a few bytes at a time.
constexpr std::size_t PACKET_READ_BUFFER = 16384;
struct PacketFile {
    int fd = -1;
    const unsigned char *data = nullptr; // memory input: data, size
    std::size_t size = 0;
    std::string *mem = nullptr; // memory output
    unsigned long long pos = 0; // the position the next read or write takes place at
    bool error = false;
    // The descriptor's read buffer: buffered bytes of the file from buffer_at on.
    unsigned long long buffer_at = 0;
    std::size_t buffered = 0;
    std::array<unsigned char, PACKET_READ_BUFFER> buffer{};
};
void packet_file_fd(PacketFile *file, int fd);
void packet_file_memory_in(PacketFile *file, const unsigned char *data, std::size_t size);
void packet_file_memory_out(PacketFile *file, std::string *sink);

// What a file's first bytes say it is.
enum class PacketKind { none, zip, qwk_msg };
constexpr std::size_t PACKET_HEAD = 128 + 1; // what packet_kind needs to see
PacketKind packet_kind(const unsigned char *head, std::size_t n);

enum class PacketStatus {
    rewritten, // messages were framed: out holds the new packet
    unchanged, // nothing to frame: the packet is to stay as it is
    damaged,   // not a packet that can be read whole: problem says why
    failed,    // out could not be written
};
struct PacketOutcome {
    PacketStatus status = PacketStatus::unchanged;
    long messages = 0;   // the messages read
    long framed = 0;     // of them, those that changed
    long message = 0;    // for damage: the number of the message (from 1), or 0 for none
    std::string problem; // for damage: what is wrong
};

// The message size that is buffered at most (one message at a time): a larger message is
// refused as damage rather than held in memory.
constexpr std::size_t PACKET_MESSAGE_MAX = std::size_t{16} * 1024 * 1024;

// Reads the packet of the kind given from in and writes the new packet to out.
PacketOutcome rewrite_packet(const Options &options, PacketKind kind, PacketFile *in,
                             PacketFile *out);

// The exit status of a damaged packet, and of a packet given without -p.
constexpr int STATUS_DAMAGED_PACKET = 5;
constexpr int STATUS_PACKET_WITHOUT_P = 6;

// Whether the named plain file is a reply packet by its first bytes (a file that cannot
// be read is none).
bool file_is_packet(const char *name);

// The -p run on the packet named; returns the exit status.
int packet_main(const Options &options, const char *name);
