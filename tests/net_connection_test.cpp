/*
 * Drives one end of a connection by hand and checks its state, its counters and the packets it
 * sends. Tests build peer packets with control, chunks and vital, then pass them to conn_feed or
 * to a chunk reader; what the connection sends in return is collected with pair.drain(). Timers
 * depend on two steps in order: test_clock_advance_ms moves the clock, then conn_update acts on
 * the new time. Tests that need a live link call go_online first, and several write fields such as
 * ack, sequence or state directly to reach a situation without replaying the traffic that leads to
 * it.
 */
#include "engine/network.h"
#include "engine/ringbuffer.h"
#include "testkit/relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

typedef std::vector<unsigned char> BYTES;

// One connection on socket a whose peer is socket b; what it sends is read back from b.
struct Connection : ::testing::Test {
    TEST_UDP_PAIR pair;
    std::unique_ptr<NET_CONNECTION> conn{new NET_CONNECTION};
    void SetUp() override {
        test_clock_start();
        test_log_capture_start();
        conn_init(conn.get(), pair.a, CONN_ROLE_CONNECT);
    }
    void TearDown() override { test_clock_stop(); }
    // Plays the peer's half of the handshake for the connecting side. The final drain discards the
    // handshake packets, so a test that counts sent packets afterwards sees only its own traffic.
    void go_online() {
        conn_connect(conn.get(), &pair.to_b);
        NET_PACKET accept = control(CTRL_CONNECT_ACCEPT, "", 0);
        conn_feed(conn.get(), &accept, &pair.to_b);
        ASSERT_EQ(conn_state(conn.get()), CONN_ONLINE);
        pair.drain();
    }
    // Builds a control packet: the code in the first payload byte, then the extra bytes exactly as
    // given. No terminator is added, so a reason that should end in zero must bring its own.
    // data_size counts the code too, which makes it 1 when there are no extra bytes.
    static NET_PACKET control(int code, const void *extra, int extra_size, int ack = 0) {
        NET_PACKET packet;
        memset(&packet, 0, sizeof(packet));
        packet.flags = PACKET_FLAG_CONTROL;
        packet.ack = ack;
        packet.data[0] = (unsigned char)code;
        // An empty vector may hand over a null pointer, which memcpy must not receive even for
        // zero bytes.
        if (extra_size > 0)
            memcpy(packet.data + 1, extra, (size_t)extra_size);
        packet.data_size = 1 + extra_size;
        return packet;
    }
    // A packet of chunks as a peer would write it.
    static NET_PACKET chunks(const std::vector<BYTES> &list, int ack = 0) {
        // The list entries are copied back to back and counted one by one, whether or not they
        // form complete chunks; the malformed packet cases rely on that. Their total size must fit
        // in packet.data.
        NET_PACKET packet;
        memset(&packet, 0, sizeof(packet));
        packet.ack = ack;
        for (const BYTES &chunk : list) {
            if (!chunk.empty())
                memcpy(packet.data + packet.data_size, chunk.data(), chunk.size());
            packet.data_size += (int)chunk.size();
            packet.num_chunks++;
        }
        return packet;
    }
    // Packs a 10-bit size and a 10-bit sequence into three bytes. The size is split into its upper
    // six and lower four bits. Sequence bits 6 to 9 go into the high half of the second byte and
    // bits 0 to 7 into the third, so bits 6 and 7 are written twice. Sequence 700 (0x2bc) with
    // 1023 bytes gives 0x7f, 0xaf, 0xbc.
    static BYTES vital(int sequence, const BYTES &data) {
        BYTES out = {(unsigned char)(0x40 | (data.size() >> 4 & 0x3f)),
                     (unsigned char)((sequence >> 2 & 0xf0) | (data.size() & 0x0f)),
                     (unsigned char)(sequence & 0xff)};
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    // Walks the ring buffer of vital chunks that are kept until the peer acknowledges them.
    int resend_entries() {
        int count = 0;
        for (void *item = ringbuf_first(conn->resend); item; item = ringbuf_next(conn->resend, item))
            count++;
        return count;
    }
};

// Sequences live in a ring of 1024, so age is a distance and not a plain comparison. A number is
// old when it lies 0 to 512 steps behind the ack. For ack 1020, 508 is exactly 512 behind and old,
// while 507 is 513 behind and counts as 511 ahead. 1000 against 5 is 29 behind, across the wrap.
TEST_F(Connection, SequenceIsOld) {
    struct {
        int seq, ack;
        bool old;
    } cases[] = {
        {5, 5, true},      {1000, 5, true},   {7, 5, false},      {6, 5, false},
        {3, 1020, false},  {600, 1020, true}, {1020, 1020, true}, {507, 1020, false},
        {508, 1020, true}, {0, 0, true},      {512, 0, true},     {511, 0, false},
    };
    for (auto &c : cases)
        EXPECT_EQ(net_seq_is_old(c.seq, c.ack) != 0, c.old) << c.seq << " against " << c.ack;
}

TEST_F(Connection, WritesChunkHeaders) {
    // sequence_before is the last number used, so a vital chunk carries the next one: 699 yields
    // 700 in the header. Chunks without the vital flag have a two-byte header with no sequence, as
    // 17 bytes after 300 shows: 17 splits into 1 and 1.
    struct {
        int flags, size, sequence_before;
        BYTES header;
    } cases[] = {
        {CHUNK_FLAG_VITAL, 1023, 0, {0x7f, 0x0f, 0x01}},
        {CHUNK_FLAG_VITAL, 1023, 699, {0x7f, 0xaf, 0xbc}},
        {0, 0, 0, {0x00, 0x00}},
        {0, 17, 300, {0x01, 0x01}},
    };
    BYTES data(1023, 0x5a);
    for (auto &c : cases) {
        // Empties the packet under construction, so the header under test starts at offset 0.
        conn_reset(conn.get());
        conn->sequence = (unsigned short)c.sequence_before;
        ASSERT_EQ(conn_queue_chunk(conn.get(), c.flags, c.size, data.data()), 0);
        BYTES header(conn->construct.data, conn->construct.data + c.header.size());
        EXPECT_EQ(header, c.header) << c.size << " bytes after sequence " << c.sequence_before;
        EXPECT_EQ(conn->construct.data_size, (int)c.header.size() + c.size);
    }
}

// conn->sequence holds the last number handed out and is raised before use. That is why the first
// vital chunk is 1, and why 0 appears only after 1023 wraps.
TEST_F(Connection, NumbersVitalChunksFromOne) {
    go_online();
    unsigned char byte = 1;
    conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1, &byte);
    EXPECT_EQ(conn->sequence, 1);
    conn_queue_chunk(conn.get(), 0, 1, &byte);
    EXPECT_EQ(conn->sequence, 1) << "non-vital chunks take no number";
    conn_flush(conn.get());
    conn->sequence = 1023;
    conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1, &byte);
    EXPECT_EQ(conn->sequence, 0);
}

TEST_F(Connection, RefusesChunksTheHeaderCannotDescribe) {
    // The size field has ten bits, so 1023 is the largest chunk and 1024 would be written as 0.
    // The refusal must come before anything changes: a number used up by a refused chunk would
    // leave a gap that the peer waits on forever.
    BYTES data(1024, 0);
    EXPECT_EQ(conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1024, data.data()), -1);
    EXPECT_TRUE(test_log_contains("chunk too big for header"));
    EXPECT_EQ(conn->construct.data_size, 0);
    EXPECT_EQ(conn->sequence, 0);
    EXPECT_EQ(conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1023, data.data()), 0);
}

TEST_F(Connection, PacksChunksUntilThePayloadIsFull) {
    go_online();
    // A vital chunk costs its size plus three header bytes. Two of 600 would need 1206 bytes and
    // are split into two packets of 603; two of 500 share one packet of 1006.
    struct {
        int size;
        std::vector<int> payloads;
    } cases[] = {{600, {603, 603}}, {500, {1006}}};
    for (auto &c : cases) {
        BYTES data((size_t)c.size, 1);
        conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, c.size, data.data());
        conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, c.size, data.data());
        conn_flush(conn.get());
        std::vector<int> payloads;
        for (NET_PACKET &packet : pair.drain())
            payloads.push_back(packet.data_size);
        EXPECT_EQ(payloads, c.payloads) << c.size;
    }
}

TEST_F(Connection, DeliversVitalChunksInOrder) {
    go_online();
    // A chunk ahead of its turn is held, not delivered, and asks for no resend by itself.
    struct {
        int ack, sequence;
        bool delivered, held;
        int ack_after;
    } cases[] = {
        {5, 5, false, false, 5},      {5, 1000, false, false, 5},
        {5, 7, false, true, 5},       {5, 6, true, false, 6},
        {1020, 3, false, true, 1020}, {1020, 600, false, false, 1020},
        {1023, 0, true, false, 0},    {5, 6 + NET_HOLD_CHUNKS, false, false, 5},
    };
    for (auto &c : cases) {
        conn_reset(conn.get());
        conn->state = CONN_ONLINE;
        conn->ack = (unsigned short)c.ack;
        NET_CHUNK_READER reader;
        reader.packet = chunks({vital(c.sequence, {42})});
        chunk_reader_start(&reader, &pair.to_b, conn.get(), 0);
        NET_CHUNK chunk;
        int got = chunk_reader_fetch(&reader, &chunk);
        EXPECT_EQ(got != 0, c.delivered) << c.sequence << " at ack " << c.ack;
        EXPECT_EQ(conn->construct.flags & PACKET_FLAG_RESEND, 0) << c.sequence << " at ack " << c.ack;
        // A held chunk sits in the slot given by its sequence modulo NET_HOLD_CHUNKS. After a
        // reset, an unused slot must not look like sequence 0, or the case that delivers 0 at ack
        // 1023 would seem to hold it.
        EXPECT_EQ(conn->held_sequence[c.sequence % NET_HOLD_CHUNKS] == c.sequence, c.held) << c.sequence;
        EXPECT_EQ(conn->ack, c.ack_after);
        if (got) {
            EXPECT_EQ(chunk.data_size, 1);
            EXPECT_EQ(((const unsigned char *)chunk.data)[0], 42);
            EXPECT_EQ(chunk.client_id, 0);
            EXPECT_EQ(chunk.flags, 0);
        }
    }
}

// Chunks overtaken on the way: the ones ahead wait for the gap, then all come out once, in
// order; only a gap that outlives the round trip asks the peer for a resend.
struct HeldChunks : Connection {
    NET_CHUNK_READER reader;
    // Every vital chunk's first data byte, as delivered from `packet`.
    std::vector<int> read(const NET_PACKET &packet) {
        reader.packet = packet;
        chunk_reader_start(&reader, &pair.to_b, conn.get(), 0);
        std::vector<int> got;
        NET_CHUNK chunk;
        // The limit of 100 ends the loop with a failed comparison if the reader kept handing out
        // chunks.
        while (chunk_reader_fetch(&reader, &chunk) && got.size() < 100)
            got.push_back(((const unsigned char *)chunk.data)[0]);
        return got;
    }
    // The first data byte is the sequence cut to eight bits, so the vector returned by read shows
    // the delivery order directly. Sequence 1023 therefore appears as 255.
    NET_PACKET packet_of(const std::vector<int> &sequences) {
        std::vector<BYTES> list;
        for (int sequence : sequences)
            list.push_back(vital(sequence, {(unsigned char)sequence, 7}));
        return chunks(list);
    }
    // Runs the timers after `ms`; true when a resend request went out or waits in the packet.
    bool resend_asked_after(int ms) {
        test_clock_advance_ms(ms);
        conn_update(conn.get());
        // conn_update may only set the flag on the packet being built or may already have sent
        // that packet, so both places are checked. The flag is then cleared, so that the next call
        // reports only a new request.
        bool asked = (conn->construct.flags & PACKET_FLAG_RESEND) != 0;
        conn->construct.flags &= ~PACKET_FLAG_RESEND;
        for (const NET_PACKET &sent : pair.drain())
            asked = asked || (sent.flags & PACKET_FLAG_RESEND);
        return asked;
    }
};

TEST_F(HeldChunks, WaitForTheGapAndComeOutOnce) {
    go_online();
    conn->ack = 5;
    EXPECT_EQ(read(packet_of({7, 8})), std::vector<int>());
    EXPECT_FALSE(resend_asked_after(50)) << "an overtaken chunk is not lost yet";
    // 6 closes the gap. 7 arrives a second time in the same packet while its first copy is still
    // held, yet it must come out once, and 8 follows from the held chunks without having been sent
    // again.
    EXPECT_EQ(read(packet_of({6, 7})), std::vector<int>({6, 7, 8}));
    EXPECT_EQ(conn->ack, 8);
    EXPECT_EQ(read(packet_of({8, 9})), std::vector<int>({9})) << "a held chunk is not delivered twice";
    EXPECT_FALSE(resend_asked_after(500)) << "no gap, no request";

    // Across the wrap, and a chunk beyond the window: not held, but its gap is timed.
    conn->ack = 1022;
    EXPECT_EQ(read(packet_of({0, 1022 + 1 + NET_HOLD_CHUNKS - 1024 + 1})), std::vector<int>());
    EXPECT_TRUE(resend_asked_after(150)) << "a gap older than the default round trip";
    EXPECT_FALSE(resend_asked_after(10)) << "asked once per round trip";
    EXPECT_EQ(read(packet_of({1023})), std::vector<int>({1023 & 0xff, 0}));
    EXPECT_EQ(conn->ack, 0);
}

TEST_F(HeldChunks, ResendWaitsForTheMeasuredRoundTrip) {
    go_online();
    NET_PACKET ack;
    conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1, "x", 0, 0);
    conn_flush(conn.get());
    test_clock_advance_ms(300);
    // A packet without chunks still carries an ack. Because it arrives 300 ms after the vital
    // chunk was sent, it sets the round trip, which is kept in sys_time_freq ticks and not in
    // milliseconds.
    ack = chunks({}, conn->sequence);
    ASSERT_EQ(conn_feed(conn.get(), &ack, &pair.to_b), 1);
    EXPECT_EQ(conn->round_trip, 300 * sys_time_freq() / 1000);

    EXPECT_EQ(read(packet_of({2})), std::vector<int>());
    // 250 ms would be long enough to ask under the default round trip, but is still short of the
    // measured 300. The next step brings the gap to 400 ms.
    EXPECT_FALSE(resend_asked_after(250));
    EXPECT_TRUE(resend_asked_after(150));
    EXPECT_EQ(read(packet_of({1})), std::vector<int>({1, 2}));
}

// The reader must respect the payload size as well as the chunk count. It hands out the whole
// chunks before the damage, then stops and marks itself invalid. It runs without a connection
// here, so the chunks it delivers are non-vital ones that need no sequence check.
TEST_F(Connection, ReaderStopsAtMalformedChunks) {
    struct {
        const char *name;
        NET_PACKET packet;
        int delivered;
    } cases[] = {
        {"more chunks counted than held", chunks({{0x00, 0x02, 'a', 'b'}}), 1},
        {"payload ends inside a vital header", chunks({{0x00, 0x01, 'a'}, {0x40, 0x01}}), 1},
        {"payload ends inside a header", chunks({{0x00, 0x01, 'a'}, {0x00}}), 1},
        {"data runs past the payload", chunks({{0x00, 0x01, 'a'}, {0x00, 0x05, 'b'}}), 1},
        {"empty payload", chunks({}), 0},
    };
    for (auto &c : cases) {
        // The count is set above the chunks present, so only the payload size can stop the reader.
        // The 0x01 filler that follows reads as a header for a 17-byte chunk, which makes a step
        // past the end show up as an extra delivery.
        c.packet.num_chunks = 5;
        // Stale bytes past the payload must never be read as a chunk.
        memset(c.packet.data + c.packet.data_size, 0x01, sizeof(c.packet.data) - (size_t)c.packet.data_size);
        NET_CHUNK_READER reader;
        reader.packet = c.packet;
        chunk_reader_start(&reader, &pair.to_b, nullptr, 0);
        NET_CHUNK chunk;
        int delivered = 0;
        while (chunk_reader_fetch(&reader, &chunk) && delivered < 10)
            delivered++;
        EXPECT_EQ(delivered, c.delivered) << c.name;
        EXPECT_EQ(reader.valid, 0) << c.name;
    }
}

TEST_F(Connection, ReadsCloseReasons) {
    std::string long_reason(200, 'r');
    BYTES unterminated = {'c', 'u', 't'};
    // The stored reason is cut to 127 characters and made printable: the top bit is dropped,
    // turning 0xc1 into 'A' (0x41), and control bytes become spaces.
    struct {
        const char *name;
        BYTES extra;
        std::string error;
    } cases[] = {
        {"reason", {'k', 'i', 'c', 'k', 'e', 'd', 0}, "kicked"},
        {"no reason", {}, "no reason given"},
        {"200 characters", BYTES(long_reason.begin(), long_reason.end()), std::string(127, 'r')},
        {"control and high bytes", {'a', 0x01, 'b', 0xc1, '\n', 0}, "a bA "},
        {"unterminated", unterminated, "cut"},
    };
    for (auto &c : cases) {
        conn_reset(conn.get());
        go_online();
        NET_PACKET close = control(CTRL_CLOSE, c.extra.data(), (int)c.extra.size());
        // The filler after the payload is not zero, so a reason without a terminator must end at
        // data_size. Reading on would turn "cut" into "cut" followed by a run of Z.
        memset(close.data + close.data_size, 'Z', sizeof(close.data) - (size_t)close.data_size);
        EXPECT_EQ(conn_feed(conn.get(), &close, &pair.to_b), 0) << c.name;
        EXPECT_EQ(conn_state(conn.get()), CONN_ERROR) << c.name;
        EXPECT_EQ(conn->remote_closed, 1) << c.name;
        EXPECT_EQ(std::string(conn_error(conn.get())), c.error) << c.name;
        // Closed by the peer: no close goes back, and the reason stays readable.
        conn_disconnect(conn.get(), conn_error(conn.get()));
        EXPECT_TRUE(pair.drain().empty()) << c.name;
        EXPECT_EQ(std::string(conn_error(conn.get())), c.error) << c.name;
    }
}

TEST_F(Connection, IgnoresControlPacketsWithoutCode) {
    go_online();
    NET_PACKET empty = control(CTRL_CLOSE, "", 0);
    // The close code is still in data[0]. Acting on it without looking at data_size first would
    // end the connection.
    empty.data_size = 0;
    EXPECT_EQ(conn_feed(conn.get(), &empty, &pair.to_b), 0);
    EXPECT_EQ(conn_state(conn.get()), CONN_ONLINE);
}

TEST_F(Connection, AcceptsOnlyAcksItSent) {
    go_online();
    unsigned char byte = 0;
    for (int i = 0; i < 3; i++)
        conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1, &byte);
    conn_flush(conn.get());
    ASSERT_EQ(resend_entries(), 3);
    // The cases run in order on one connection that has sent 1 to 3, so left carries over from row
    // to row. 1027 equals 3 in its low ten bits and must be rejected, not masked. 10 was never
    // sent, yet 1 to 3 would all count as old against it, so it must be ignored for the resend
    // buffer although the packet itself is taken.
    struct {
        const char *name;
        int ack;
        int fed;
        int left;
    } cases[] = {
        {"beyond the 10 bits", 1024 + 3, 0, 3},
        {"ahead of our sequence", 10, 1, 3},
        {"stale, from long ago", 600, 1, 3},
        {"nothing received yet", 0, 1, 3},
        {"the first two", 2, 1, 1},
        {"all", 3, 1, 0},
    };
    for (auto &c : cases) {
        NET_PACKET keepalive = control(CTRL_KEEPALIVE, "", 0, c.ack);
        EXPECT_EQ(conn_feed(conn.get(), &keepalive, &pair.to_b), c.fed) << c.name;
        EXPECT_EQ(resend_entries(), c.left) << c.name;
    }
}

TEST_F(Connection, ResendsOnRequestAndOnTimer) {
    go_online();
    unsigned char bytes[2] = {7, 8};
    conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1, &bytes[0]);
    conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1, &bytes[1]);
    conn_flush(conn.get());
    pair.drain();

    // A resend request is a flag on an ordinary packet and needs no chunks. Feeding it queues the
    // unacknowledged chunks again, and the flush sends them.
    NET_PACKET request = chunks({});
    request.flags = PACKET_FLAG_RESEND;
    conn_feed(conn.get(), &request, &pair.to_b);
    conn_flush(conn.get());
    std::vector<NET_PACKET> sent = pair.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].num_chunks, 2);
    // 0x40 marks a vital chunk and 0x80 a resent one. With one data byte a chunk takes four bytes,
    // so the two sequence numbers are at offsets 2 and 6.
    EXPECT_EQ(sent[0].data[0] & 0xc0, 0xc0) << "vital and marked as a resend";
    EXPECT_EQ(sent[0].data[2], 1);
    EXPECT_EQ(sent[0].data[6], 2);

    // Only the oldest is resent by the timer, once a second.
    test_clock_advance_ms(1001);
    conn_update(conn.get());
    conn_flush(conn.get());
    sent = pair.drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].num_chunks, 1);
    EXPECT_EQ(sent[0].data[2], 1);
}

TEST_F(Connection, FailsWhenNothingIsAckedForTenSeconds) {
    go_online();
    unsigned char byte = 0;
    conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, 1, &byte);
    conn_flush(conn.get());
    // Packets keep arriving, but none acknowledges the chunk.
    for (int ms = 0; ms <= 10000; ms += 100) {
        test_clock_advance_ms(100);
        NET_PACKET keepalive = control(CTRL_KEEPALIVE, "", 0, 0);
        conn_feed(conn.get(), &keepalive, &pair.to_b);
        conn_update(conn.get());
    }
    EXPECT_EQ(conn_state(conn.get()), CONN_ERROR);
    EXPECT_STREQ(conn_error(conn.get()), "too weak connection (not acked for 10 seconds)");
}

TEST_F(Connection, TimesOutAndKeepsTheReason) {
    go_online();
    test_clock_advance_ms(10000);
    conn_update(conn.get());
    EXPECT_EQ(conn_state(conn.get()), CONN_ONLINE) << "exactly ten seconds is not yet too long";
    test_clock_advance_ms(1);
    conn_update(conn.get());
    EXPECT_EQ(conn_state(conn.get()), CONN_ERROR);
    // The failed connection still tells the peer why. conn_disconnect moves it from CONN_ERROR to
    // CONN_OFFLINE, and the close packet is the last one sent, after any keep-alives from the
    // updates.
    conn_disconnect(conn.get(), conn_error(conn.get()));
    EXPECT_EQ(conn_state(conn.get()), CONN_OFFLINE);
    EXPECT_STREQ(conn_error(conn.get()), "timeout");
    std::vector<NET_PACKET> sent = pair.drain();
    ASSERT_FALSE(sent.empty());
    NET_PACKET &close = sent.back();
    EXPECT_EQ(close.data[0], CTRL_CLOSE);
    EXPECT_STREQ((const char *)close.data + 1, "timeout");
}

TEST_F(Connection, KeepsTheHandshakeAndTheLineAlive) {
    conn_connect(conn.get(), &pair.to_b);
    std::vector<NET_PACKET> sent = pair.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[0], CTRL_CONNECT);
    test_clock_advance_ms(500);
    conn_update(conn.get());
    EXPECT_TRUE(pair.drain().empty()) << "half a second is not more than half a second";
    test_clock_advance_ms(1);
    conn_update(conn.get());
    sent = pair.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[0], CTRL_CONNECT);
    test_clock_advance_ms(60000);
    conn_update(conn.get());
    EXPECT_EQ(conn_state(conn.get()), CONN_CONNECTING) << "connecting has no timeout";
    pair.drain();

    // The accept also has to restart the receive timeout. Otherwise the minute spent connecting
    // would count as silence and the next conn_update would fail the connection instead of sending
    // the queued chunk.
    NET_PACKET accept = control(CTRL_CONNECT_ACCEPT, "", 0);
    conn_feed(conn.get(), &accept, &pair.to_b);
    sent = pair.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[0], CTRL_ACCEPT);

    // Online: queued chunks go out after half a second, a keep-alive after a second of silence.
    unsigned char byte = 0;
    conn_queue_chunk(conn.get(), 0, 1, &byte);
    test_clock_advance_ms(501);
    conn_update(conn.get());
    sent = pair.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].num_chunks, 1);
    test_clock_advance_ms(1001);
    conn_update(conn.get());
    sent = pair.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags & PACKET_FLAG_CONTROL, PACKET_FLAG_CONTROL);
    EXPECT_EQ(sent[0].data[0], CTRL_KEEPALIVE);
}

TEST_F(Connection, AcceptingSideOpensOnConnect) {
    NET_CONNECTION *client = conn.get();
    std::unique_ptr<NET_CONNECTION> server(new NET_CONNECTION);
    conn_init(server.get(), pair.b, CONN_ROLE_ACCEPT);

    // Only a connection in the accepting role reacts to a connect request, and it takes its peer
    // address from the one passed to conn_feed.
    NET_PACKET connect = control(CTRL_CONNECT, "", 0);
    conn_feed(client, &connect, &pair.to_b);
    EXPECT_EQ(conn_state(client), CONN_OFFLINE) << "the connecting side never accepts";

    conn_feed(server.get(), &connect, &pair.to_a);
    EXPECT_EQ(conn_state(server.get()), CONN_PENDING);
    EXPECT_EQ(sys_addr_compare(&server->peer, &pair.to_a), 0);
    NET_PACKET accept_only = control(CTRL_ACCEPT, "", 0);
    conn_feed(server.get(), &accept_only, &pair.to_a);
    EXPECT_EQ(conn_state(server.get()), CONN_PENDING) << "a control packet does not finish the handshake";
    // Unlike CONN_CONNECTING, the pending state does time out, so a peer that never finishes the
    // handshake does not occupy the connection for good.
    test_clock_advance_ms(10001);
    conn_update(server.get());
    EXPECT_EQ(conn_state(server.get()), CONN_ERROR);
    EXPECT_STREQ(conn_error(server.get()), "timeout");

    // conn_reset keeps the role, so the same connection can accept again. The first packet that is
    // not a control packet then completes the handshake.
    conn_reset(server.get());
    conn_feed(server.get(), &connect, &pair.to_a);
    NET_PACKET first = chunks({{0x00, 0x01, 'x'}});
    EXPECT_EQ(conn_feed(server.get(), &first, &pair.to_a), 1);
    EXPECT_EQ(conn_state(server.get()), CONN_ONLINE);
}

TEST_F(Connection, RunsOutOfResendBuffer) {
    go_online();
    BYTES data(1000, 3);
    int result = 0, queued = 0;
    // Nothing is acknowledged, so each chunk stays in the resend buffer until one no longer fits.
    // The failing call returns -1 and also disconnects, leaving CONN_OFFLINE rather than
    // CONN_ERROR. The limit of 100 keeps the loop finite if the buffer never fills.
    while (result == 0 && queued < 100) {
        result = conn_queue_chunk(conn.get(), CHUNK_FLAG_VITAL, (int)data.size(), data.data());
        queued++;
    }
    EXPECT_EQ(result, -1);
    EXPECT_GT(queued, 10);
    EXPECT_EQ(conn_state(conn.get()), CONN_OFFLINE);
    EXPECT_STREQ(conn_error(conn.get()), "too weak connection (out of buffer)");
}

TEST_F(Connection, DisconnectSendsAndKeepsTheReason) {
    go_online();
    std::string reason(300, 'q');
    conn_disconnect(conn.get(), reason.c_str());
    // The stored reason holds at most 255 characters. The packet carries the code, those 255
    // characters and their terminator, 257 bytes in total.
    EXPECT_EQ(std::string(conn_error(conn.get())), std::string(255, 'q'));
    std::vector<NET_PACKET> sent = pair.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[0], CTRL_CLOSE);
    EXPECT_EQ(sent[0].data_size, 1 + 256);

    go_online();
    // A null reason clears the text of the earlier disconnect, and the close packet shrinks to the
    // code alone, without even a terminator.
    conn_disconnect(conn.get(), nullptr);
    EXPECT_STREQ(conn_error(conn.get()), "");
    sent = pair.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data_size, 1);
}
