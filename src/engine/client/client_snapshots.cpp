// Snapshot intake, the game and prediction clocks, interpolation, and the input stream.
#include <climits>

#include "engine/client/client.h"
#include "engine/client/client_internal.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/demo.h"
#include "engine/packer.h"
#include "engine/snapshot.h"

GRAPH client_graph_prediction;
GRAPH client_graph_gametime;

namespace {

// Kept no longer than this many holders whatever bases the server names; the server deltas
// only against recent acknowledged ticks.
enum { STORAGE_MAX_HOLDERS = 100 };
// Deltas decompress to at most one word per input byte.
enum { DELTA_MAX_WORDS = SNAP_INCOMING_SIZE };

// One slot of the input ring. The pair `predicted_time` and `time` records what the prediction
// clock showed at a given real time, so `client_handle_input_timing` can later work out what that
// clock should read now.
struct INPUT_ENTRY {
    int data[INPUT_MAX_WORDS];
    // -1 marks a slot that holds no sent input. Zeroed memory would not do, because 0 passes the
    // `tick < 0` test for empty slots.
    int tick;
    int64_t predicted_time;
    int64_t time;
};

struct SNAPSHOTS {
    SNAPSHOT_STORAGE storage;
    // `current` and `prev` point into `storage`, or into `demo_holders` during playback. They own
    // nothing, so whoever purges the storage must spare these holders or repoint them.
    SNAPSHOT_HOLDER *current;
    SNAPSHOT_HOLDER *prev;

    // Compressed bytes of the snapshot being assembled; part n starts at n * SNAP_PART_SIZE.
    unsigned char incoming[SNAP_INCOMING_SIZE];
    // One bit per part received for `current_recv_tick`; with three parts the snapshot is complete
    // at binary 111, which is 7.
    uint32_t parts;
    // The parts before the last are full, so this size is what fixes the total length.
    int last_part_size;
    int current_recv_tick;

    // Counts snapshots stored since the last reset: the second starts the clocks, and from the
    // third on `client_update` advances the game.
    int received_snapshots;
    // Sent with each input packet. -1 reports that there is no snapshot to delta against.
    int ack_snapshot;
    int crc_errors;

    int current_tick;
    int prev_tick;
    // The newest tick `client_update` has started predicting; inputs are stamped with it.
    int pred_tick;
    float intra_tick;
    float tick_time;
    float pred_intra_tick;

    SMOOTHTIME game_time;
    SMOOTHTIME predicted_time;

    INPUT_ENTRY inputs[INPUT_HISTORY_SIZE];
    int current_input;
};

SNAPSHOTS snaps;
int snaps_initialised;

// Demo playback keeps its two snapshots here instead of in the storage.
struct DEMO_HOLDER {
    SNAPSHOT_HOLDER holder;
    alignas(4) unsigned char snap[SNAPSHOT_MAX_SIZE];
    alignas(4) unsigned char alt[SNAPSHOT_MAX_SIZE];
};
// The two swap roles at each demo snapshot, so the old current becomes the previous one without
// copying its data.
DEMO_HOLDER demo_holders[2];
int demo_current;   // which of the two is current

// Decode buffers: too big for the stack and needed one at a time.
int delta_words[DELTA_MAX_WORDS];
unsigned char snapshot_buffer[SNAPSHOT_MAX_SIZE];

int64_t tick_start(int64_t tick) { return tick * sys_time_freq() / CLIENT_TICK_SPEED; }

// The tick a clock value falls in, without overflowing for clock values a server pushed far.
int64_t time_to_tick(int64_t time) {
    // Splitting off whole seconds keeps the product small, where `time * CLIENT_TICK_SPEED` could
    // overflow. The correction for a negative rest makes the division round down: with a frequency
    // of 1000 and 50 ticks a second, time -1 becomes whole -1 and rest 999, giving -50 + 49 = tick
    // -1 and not 0.
    int64_t freq = sys_time_freq();
    int64_t whole = time / freq, rest = time % freq;
    if (rest < 0) {
        whole--;
        rest += freq;
    }
    return whole * CLIENT_TICK_SPEED + rest * CLIENT_TICK_SPEED / freq;
}

// Converting a double outside the int range is undefined, so it saturates instead. The negated
// comparison also sends NaN to INT_MIN.
int clamp_ms(double ms) {
    if (!(ms > INT_MIN))
        return INT_MIN;
    return ms < INT_MAX ? (int)ms : INT_MAX;
}

// Runs its body once. Entry points of this module call it first because either another module or
// the frame loop may get here before the rest, and a zeroed state would read as ack 0 and inputs
// for tick 0.
void ensure_initialised() {
    if (snaps_initialised)
        return;
    snaps_initialised = 1;
    snapshot_storage_init(&snaps.storage);
    snaps.ack_snapshot = -1;
    for (INPUT_ENTRY &entry : snaps.inputs)
        entry.tick = -1;
}

// Asks the game for its input, sends it for `pred_tick` together with the current ack, and records
// it in the ring. It does nothing before prediction has a tick or when the game returns no data,
// so an ack change then waits for a later input.
void send_input() {
    if (snaps.pred_tick <= 0)
        return;
    INPUT_ENTRY &entry = snaps.inputs[snaps.current_input];
    // The size is in bytes while the message carries whole words, hence the division by 4 below.
    // The game writes straight into the ring slot, so it must stay within INPUT_MAX_WORDS words.
    int size = client_game.snap_input(entry.data);
    if (size <= 0)
        return;
    if (size > INPUT_MAX_WORDS * 4)
        size = INPUT_MAX_WORDS * 4;

    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_INPUT);
    msgpacker_add_int(&packer, snaps.ack_snapshot);
    msgpacker_add_int(&packer, snaps.pred_tick);
    msgpacker_add_int(&packer, size);
    for (int i = 0; i < size / 4; i++)
        msgpacker_add_int(&packer, entry.data[i]);
    client_send_msg(&packer, MSG_FLUSH);

    int64_t now = sys_time_get();
    entry.tick = snaps.pred_tick;
    entry.predicted_time = st_get(&snaps.predicted_time, now);
    entry.time = now;
    // Once the ring is full, the next input overwrites the oldest one. A timing reply for an
    // overwritten tick then finds no match and is ignored.
    snaps.current_input = (snaps.current_input + 1) % INPUT_HISTORY_SIZE;
}

int storage_count() {
    int count = 0;
    for (SNAPSHOT_HOLDER *h = snaps.storage.first; h; h = h->next)
        count++;
    return count;
}

// Frees what is neither a delta base nor interpolated any more, and caps what a server can make
// us keep.
void purge_storage(int delta_tick, int tick) {
    // With a base, that tick and everything newer stays; without one, older holders can go. `prev`
    // lowers the limit further, because it is still being interpolated from.
    int keep_from = delta_tick < 0 ? tick : delta_tick;
    if (snaps.prev && snaps.prev->tick < keep_from)
        keep_from = snaps.prev->tick;
    snapshot_storage_purge_before(&snaps.storage, keep_from);

    // Leaves room for the holder about to be added: with 100 stored, the excess is 100 - 99 = 1,
    // so one goes and the add brings the count back to 100.
    int excess = storage_count() - (STORAGE_MAX_HOLDERS - 1);
    if (excess <= 0)
        return;
    SNAPSHOT_HOLDER *h = snaps.storage.first;
    // Stops early at `prev` or `current`, so the cap may be exceeded rather than free a holder in
    // use.
    while (h && excess-- > 0 && h != snaps.prev && h != snaps.current)
        h = h->next;
    if (h)
        snapshot_storage_purge_before(&snaps.storage, h->tick);
}

// INT_MIN for an empty storage lets the first snapshot through the newer-than-stored test.
int newest_stored_tick() { return snaps.storage.last ? snaps.storage.last->tick : INT_MIN; }

}   // namespace

// ---- smoothed clock ----

void st_init(SMOOTHTIME *clock, int64_t value) {
    clock->snap = sys_time_get();
    clock->current = value;
    clock->target = value;
    clock->adjust_speed[0] = 0.3f;
    clock->adjust_speed[1] = 0.3f;
    graph_init(&clock->graph, 0.0f, 0.5f);
}

// Both `current` and `target` move at real speed, and the result slides from the first to the
// second as time passes since `snap`. With a frequency of 1000, 500 units elapsed, current 100,
// target 200 and speed 0.3, c is 600, t is 700 and a is 0.15, so it returns 615. Capping `a` at 1
// prevents overshooting. Speed 1 applies when the target is ahead, speed 0 when it is behind.
int64_t st_get(SMOOTHTIME *clock, int64_t now) {
    int64_t c = now - clock->snap + clock->current;
    int64_t t = now - clock->snap + clock->target;
    float speed = t > c ? clock->adjust_speed[1] : clock->adjust_speed[0];
    double a = (double)(now - clock->snap) / (double)sys_time_freq() * speed;
    if (a > 1)
        a = 1;
    graph_add(&clock->graph, (float)a + 0.5f, 1, 1, 1);
    return c + (int64_t)((double)(t - c) * a);
}

void st_update_target(SMOOTHTIME *clock, int64_t target) {
    int64_t now = sys_time_get();
    // Read the clock under the old target before replacing anything: the new slide then begins at
    // the value just shown, and the clock does not jump.
    clock->current = st_get(clock, now);
    clock->snap = now;
    clock->target = target;
}

// Steers a clock by how early (positive `margin`, in ms) or late (negative) something arrived. `i`
// picks the speed to tune: 0 for slowing down, 1 for catching up.
void st_update(SMOOTHTIME *clock, GRAPH *graph, int64_t target, int margin, int i) {
    int update = 1;
    if (margin < 0) {
        int spike = margin < -50;
        if (spike) {
            clock->spike_counter += 5;
            if (clock->spike_counter > 50)
                clock->spike_counter = 50;
        }
        // Isolated spikes below -50 ms are ignored. From a counter of 0, the first two raise it to
        // 5 and 10 and are skipped; the third reaches 15 and moves the clock. Each margin of 0 or
        // more takes one off again.
        if (spike && clock->spike_counter < 15) {
            graph_add(graph, (float)margin, 1, 1, 0);
            update = 0;
        } else {
            graph_add(graph, (float)margin, 1, 0, 0);
            // Being late doubles the correction speed while it is below 30, so it stays under 60
            // when raised this way. Arrivals on time let it decay by 5% each, down to a floor of
            // 2.
            if (clock->adjust_speed[i] < 30)
                clock->adjust_speed[i] *= 2;
        }
    } else {
        if (clock->spike_counter)
            clock->spike_counter--;
        graph_add(graph, (float)margin, 0, 1, 0);
        clock->adjust_speed[i] *= 0.95f;
        if (clock->adjust_speed[i] < 2)
            clock->adjust_speed[i] = 2;
    }
    if (update)
        st_update_target(clock, target);
}

// ---- resets asked by the other modules ----

void client_margin_graphs_reset() {
    graph_init(&client_graph_prediction, -150, 150);
    graph_init(&client_graph_gametime, -150, 150);
}

void client_snapshots_clear_parts() {
    ensure_initialised();
    snaps.parts = 0;
}

// Drops the pointers and stops the clocks but leaves the stored holders in place;
// `client_snapshots_reset` is the one that frees them.
void client_snapshots_forget() {
    ensure_initialised();
    snaps.current = nullptr;
    snaps.prev = nullptr;
    snaps.received_snapshots = 0;
}

// With the count back at 0, `client_update` leaves the game alone until three more snapshots have
// been stored.
void client_snapshots_map_loaded() {
    ensure_initialised();
    snaps.received_snapshots = 0;
}

void client_snapshots_reset() {
    ensure_initialised();
    for (INPUT_ENTRY &entry : snaps.inputs)
        entry.tick = -1;
    snaps.current_input = 0;
    snaps.current = nullptr;
    snaps.prev = nullptr;
    // The purge frees the holders `current` and `prev` pointed to, which is why both are cleared
    // as well.
    snapshot_storage_purge_all(&snaps.storage);
    snaps.received_snapshots = 0;
    snaps.parts = 0;
    snaps.pred_tick = 0;
    snaps.current_recv_tick = 0;
}

// ---- demo playback ----

void client_snapshots_demo_begin() {
    ensure_initialised();
    snapshot_storage_purge_all(&snaps.storage);
    for (DEMO_HOLDER &h : demo_holders) {
        // Zeroed buffers read as snapshots with no items, so the accessors work before the player
        // delivers its first one.
        sys_zero_bytes(&h.holder, sizeof(h.holder));
        sys_zero_bytes(h.snap, sizeof(h.snap));
        sys_zero_bytes(h.alt, sizeof(h.alt));
        h.holder.tick = -1;
        h.holder.snap = (SNAPSHOT *)h.snap;
        h.holder.alt_snap = (SNAPSHOT *)h.alt;
    }
    demo_current = 0;
    snaps.current = &demo_holders[0].holder;
    snaps.prev = &demo_holders[1].holder;
    snaps.current_tick = snaps.prev_tick = -1;
    snaps.intra_tick = snaps.tick_time = 0;
}

void client_snapshots_demo_snapshot(const void *data, int size) {
    // The player hands over validated snapshots of at most DEMO_MAX_PAYLOAD bytes.
    demo_current = 1 - demo_current;
    DEMO_HOLDER &cur = demo_holders[demo_current];
    sys_copy_bytes(cur.snap, data, (size_t)size);
    // The accessors read the alternate copy and item invalidation writes to it, so it needs the
    // data too.
    sys_copy_bytes(cur.alt, data, (size_t)size);
    cur.holder.snap_size = size;
    cur.holder.tick = demoplayer_info()->current_tick;
    demo_holders[1 - demo_current].holder.tick = demoplayer_previous_tick();
    snaps.current = &cur.holder;
    snaps.prev = &demo_holders[1 - demo_current].holder;
    snaps.current_tick = cur.holder.tick;
    snaps.prev_tick = snaps.prev->tick;
    // Comes last, so that the game finds the new holders and ticks in place when it is called.
    client_game.new_snapshot();
}

void client_snapshots_demo_clock() {
    snaps.current_tick = demoplayer_info()->current_tick;
    snaps.prev_tick = demoplayer_previous_tick();
    snaps.intra_tick = demoplayer_intra_tick();
    snaps.tick_time = demoplayer_tick_time();
}

// ---- intake ----

void client_handle_snapshot_message(int msg_id, MSG_UNPACKER *u) {
    ensure_initialised();
    int state = client_connection_state();
    if (state != CLIENT_LOADING && state != CLIENT_ONLINE)
        return;

    int tick = msgunpacker_get_int(u);
    int delta_offset = msgunpacker_get_int(u);
    int num_parts = 1, part = 0, crc = 0, part_size = 0;
    if (msg_id == SYSMSG_SNAP) {
        num_parts = msgunpacker_get_int(u);
        part = msgunpacker_get_int(u);
    }
    if (msg_id != SYSMSG_SNAP_EMPTY) {
        crc = msgunpacker_get_int(u);
        part_size = msgunpacker_get_int(u);
    }
    const void *data = part_size > 0 ? msgunpacker_get_raw(u, part_size) : nullptr;
    // One check covers all the reads above, so none of the values may be used before it.
    if (u->error)
        return;

    // Every number here comes from the wire: bound the copy and the mask before using them.
    if (num_parts < 1 || num_parts > SNAP_MAX_PARTS || part < 0 || part >= num_parts || part_size < 0)
        return;
    // A short part in the middle would leave stale bytes in `incoming`, since the total assumes
    // full parts before the last.
    if (part < num_parts - 1 && part_size != SNAP_PART_SIZE)
        return;
    // A snapshot sent as a single part may be larger than SNAP_PART_SIZE; the next test still
    // bounds it by the buffer.
    if (part_size > SNAP_PART_SIZE && num_parts > 1)
        return;
    if ((int64_t)part * SNAP_PART_SIZE + part_size > SNAP_INCOMING_SIZE)
        return;

    if (tick < snaps.current_recv_tick)
        return;
    // One tick is assembled at a time: a newer tick discards an unfinished older one, and late
    // parts of the older tick are dropped above.
    if (tick > snaps.current_recv_tick) {
        snaps.parts = 0;
        snaps.current_recv_tick = tick;
    }

    if (part_size > 0)
        sys_copy_bytes(snaps.incoming + part * SNAP_PART_SIZE, data, (size_t)part_size);
    // A repeated part sets the same bit again and does not count twice.
    snaps.parts |= 1u << part;
    if (part == num_parts - 1)
        snaps.last_part_size = part_size;
    uint32_t all = (1u << num_parts) - 1;
    if (snaps.parts != all)
        return;
    int complete_size = (num_parts - 1) * SNAP_PART_SIZE + snaps.last_part_size;
    snaps.parts = 0;

    // A repeated tick would give two holders with one tick and a zero interpolation span.
    if (tick <= newest_stored_tick())
        return;

    // Computed in 64 bits so that extreme wire values cannot overflow. Tick 100 with offset 10
    // uses stored tick 90 as base; tick 100 with offset 101 gives -1, which means the empty
    // snapshot.
    int64_t delta_tick = (int64_t)tick - delta_offset;
    const SNAPSHOT *base = snapshot_empty();
    if (delta_tick >= 0) {
        SNAPSHOT *found = nullptr;
        // A base later than the snapshot itself comes from a negative offset. Rejecting it first
        // also keeps the cast to int in range.
        if (delta_tick > tick ||
            snapshot_storage_get(&snaps.storage, (int)delta_tick, nullptr, &found, nullptr) < 0) {
            if (config.debug)
                sys_log("client", "error, couldn't find the delta snapshot");
            // The next input carries this -1 and tells the server that its base is not available
            // here.
            snaps.ack_snapshot = -1;
            return;
        }
        base = found;
    }

    // Without payload the empty delta is applied, so the result repeats the base.
    const void *delta = snapshot_empty_delta();
    int delta_size = SNAPSHOT_EMPTY_DELTA_SIZE;
    if (complete_size > 0) {
        delta_size =
            intarray_decompress(snaps.incoming, complete_size, delta_words, (int)sizeof(delta_words));
        if (delta_size < 0)
            return;
        delta = delta_words;
    }

    int snap_size = snapshot_apply_delta(base, (SNAPSHOT *)snapshot_buffer, delta, delta_size);
    if (snap_size < 0) {
        sys_log("client", "delta unpack failed!");
        return;
    }
    const SNAPSHOT *result = (const SNAPSHOT *)snapshot_buffer;

    // SNAP_EMPTY carries no checksum, so there is nothing to compare.
    if (msg_id != SYSMSG_SNAP_EMPTY) {
        int got = snapshot_checksum(result);
        if (got != crc) {
            if (config.debug)
                sys_log("client",
                        "snapshot crc error #%d - tick=%d wantedcrc=%d gotcrc=%d compressed_size=%d "
                        "delta_tick=%d",
                        snaps.crc_errors, tick, crc, got, complete_size, (int)delta_tick);
            snaps.crc_errors++;
            // Each good checksum takes one error off, so scattered failures fade. Eleven in a row
            // from 0 trigger the reset, and the input is sent at once so that the -1 does not wait
            // for the next predicted tick.
            if (snaps.crc_errors > 10) {
                snaps.ack_snapshot = -1;
                send_input();
                snaps.crc_errors = 0;
            }
            return;
        }
        if (snaps.crc_errors)
            snaps.crc_errors--;
    }

    // Purging comes after the delta is applied, because `base` points into the storage, and before
    // the add, so that the new holder fits under the cap.
    purge_storage((int)(delta_tick < 0 ? -1 : delta_tick), tick);
    int64_t now = sys_time_get();
    if (snapshot_storage_add(&snaps.storage, tick, now, snap_size, result, 1) != 0)
        return;
    demorec_record_snapshot(tick, result, snap_size);

    snaps.received_snapshots++;
    snaps.current_recv_tick = tick;

    // Two snapshots are enough to interpolate. The game clock starts one tick behind the newest
    // snapshot and the prediction clock at it.
    if (snaps.received_snapshots == 2) {
        st_init(&snaps.predicted_time, tick_start(tick));
        // At speed 1000 a forward correction completes within a millisecond, so the first timing
        // replies can push the prediction clock ahead almost at once. `st_update` then lowers the
        // speed gradually.
        snaps.predicted_time.adjust_speed[1] = 1000.0f;
        st_init(&snaps.game_time, tick_start(tick - 1));
        snaps.prev = snaps.storage.first;
        snaps.current = snaps.storage.last;
        snaps.current_tick = snaps.current->tick;
        snaps.prev_tick = snaps.prev->tick;
        client_set_local_start_time(now);
        client_set_state(CLIENT_ONLINE);
    }

    // Milliseconds by which the snapshot's tick lies ahead of the game clock. It is negative when
    // the clock had already passed that tick, meaning the snapshot came late.
    int margin = clamp_ms((double)(tick_start(tick) - st_get(&snaps.game_time, now)) * 1000.0 /
                          (double)sys_time_freq());
    st_update(&snaps.game_time, &client_graph_gametime, tick_start(tick - 1), margin, 0);
    snaps.ack_snapshot = tick;
}

void client_handle_input_timing(MSG_UNPACKER *u) {
    ensure_initialised();
    int input_pred_tick = msgunpacker_get_int(u);
    int time_left = msgunpacker_get_int(u);
    if (u->error)
        return;
    // Finds the input the reply is about; a tick no longer in the ring changes nothing.
    for (const INPUT_ENTRY &entry : snaps.inputs) {
        if (entry.tick < 0 || entry.tick != input_pred_tick)   // an empty entry was never sent
            continue;
        int64_t now = sys_time_get();
        // Aims for inputs to arrive 10 ms early. A `time_left` of 30 sets the target 20 ms back,
        // while 5 sets it 5 ms forward.
        double early = ((double)time_left - 10.0) / 1000.0 * (double)sys_time_freq();
        // What the prediction clock showed at sending, plus the real time since, is where it would
        // be now without correction.
        int64_t target = entry.predicted_time + (now - entry.time) - (int64_t)early;
        st_update(&snaps.predicted_time, &client_graph_prediction, target, time_left, 1);
        return;
    }
}

// ---- per frame ----

void client_update() {
    ensure_initialised();
    int state = client_connection_state();
    if (state == CLIENT_DEMO) {
        demoplayer_update();
        if (demoplayer_is_playing())
            client_snapshots_demo_clock();
        else
            client_go_offline(demoplayer_error()[0] ? demoplayer_error() : nullptr);
    } else if (state != CLIENT_OFFLINE && state != CLIENT_DEMO && snaps.received_snapshots >= 3 &&
               snaps.current && snaps.prev) {
        int64_t now = sys_time_get();
        int64_t cur = st_get(&snaps.game_time, now);
        int64_t pred = st_get(&snaps.predicted_time, now);
        int repredict = 0;

        // Steps through the stored snapshots one by one until `current` is no longer behind the
        // game clock or nothing newer exists. The ticks are updated before each callback, so the
        // game sees every snapshot in order.
        while (tick_start(snaps.current->tick) < cur && snaps.current->next) {
            snaps.prev = snaps.current;
            snaps.current = snaps.current->next;
            snaps.current_tick = snaps.current->tick;
            snaps.prev_tick = snaps.prev->tick;
            client_game.new_snapshot();
            repredict = 1;
        }

        int64_t prev_start = tick_start(snaps.prev_tick);
        int64_t span = tick_start(snaps.current_tick) - prev_start;
        // With `prev` at tick 10, `current` at 12 and the clock at the start of 11, this is 0.5.
        // The span is zero when both are the same holder, which happens if the first snapshot was
        // purged before the second was added; 1 then avoids the division.
        float intra = span > 0 ? (float)((double)(cur - prev_start) / (double)span) : 1.0f;
        snaps.intra_tick = intra < 0 ? 0 : (intra > 1 ? 1 : intra);
        snaps.tick_time = (float)((double)(cur - prev_start) / (double)sys_time_freq());

        // The clock lies inside tick p, so the tick being predicted is p + 1, and the fraction
        // tells how far the clock has moved from p towards it.
        int64_t p = time_to_tick(pred);
        int64_t new_tick = p + 1;
        snaps.pred_intra_tick =
            (float)((double)(pred - tick_start(p)) / (double)(tick_start(new_tick) - tick_start(p)));

        // CLIENT_TICK_SPEED ticks are one second, so this catches a prediction clock more than a
        // second away from the snapshots.
        if (new_tick < (int64_t)snaps.prev_tick - CLIENT_TICK_SPEED ||
            new_tick > (int64_t)snaps.prev_tick + CLIENT_TICK_SPEED) {
            sys_log("client", "prediction time reset!");
            st_init(&snaps.predicted_time, tick_start(snaps.current_tick));
        }

        // `pred_tick` only moves forward here, so a tick gets at most one input from this place
        // even when frames are shorter than a tick.
        if (new_tick > snaps.pred_tick && new_tick <= INT_MAX) {
            // Must be set before `send_input`, which stamps the packet and the ring slot with it.
            snaps.pred_tick = (int)new_tick;
            send_input();
            repredict = 1;
        }

        // Predicts again after a new snapshot or a new tick, but not when the gap to the snapshot
        // has reached 50 ticks, which bounds the work per frame.
        if (repredict && snaps.current_tick < snaps.pred_tick &&
            snaps.pred_tick < (int64_t)snaps.current_tick + 50)
            client_game.predict();
    }

    // These steps run in every state, including offline and demo playback.
    client_stress_step();
    client_pump_network();
    client_server_info_step();
    masters_update();
    srvbrowse_update();
}

int64_t client_next_input_time(int64_t now) {
    int64_t tick = sys_time_freq() / CLIENT_TICK_SPEED;
    // These are the conditions under which no input is scheduled yet, so the caller just wakes a
    // tick later.
    if (client_connection_state() != CLIENT_ONLINE || snaps.received_snapshots < 3)
        return now + tick;
    // The predicted clock runs at real speed, so its distance to the next tick is real time.
    int64_t until = tick_start(snaps.pred_tick) - st_get(&snaps.predicted_time, now);
    // The next predicted tick has already begun, so its input is due immediately.
    if (until < 0)
        return now;
    return now + (until < tick ? until : tick);
}

// ---- accessors ----

int client_current_tick() { return snaps.current_tick; }
int client_previous_tick() { return snaps.prev_tick; }
int client_predicted_tick() { return snaps.pred_tick; }
float client_intra_tick() { return snaps.intra_tick; }
float client_intra_pred_tick() { return snaps.pred_intra_tick; }
float client_tick_time() { return snaps.tick_time; }
int client_tick_speed() { return CLIENT_TICK_SPEED; }

// Returns the newest input at or before `tick`, so a tick that was skipped reuses the one before
// it: with inputs for 10 and 12, asking for 11 gives that of 10.
const int *client_input_for_tick(int tick) {
    ensure_initialised();
    const INPUT_ENTRY *best = nullptr;
    for (const INPUT_ENTRY &entry : snaps.inputs)
        if (entry.tick <= tick && (!best || entry.tick > best->tick))
            best = &entry;
    return best ? best->data : nullptr;
}

// All item accessors go through the alternate copy, so invalidating items leaves the holder's
// `snap` unchanged. Null before there are any snapshots.
static const SNAPSHOT *snap_alt(int snapid) {
    sys_assert(snapid == SNAP_CURRENT || snapid == SNAP_PREV, "invalid snapid");
    const SNAPSHOT_HOLDER *holder = snapid == SNAP_CURRENT ? snaps.current : snaps.prev;
    return holder ? holder->alt_snap : nullptr;
}

int client_snap_num_items(int snapid) {
    const SNAPSHOT *snap = snap_alt(snapid);
    return snap ? snap->num_items : 0;
}

const void *client_snap_get_item(int snapid, int index, SNAP_ITEM_INFO *info) {
    const SNAPSHOT *snap = snap_alt(snapid);
    if (!snap || index < 0 || index >= snap->num_items)
        return nullptr;
    const SNAPSHOT_ITEM *item = snapshot_item(snap, index);
    if (info) {
        // A key holds the type in its upper 16 bits and the id in its lower 16; type 2 with id 5
        // is 131077.
        info->type = snapshot_item_key(snap, index) >> 16;
        info->id = snapshot_item_key(snap, index) & 0xffff;
        info->data_size = snapshot_item_size(snap, index);
    }
    return snapshot_item_data(item);
}

const void *client_snap_find_item(int snapid, int type, int id) {
    const SNAPSHOT *snap = snap_alt(snapid);
    if (!snap)
        return nullptr;
    int key = (type << 16) | (id & 0xffff);
    for (int i = 0; i < snap->num_items; i++)
        if (snapshot_item_key(snap, i) == key)
            return snapshot_item_data(snapshot_item(snap, i));
    return nullptr;
}

void client_snap_invalidate_item(int snapid, int index) {
    const SNAPSHOT *snap = snap_alt(snapid);
    if (!snap || index < 0 || index >= snap->num_items)
        return;
    // The item keeps its place and still counts in `num_items`, so indexes stay valid while a loop
    // invalidates items. A lookup by its former type and id no longer finds it.
    const_cast<SNAPSHOT_ITEM *>(snapshot_item(snap, index))->key = -1;
}

// The clocks run from the second snapshot on.
int64_t client_game_time() {
    return snaps.received_snapshots >= 2 ? st_get(&snaps.game_time, sys_time_get()) : 0;
}
int64_t client_predicted_time() {
    return snaps.received_snapshots >= 2 ? st_get(&snaps.predicted_time, sys_time_get()) : 0;
}
// Index 1 is the catch-up speed, the one that replies about input timing tune.
float client_prediction_adjust_speed() { return snaps.predicted_time.adjust_speed[1]; }
int client_ack_snapshot() {
    // Without this, a call before any other would return 0, a possible tick, instead of -1.
    ensure_initialised();
    return snaps.ack_snapshot;
}
int client_received_snapshots() { return snaps.received_snapshots; }
int client_crc_errors() { return snaps.crc_errors; }
const SMOOTHTIME *client_game_clock() { return &snaps.game_time; }
const SMOOTHTIME *client_prediction_clock() { return &snaps.predicted_time; }
