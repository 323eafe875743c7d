/*
 * Checks the packet layer without any connection: packets are built by hand, sent across a socket
 * pair, caught as raw datagrams and parsed back. Some tests compare exact bytes, others only that
 * the content survives the trip, since compression may change the bytes between. The log tests
 * open process-wide packet logs, so they must close them before reading the files back.
 */
#include "engine/huffman.h"
#include "engine/network.h"
#include "engine/storage.h"
#include "testkit/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

typedef std::vector<unsigned char> BYTES;

// The memset also leaves secret_begin and secret_end at zero, so nothing is masked in the logs
// unless a test sets them. The payload must fit packet.data; nothing here checks it.
static NET_PACKET make_packet(int flags, int ack, int num_chunks, const BYTES &payload) {
    NET_PACKET packet;
    memset(&packet, 0, sizeof(packet));
    packet.flags = flags;
    packet.ack = ack;
    packet.num_chunks = num_chunks;
    packet.data_size = (int)payload.size();
    memcpy(packet.data, payload.data(), payload.size());
    return packet;
}

// The first byte holds the flags in its high four bits and the top of the ack in its low four, so
// 0x20 is connectionless and 0x80 compressed. Ordinary packets have a 3-byte header and
// connectionless ones 6, hence 1056 bytes give 1050 of data. That is above the 1040 allowed for an
// ordinary payload, which does not apply to connectionless data. Both ends of the length check log
// the same message.
TEST(Packet, ParsesDatagrams) {
    test_net_setup();
    test_log_capture_start();
    BYTES junk_compressed = {0x80, 0, 0, 0xff, 0xff, 0xff, 0xff};
    BYTES raw_1041(3 + 1041, 0);
    BYTES connless_1056(1056, 0xff);
    connless_1056[0] = 0x20;
    struct {
        const char *name;
        BYTES datagram;
        int result;
        int flags;
        int data_size;
        const char *log;
    } cases[] = {
        {"3 bytes, no flags", {0, 0, 0}, 0, 0, 0, nullptr},
        {"2 bytes", {0, 0}, -1, 0, 0, "packet too small, 2"},
        {"1057 bytes", BYTES(1057, 0), -1, 0, 0, "packet too small, 1057"},
        {"connless, 6 bytes", {0x20, 0, 0, 0, 0, 0}, 0, PACKET_FLAG_CONNLESS, 0, nullptr},
        {"connless, 5 bytes", {0x20, 0, 0, 0, 0}, -1, 0, 0, "packet too small, 5"},
        {"connless, 1056 bytes", connless_1056, 0, PACKET_FLAG_CONNLESS, 1050, nullptr},
        {"raw payload over 1040", raw_1041, -1, 0, 0, nullptr},
        {"undecodable compressed payload", junk_compressed, -1, 0, 0, nullptr},
        {"ack and chunks", {0x13, 0xff, 7, 'x'}, 0, PACKET_FLAG_CONTROL, 1, nullptr},
    };
    for (auto &c : cases) {
        NET_PACKET packet;
        test_log_capture_start();
        EXPECT_EQ(net_packet_parse(c.datagram.data(), (int)c.datagram.size(), &packet), c.result) << c.name;
        if (c.log) {
            EXPECT_TRUE(test_log_contains(c.log)) << c.name;
        }
        // After a failed parse the packet's fields mean nothing, so they are not compared.
        if (c.result != 0)
            continue;
        EXPECT_EQ(packet.flags, c.flags) << c.name;
        EXPECT_EQ(packet.data_size, c.data_size) << c.name;
    }
    // The reader keeps all 12 ack bits; refusing the impossible ones is the connection's job.
    NET_PACKET packet;
    // The ack is the low four bits of 0x1f, 15 times 256, plus 0xff: 3840 + 255 = 4095.
    BYTES datagram = {0x1f, 0xff, 0};
    ASSERT_EQ(net_packet_parse(datagram.data(), 3, &packet), 0);
    EXPECT_EQ(packet.ack, 4095);
}

// Whether or not a payload was compressed, the parser must give back the same bytes, ack and chunk
// count; only the flag in the first byte tells the two apart.
TEST(Packet, CompressesOnlyWhenSmaller) {
    TEST_UDP_PAIR pair;
    struct {
        const char *name;
        BYTES payload;
        bool compressed;
    } cases[] = {
        {"one byte", {0}, false},       {"two bytes", {0, 0}, false},
        {"zeros", BYTES(200, 0), true}, {"full payload", BYTES(NET_MAX_PAYLOAD, 0), true},
        {"random bytes", {}, false},
    };
    // Fills the last row with bytes that look random but are the same on every run. The product
    // wraps as unsigned arithmetic, and bits 13 to 20 are kept: 0, 187, 119 and so on.
    for (int i = 0; i < 600; i++)
        cases[4].payload.push_back((unsigned char)(i * 2654435761u >> 13));
    for (auto &c : cases) {
        NET_PACKET sent = make_packet(0, 5, 1, c.payload);
        net_packet_send(pair.a, &pair.to_b, &sent);
        BYTES datagram = pair.receive();
        ASSERT_GE(datagram.size(), 3u) << c.name;
        EXPECT_EQ((datagram[0] >> 4 & PACKET_FLAG_COMPRESSED) != 0, c.compressed) << c.name;
        EXPECT_LE(datagram.size(), (size_t)NET_MAX_PACKETSIZE) << c.name;
        NET_PACKET got;
        ASSERT_EQ(net_packet_parse(datagram.data(), (int)datagram.size(), &got), 0) << c.name;
        EXPECT_EQ(got.ack, 5) << c.name;
        EXPECT_EQ(got.num_chunks, 1) << c.name;
        EXPECT_EQ(BYTES(got.data, got.data + got.data_size), c.payload) << c.name;
    }
}

TEST(Packet, WritesTheHeader) {
    TEST_UDP_PAIR pair;
    NET_PACKET sent = make_packet(PACKET_FLAG_RESEND, 1023, 3, {1, 2});
    net_packet_send(pair.a, &pair.to_b, &sent);
    // Resend is 4 in the high half of the first byte. Ack 1023 is 0x3ff, so its 3 fills the low
    // half and 0xff the second byte. The chunk count follows, then the payload, too short to gain
    // from compression.
    EXPECT_EQ(pair.receive(), (BYTES{0x43, 0xff, 3, 1, 2}));
}

TEST(Packet, ControlAndConnless) {
    TEST_UDP_PAIR pair;
    const char *reason = "twenty characters!!!";
    // The length includes the terminating zero, so the reader can use the reason as a C string.
    // One message byte, 20 characters and the zero make the data_size of 22.
    net_control_send(pair.a, &pair.to_b, 9, CTRL_CLOSE, reason, (int)strlen(reason) + 1);
    BYTES datagram = pair.receive();
    NET_PACKET got;
    ASSERT_EQ(net_packet_parse(datagram.data(), (int)datagram.size(), &got), 0);
    // The sender may have compressed this packet, which does not matter here, so that flag is
    // masked out.
    EXPECT_EQ(got.flags & ~PACKET_FLAG_COMPRESSED, PACKET_FLAG_CONTROL);
    EXPECT_EQ(got.ack, 9);
    EXPECT_EQ(got.num_chunks, 0);
    EXPECT_EQ(got.data_size, 22);
    EXPECT_EQ(got.data[0], CTRL_CLOSE);
    EXPECT_STREQ((const char *)got.data + 1, reason);

    net_packet_send_connless(pair.a, &pair.to_b, "\xff\xff\xff\xffgie2", 8);
    datagram = pair.receive();
    // Six 0xff header bytes come first and the data brings four more, hence ten. All flag bits are
    // set in such a header, yet the parser reports connectionless alone.
    EXPECT_EQ(datagram,
              (BYTES{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', '2'}));
    ASSERT_EQ(net_packet_parse(datagram.data(), (int)datagram.size(), &got), 0);
    EXPECT_EQ(got.flags, PACKET_FLAG_CONNLESS);
    EXPECT_EQ(got.data_size, 8);
}

// A file that cannot be opened yields an empty result, which shows up in the callers as a wrong
// record count.
static BYTES read_file(const std::string &path) {
    BYTES bytes;
    SYS_FILE file = sys_file_open(path.c_str(), FILE_READ);
    if (!file)
        return bytes;
    unsigned char buffer[4096];
    unsigned got;
    while ((got = sys_file_read(file, buffer, sizeof(buffer))) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    sys_file_close(file);
    return bytes;
}

// Kind 0 is a datagram in its wire form, kind 1 the uncompressed payload.
struct LOG_RECORD {
    unsigned kind;
    BYTES data;
};

// Each record is two 32-bit little-endian numbers, kind and size, followed by size bytes. An
// 87-byte payload, for example, has the size bytes 57 00 00 00 in hex. The top byte is cast to
// unsigned before its shift so that it cannot run into the sign bit of an int. A record cut off at
// the end of the file is dropped.
static std::vector<LOG_RECORD> read_records(const BYTES &file) {
    std::vector<LOG_RECORD> records;
    size_t pos = 0;
    while (pos + 8 <= file.size()) {
        unsigned kind = file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | (unsigned)file[pos + 3] << 24;
        unsigned size =
            file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 | (unsigned)file[pos + 7] << 24;
        pos += 8;
        if (pos + size > file.size())
            break;
        records.push_back({kind, BYTES(file.begin() + (long)pos, file.begin() + (long)(pos + size))});
        pos += size;
    }
    return records;
}

// Searches raw bytes, so zeros in the log do not end the search early.
static bool contains(const BYTES &haystack, const std::string &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(Packet, LogsMaskPasswords) {
    TEST_UDP_PAIR pair;
    test_log_capture_start();
    std::string dir = std::string(PINDREL_BINARY_DIR) + "/net_packet_logs";
    sys_make_dir(dir.c_str());
    std::string sent_path = dir + "/sent.dat", recv_path = dir + "/recv.dat";
    // A log left from an earlier run, readable by everyone, is made private as well.
    sys_file_close(sys_file_open(sent_path.c_str(), FILE_WRITE));
    std::filesystem::permissions(sent_path, std::filesystem::perms::all);
    net_log_open(sent_path.c_str(), recv_path.c_str());
    for (const std::string &path : {sent_path, recv_path}) {
        std::filesystem::perms perms = std::filesystem::status(path).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << path;
        EXPECT_NE(perms & std::filesystem::perms::owner_read, std::filesystem::perms::none) << path;
    }
    EXPECT_TRUE(test_log_contains("logging sent packages to '" + sent_path + "'"));
    EXPECT_TRUE(test_log_contains("logging recv packages to '" + recv_path + "'"));
    EXPECT_TRUE(test_log_contains("packet logs contain passwords"));

    // Compressible around the secret, so the datagram record is compressed too.
    std::string text = std::string(40, 'a') + "hunter2" + std::string(40, 'a');
    NET_PACKET sent = make_packet(0, 1, 1, BYTES(text.begin(), text.end()));
    // The range is half open and counts payload bytes: 40 is the 'h' of the secret and 47 the
    // first byte after its seven characters.
    sent.secret_begin = 40;
    sent.secret_end = 47;
    net_packet_send(pair.a, &pair.to_b, &sent);
    BYTES datagram = pair.receive();
    NET_PACKET got;
    ASSERT_EQ(net_packet_parse(datagram.data(), (int)datagram.size(), &got), 0);
    EXPECT_EQ(std::string(got.data, got.data + got.data_size), text) << "the wire keeps the password";
    // Closed before the files are read, and before the logged datagram is parsed below, so that
    // this second parse adds no record to the receive log.
    net_log_close();

    auto sent_records = read_records(read_file(sent_path));
    // Sending logs the payload first and the datagram second; receiving, checked further down,
    // logs them the other way round.
    ASSERT_EQ(sent_records.size(), 2u);
    EXPECT_EQ(sent_records[0].kind, 1u);
    EXPECT_EQ(std::string(sent_records[0].data.begin(), sent_records[0].data.end()),
              std::string(40, 'a') + "*******" + std::string(40, 'a'));
    EXPECT_EQ(sent_records[1].kind, 0u);
    NET_PACKET logged;
    // The logged datagram is not the one that was sent: it carries the masked payload, and parsing
    // it must give the same 87 bytes as the first record. A plain text search could miss a secret
    // inside compressed data, so this check is needed beside the one at the end.
    ASSERT_EQ(net_packet_parse(sent_records[1].data.data(), (int)sent_records[1].data.size(), &logged), 0);
    EXPECT_EQ(BYTES(logged.data, logged.data + logged.data_size), sent_records[0].data);

    auto recv_records = read_records(read_file(recv_path));
    ASSERT_EQ(recv_records.size(), 2u);
    EXPECT_EQ(recv_records[0].kind, 0u);
    // The receive log keeps the datagram byte for byte as it arrived.
    EXPECT_EQ(recv_records[0].data, datagram);
    EXPECT_EQ(recv_records[1].kind, 1u);
    EXPECT_EQ(recv_records[1].data.size(), text.size());
    EXPECT_FALSE(contains(read_file(sent_path), "hunter2"));
}

TEST(Packet, LogNetworkWritesIntoTheUserDirectory) {
    test_net_setup();
    std::string dir = std::string(PINDREL_BINARY_DIR) + "/net_packet_userdir";
    sys_make_dir(dir.c_str());
    storage_set_user_dir(dir.c_str());
    // Removes a file left by an earlier run, so that finding one afterwards proves this run
    // created it.
    sys_file_delete((dir + "/network_sent.dat").c_str());
    EXPECT_EQ(net_log_start(), 0);
    net_log_close();
    SYS_FILE file = sys_file_open((dir + "/network_sent.dat").c_str(), FILE_READ);
    EXPECT_NE(file, nullptr);
    if (file)
        sys_file_close(file);
    storage_set_user_dir("");
    EXPECT_EQ(net_log_start(), -1) << "no user directory, nothing to write to";
}
