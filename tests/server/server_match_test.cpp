// Matches on the server: every weapon against another player, the laser's bounce, pickups,
// capture the flag, warm-up and rounds, votes and tuning.
#include "server/server_fixture.h"

#include <cmath>
#include <map>

// Steps every client and keeps feeding each one the input `input_for` gives it, so acks move
// and the server sees fresh presses.
class MatchFixture : public ServerFixture {
protected:
    // These defaults reach the server's configuration only when `rows` is not empty, so a derived
    // fixture has to fill `rows` before it calls MatchFixture::configure. Changing only the game
    // type or the score limit has no effect.
    std::string map_name = "duel";
    std::vector<std::string> rows;
    std::string gametype = "dm";
    int warmup = 0;
    int scorelimit = 20;

    // Without rows the method returns at once and leaves the settings as they were. Otherwise it
    // writes the rows as a map file under the test's directory and points the server's settings at
    // that map by name.
    void configure() override {
        if (rows.empty())
            return;
        // A failed ASSERT returns from this method only, so the settings below it then keep their
        // earlier values.
        ASSERT_EQ(scripted_write_map(dir / ("maps/" + map_name + ".map"), rows), 0);
        sys_str_copy(config.sv_map, map_name.c_str(), sizeof(config.sv_map));
        sys_str_copy(config.sv_gametype, gametype.c_str(), sizeof(config.sv_gametype));
        config.sv_warmup = warmup;
        config.sv_scorelimit = scorelimit;
    }

    // The wait requires two received as well as the entered phase, so that tests can look into
    // snapshots straight away. A timeout is recorded as a failure but does not stop the test: the
    // client is returned either way.
    SCRIPTED_CLIENT *join_here(const std::string &name) {
        SCRIPTED_CLIENT *c = add_client(name, false);
        EXPECT_TRUE(run_until([c] { return c->phase == SCRIPTED_ENTERED && c->received >= 2; })) << name;
        return c;
    }

    // The result is null while the client's snapshot holds no character with this id, for instance
    // after a death, so callers test it before reading.
    static const OBJ_CHARACTER *character(const SCRIPTED_CLIENT *c, int cid) {
        return (const OBJ_CHARACTER *)scripted_client_find(c, OBJTYPE_CHARACTER, cid);
    }

    static const OBJ_GAME *game_item(const SCRIPTED_CLIENT *c) {
        return (const OBJ_GAME *)scripted_client_find(c, OBJTYPE_GAME, 0);
    }

    static int score_of(const SCRIPTED_CLIENT *c, int cid) {
        const OBJ_PLAYER_INFO *p = (const OBJ_PLAYER_INFO *)scripted_client_find(c, OBJTYPE_PLAYER_INFO, cid);
        // A missing player reads as -1000, which can't be mistaken for the 0 or 1 that a test
        // expects.
        return p ? p->score : -1000;
    }

    static bool has_item_type(const SCRIPTED_CLIENT *c, int type) {
        const SNAPSHOT *snap = scripted_client_snapshot(c);
        // A client without a snapshot skips the loop and has no item of the type.
        for (int i = 0; snap && i < snap->num_items; i++)
            if (snapshot_item_type(snapshot_item(snap, i)) == type)
                return true;
        return false;
    }

    // A playing input that aims at `target` from `from` (both in world units).
    static OBJ_PLAYER_INPUT aim_at(const OBJ_CHARACTER *from, const OBJ_CHARACTER *target) {
        OBJ_PLAYER_INPUT in = {};
        in.player_state = PLAYERSTATE_PLAYING;
        // The aim is the offset from shooter to target: from (100, 200) to (420, 200) it is (320,
        // 0). If either character is missing, it points 100 units to the right.
        in.aim_x = target && from ? target->core.x - from->core.x : 100;
        in.aim_y = target && from ? target->core.y - from->core.y : 0;
        // Two characters on the same spot would give an aim of (0, 0), which has no direction, so
        // it becomes one unit down.
        if (in.aim_x == 0 && in.aim_y == 0)
            in.aim_y = 1;
        return in;
    }
};

// Two spawns `gap` tiles apart in a closed room, with a shotgun, a grenade launcher and a rifle
// within reach of each.
static std::vector<std::string> duel_rows(int gap) {
    // The room is gap + 12 columns wide and nine rows high, and the floor row also serves as the
    // ceiling. The pickup row lies directly above the spawn row.
    std::string floor(gap + 12, '#');
    std::string air = "#" + std::string(gap + 10, '.') + "#";
    std::string spawns = air, pickups = air;
    // The right half follows the gap. With gap 8 the row has 20 columns, the spawns stand in
    // columns 4 and 13 with eight tiles between them, and the outer pickups are in columns 3 and
    // 14. With gap 0 the spawns are neighbours, in columns 4 and 5.
    spawns[3] = 'g';
    spawns[4] = 'S';
    spawns[5 + gap] = 'S';
    spawns[6 + gap] = 'g';
    pickups[3] = 'G';
    pickups[4] = 'L';
    pickups[5 + gap] = 'L';
    pickups[6 + gap] = 'G';
    return {floor, air, air, air, air, air, pickups, spawns, floor};
}

struct WEAPON_CASE {
    int weapon;
    int gap;   // tiles between the spawns
    int event;   // an item the shot must put into the snapshots
    bool pushes;   // the hit moves the target away
};

class WeaponMatch : public MatchFixture, public ::testing::WithParamInterface<WEAPON_CASE> {
protected:
    void configure() override {
        // The rows must be set before the base method runs, because it does nothing when they are
        // empty.
        rows = duel_rows(GetParam().gap);
        MatchFixture::configure();
    }
};

TEST_P(WeaponMatch, FiringAtAnotherPlayerHurtsKillsAndScores) {
    const WEAPON_CASE &w = GetParam();
    SCRIPTED_CLIENT *shooter = join_here("shooter");
    SCRIPTED_CLIENT *target = join_here("target");
    int sid = scripted_client_local_id(shooter), tid = scripted_client_local_id(target);
    ASSERT_GE(sid, 0);
    ASSERT_GE(tid, 0);
    // Let both land and pick up what lies beside them.
    int fire_count = 0, min_health = 10, seen_tick = -1;
    bool saw_event = false, pushed = false, saw_damage_stars = false;
    // The loop ends with the first kill message the shooter receives, or after 600 steps. The
    // flags collect what was seen on the way and are judged only afterwards.
    for (int n = 0; n < 600 && shooter->killmsgs.empty(); n++) {
        const OBJ_CHARACTER *me = character(shooter, sid);
        const OBJ_CHARACTER *him = character(shooter, tid);
        OBJ_PLAYER_INPUT in = aim_at(me, him);
        // A weapon is requested by its number plus one, as in the other tests here.
        in.weapon_request = w.weapon + 1;
        // The hammer knocks its target away: follow it.
        if (w.weapon == WEAPON_HAMMER && me && him && std::abs(him->core.x - me->core.x) > 40)
            in.direction = him->core.x > me->core.x ? 1 : -1;
        // The first 61 steps send no shots, which leaves time to land, pick up the weapon and
        // switch to it.
        if (n > 60) {
            // Odd counts are presses and even ones releases. The wrap from 63 to 0 keeps that
            // alternation.
            fire_count = (fire_count + 1) & 63;   // a press every other step
            in.fire_count = fire_count;
        }
        // The input is meant for a tick slightly ahead of the server's current one.
        scripted_client_send_input(shooter, server.tick + 2, in);
        send_idle_input(target);
        step();
        // A step need not bring a new snapshot, and one already examined is skipped.
        if (shooter->latest_tick == seen_tick)
            continue;
        seen_tick = shooter->latest_tick;
        const OBJ_CHARACTER *own = character(target, tid);
        if (own && own->health < min_health)
            min_health = own->health;
        // Only a speed above 256 that leads away from the shooter counts as a push. With the
        // shooter at x 300 and the target at 500, a velocity of 300 counts and one of -300 does
        // not.
        if (own && me && std::abs(own->core.vel_x) > 256 && (own->core.vel_x > 0) == (own->core.x > me->core.x))
            pushed = true;
        // The flag stays set once the item was seen, since it may be gone again from later
        // snapshots.
        saw_event = saw_event || has_item_type(shooter, w.event);
        saw_damage_stars = saw_damage_stars || has_item_type(target, OBJTYPE_DAMAGEIND);
    }
    // This has to stop the test, because front() on an empty list is undefined.
    ASSERT_FALSE(shooter->killmsgs.empty()) << protocol_weapon_name(w.weapon) << ", lowest health " << min_health;
    const GAMEMSG_SV_KILLMSG &kill = shooter->killmsgs.front();
    EXPECT_EQ(kill.killer, sid);
    EXPECT_EQ(kill.victim, tid);
    EXPECT_EQ(kill.weapon, w.weapon);
    EXPECT_FALSE(target->killmsgs.empty());
    EXPECT_LT(min_health, 10);
    EXPECT_TRUE(saw_event) << protocol_object_name(w.event);
    EXPECT_TRUE(saw_damage_stars);
    if (w.pushes) {
        EXPECT_TRUE(pushed);
    }
    // The kill message can arrive before a snapshot with the new score, hence the short wait. Its
    // result is ignored because the checks below report the actual scores.
    run_until([&] { return score_of(shooter, sid) == 1; }, 10);
    EXPECT_EQ(score_of(shooter, sid), 1);
    EXPECT_EQ(score_of(shooter, tid), 0);
}

// The gap suits each weapon's reach: the hammer's players start side by side, the rifle's twelve
// tiles apart.
INSTANTIATE_TEST_SUITE_P(EveryWeapon, WeaponMatch,
                         ::testing::Values(WEAPON_CASE{WEAPON_HAMMER, 0, OBJTYPE_HAMMERHIT, true},
                                           WEAPON_CASE{WEAPON_GUN, 8, OBJTYPE_PROJECTILE, false},
                                           WEAPON_CASE{WEAPON_SHOTGUN, 6, OBJTYPE_PROJECTILE, false},
                                           WEAPON_CASE{WEAPON_GRENADE, 5, OBJTYPE_EXPLOSION, true},
                                           WEAPON_CASE{WEAPON_RIFLE, 12, OBJTYPE_LASER, false}),
                         [](const ::testing::TestParamInfo<WEAPON_CASE> &info) {
                             // The weapon's name becomes part of the test's name, so it must be
                             // unique among the cases and consist of letters, digits or
                             // underscores.
                             return std::string(protocol_weapon_name(info.param.weapon));
                         });

class DuelMatch : public MatchFixture {
protected:
    void configure() override {
        rows = duel_rows(8);
        MatchFixture::configure();
    }

    // Waits until the client stands on the floor with the weapon in hand.
    void arm(SCRIPTED_CLIENT *c, int weapon) {
        int cid = scripted_client_local_id(c);
        // The condition itself sends the input, so the request is repeated on each check until a
        // snapshot shows the weapon in hand and no vertical speed. The result of the wait is
        // dropped, so a timeout only shows in the checks of the calling test.
        run_until([&] {
            OBJ_PLAYER_INPUT in = {};
            in.player_state = PLAYERSTATE_PLAYING;
            in.aim_x = 100;
            in.weapon_request = weapon + 1;
            scripted_client_send_input(c, server.tick + 2, in);
            const OBJ_CHARACTER *ch = character(c, cid);
            return ch && ch->weapon == weapon && ch->core.vel_y == 0;
        });
    }
};

TEST_F(DuelMatch, PickupsGiveWeaponsWithAmmoAndTellTheClient) {
    SCRIPTED_CLIENT *c = join_here("collector");
    int cid = scripted_client_local_id(c);
    arm(c, WEAPON_RIFLE);
    const OBJ_CHARACTER *ch = character(c, cid);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->weapon, WEAPON_RIFLE);
    EXPECT_EQ(ch->ammocount, 10);
    EXPECT_EQ(ch->health, 10);
    // One message per weapon taken, for the client's automatic switch.
    EXPECT_EQ(c->weapon_pickups.size(), 3u);
    // Taken pickups leave the snapshots, and each keeps its id when it comes back.
    int pickups = 0;
    const SNAPSHOT *snap = scripted_client_snapshot(c);
    for (int i = 0; i < snap->num_items; i++)
        if (snapshot_item_type(snapshot_item(snap, i)) == OBJTYPE_PICKUP)
            pickups++;
    // The map has six pickups, three beside each spawn. The collector took its own three, so those
    // at the other spawn remain.
    EXPECT_EQ(pickups, 3);
}

TEST_F(DuelMatch, ALaserBouncesOffTheFloorAsASecondSegment) {
    SCRIPTED_CLIENT *c = join_here("rifleman");
    int cid = scripted_client_local_id(c);
    arm(c, WEAPON_RIFLE);
    // Keyed by item id, a segment that appears in several snapshots counts once and keeps its
    // latest state. The map is ordered by id, so the comparison below relies on the first segment
    // having the lower one.
    std::map<int, OBJ_LASER> segments;
    bool bounce_sound = false;
    int seen = -1;
    for (int n = 0; n < 40; n++) {
        OBJ_PLAYER_INPUT in = {};
        in.player_state = PLAYERSTATE_PLAYING;
        in.aim_x = 100;
        in.aim_y = 60;
        in.weapon_request = WEAPON_RIFLE + 1;
        // Exactly one shot: the count is 0 for two steps, 1 (a press) at step 2, and 2 (a release)
        // from then on.
        in.fire_count = n == 2 ? 1 : n > 2 ? 2 : 0;
        scripted_client_send_input(c, server.tick + 2, in);
        step();
        if (c->latest_tick == seen)
            continue;
        seen = c->latest_tick;
        const SNAPSHOT *snap = scripted_client_snapshot(c);
        for (int i = 0; i < snap->num_items; i++) {
            const SNAPSHOT_ITEM *item = snapshot_item(snap, i);
            if (snapshot_item_type(item) == OBJTYPE_LASER)
                segments[snapshot_item_id(item)] = *(const OBJ_LASER *)snapshot_item_data(item);
            if (snapshot_item_type(item) == OBJTYPE_SOUNDWORLD &&
                ((const OBJ_SOUND *)snapshot_item_data(item))->soundid == SOUND_RIFLE_BOUNCE)
                bounce_sound = true;
        }
    }
    ASSERT_EQ(segments.size(), 2u);   // one bounce by default
    const OBJ_LASER &first = segments.begin()->second, &second = std::next(segments.begin())->second;
    const OBJ_CHARACTER *ch = character(c, cid);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(first.start_x, ch->core.x);
    EXPECT_GT(first.y, first.start_y);   // down to the floor
    // The bounce starts where the first segment ended, give or take two units for rounding.
    EXPECT_NEAR(second.start_x, first.x, 2);
    EXPECT_NEAR(second.start_y, first.y, 2);
    EXPECT_LT(second.y, second.start_y);   // and up again
    EXPECT_GT(second.start_tick, first.start_tick);
    EXPECT_TRUE(bounce_sound);
}

TEST_F(DuelMatch, GunAmmoRunsOutAndRegenerates) {
    SCRIPTED_CLIENT *c = join_here("gunner");
    int cid = scripted_client_local_id(c);
    arm(c, WEAPON_GUN);
    int lowest = 10, count = 0;
    for (int n = 0; n < 200; n++) {
        OBJ_PLAYER_INPUT in = {};
        in.player_state = PLAYERSTATE_PLAYING;
        in.aim_x = 100;
        in.weapon_request = WEAPON_GUN + 1;
        // For 150 steps the trigger is pressed on every other step. Then the count is held with
        // its lowest bit cleared, which means released: after 150 increments it stands at 150 & 63
        // = 22 and stays there for the last 50 steps.
        if (n < 150)
            in.fire_count = count = (count + 1) & 63;
        else
            in.fire_count = count & ~1;
        scripted_client_send_input(c, server.tick + 2, in);
        step();
        const OBJ_CHARACTER *ch = character(c, cid);
        if (ch && ch->ammocount < lowest)
            lowest = ch->ammocount;
    }
    EXPECT_LE(lowest, 1);   // fire delay 125 ms, a new shot every 500 ms
    // Idle inputs keep the client active without firing, so the ammunition can climb back to its
    // full 10.
    run_until([&] {
        send_idle_input(c);
        const OBJ_CHARACTER *ch = character(c, cid);
        return ch && ch->ammocount == 10;
    }, 400);
    EXPECT_EQ(character(c, cid)->ammocount, 10);
}
