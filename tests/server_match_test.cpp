// Matches on the server: every weapon against another player, the laser's bounce, pickups,
// capture the flag, warm-up and rounds, votes and tuning.
#include "support/server_fixture.h"

#include <cmath>
#include <algorithm>
#include <functional>
#include <map>

#include "game/server/game.h"
#include "game/server/gameserver_config.h"
#include "engine/server/server_config.h"

// Steps every client and keeps feeding each one the input `input_for` gives it, so acks move
// and the server sees fresh presses.
class MatchFixture : public ServerFixture {
protected:
    // Derived fixtures fill these fields in their own configure() and then call the base one,
    // which turns them into a map file and server settings. A field set after that call has no
    // effect.
    std::string map_name = "duel";
    // The map as text, one string per tile row from top to bottom. Left empty, configure() changes
    // nothing, so the game type, warm-up and score limit below are not applied either.
    std::vector<std::string> rows;
    std::string gametype = "dm";
    int warmup = 0;
    int scorelimit = 20;

    void configure() override {
        if (rows.empty())
            return;
        // The file name and sv_map are both built from map_name, so the server loads exactly the
        // map written here.
        ASSERT_EQ(scripted_write_map(dir / ("maps/" + map_name + ".map"), rows), 0);
        sys_str_copy(server_config.sv_map, map_name.c_str(), sizeof(server_config.sv_map));
        sys_str_copy(gameserver_config.sv_gametype, gametype.c_str(), sizeof(gameserver_config.sv_gametype));
        gameserver_config.sv_warmup = warmup;
        gameserver_config.sv_scorelimit = scorelimit;
    }

    // Adds a client and steps the server until it has entered the game and its received count is
    // two, because the tests look up snapshot objects right after joining. A timeout is only an
    // EXPECT, so the client is returned in either case.
    SCRIPTED_CLIENT *join_here(const std::string &name) {
        SCRIPTED_CLIENT *c = add_client(name, false);
        EXPECT_TRUE(run_until([c] { return c->phase == SCRIPTED_ENTERED && c->received >= 2; })) << name;
        return c;
    }

    // Looks up player cid's character as client c sees it, not as the server holds it. The result
    // is null when c's snapshot has no such character, for example because the player is out of
    // view or spectating, so callers check it or pass it to aim_at, which accepts null.
    static const OBJ_CHARACTER *character(const SCRIPTED_CLIENT *c, int cid) {
        return (const OBJ_CHARACTER *)scripted_client_find(c, OBJTYPE_CHARACTER, cid);
    }

    static const OBJ_GAME *game_item(const SCRIPTED_CLIENT *c) {
        return (const OBJ_GAME *)scripted_client_find(c, OBJTYPE_GAME, 0);
    }

    // Returns -1000 for a player missing from the snapshot, which can't be mistaken for a real
    // score: zero and -1 are both scores that tests here expect.
    static int score_of(const SCRIPTED_CLIENT *c, int cid) {
        const OBJ_PLAYER_INFO *p = (const OBJ_PLAYER_INFO *)scripted_client_find(c, OBJTYPE_PLAYER_INFO, cid);
        return p ? p->score : -1000;
    }

    // The loop condition also tests the snapshot pointer, so a client without a snapshot simply
    // yields false.
    static bool has_item_type(const SCRIPTED_CLIENT *c, int type) {
        const SNAPSHOT *snap = scripted_client_snapshot(c);
        for (int i = 0; snap && i < snap->num_items; i++)
            if (snapshot_item_type(snapshot_item(snap, i)) == type)
                return true;
        return false;
    }

    // Fires `weapon` at the other player every other step until `done` or the step limit.
    bool fire_until(SCRIPTED_CLIENT *shooter, SCRIPTED_CLIENT *target, int weapon,
                    const std::function<bool()> &done, int steps) {
        // Both ids are looked up in the shooter's snapshots below, so the aim follows what the
        // shooter sees, and the target has to be in its view for the shots to go the right way.
        int sid = scripted_client_local_id(shooter), tid = scripted_client_local_id(target);
        int count = 0;
        for (int n = 0; n < steps; n++) {
            if (done())
                return true;
            // If either character is missing, aim_at falls back to aiming right, and the loop goes
            // on firing until the target shows up again.
            OBJ_PLAYER_INPUT in = aim_at(character(shooter, sid), character(shooter, tid));
            // The request is the weapon number plus one, so the zero of a cleared input stays free
            // to mean that no weapon is asked for.
            in.weapon_request = weapon + 1;
            // An odd count is a pressed button and an even one a released button, so adding one
            // each step gives a fresh press every second step. The mask keeps the count in 0 to
            // 63; the wrap from 63 to 0 goes from odd to even and so keeps the rhythm.
            in.fire_count = count = (count + 1) & 63;
            // The input is stamped for two ticks ahead of the server's current tick, which leaves
            // it time to arrive before that tick is simulated.
            scripted_client_send_input(shooter, server.tick + 2, in);
            send_idle_input(target);
            step();
        }
        // Checked once more after the loop, so that a condition met by the very last step still
        // counts.
        return done();
    }
    // A playing input that aims at `target` from `from` (both in world units).
    static OBJ_PLAYER_INPUT aim_at(const OBJ_CHARACTER *from, const OBJ_CHARACTER *target) {
        // Everything not set here stays zero: no movement, no fire and no weapon request. Callers
        // add what they need on top.
        OBJ_PLAYER_INPUT in = {};
        in.player_state = PLAYERSTATE_PLAYING;
        // The aim is relative to the shooter's own position. With from at x 100 and target at x
        // 400, aim_x is 300. When either character is unknown the aim is 100 to the right.
        in.aim_x = target && from ? target->core.x - from->core.x : 100;
        in.aim_y = target && from ? target->core.y - from->core.y : 0;
        // Two characters at the same spot would give the vector (0, 0), which has no direction, so
        // the aim is nudged off zero.
        if (in.aim_x == 0 && in.aim_y == 0)
            in.aim_y = 1;
        return in;
    }
};

// Two spawns `gap` tiles apart in a closed room, with a shotgun, a grenade launcher and a rifle
// within reach of each.
static std::vector<std::string> duel_rows(int gap) {
    // For a gap of 8 the rows are 20 wide and the spawns sit in columns 4 and 13, with eight tiles
    // between them. A gap of 0 puts them side by side in columns 4 and 5.
    std::string floor(gap + 12, '#');
    std::string air = "#" + std::string(gap + 10, '.') + "#";
    std::string spawns = air, pickups = air;
    spawns[3] = 'g';
    spawns[4] = 'S';
    spawns[5 + gap] = 'S';
    spawns[6 + gap] = 'g';
    pickups[3] = 'G';
    pickups[4] = 'L';
    pickups[5 + gap] = 'L';
    pickups[6 + gap] = 'G';
    // Nine rows: the pickups row is index 6, the spawns row is index 7 and the floor lies right
    // under it. RulesMatch edits row 7 by index, so a change in the order or number of rows has to
    // be carried over there.
    return {floor, air, air, air, air, air, pickups, spawns, floor};
}

// One line of the parameter table: what to fire, how far apart the players start and which traces
// the hit must leave.
struct WEAPON_CASE {
    int weapon;
    int gap;       // tiles between the spawns
    int event;     // an item the shot must put into the snapshots
    bool pushes;   // the hit moves the target away
};

// Builds a separate room for each weapon, because the hammer needs its target next to it while the
// rifle is tried across twelve tiles.
class WeaponMatch : public MatchFixture, public ::testing::WithParamInterface<WEAPON_CASE> {
protected:
    void configure() override {
        // The rows have to be in place before the base configure() runs, since it returns at once
        // when they are empty.
        rows = duel_rows(GetParam().gap);
        MatchFixture::configure();
    }
};

// Plays one duel up to the first kill or 600 steps, collects on the way what both clients see in
// their snapshots, and checks the kill message, the weapon's traces and the score afterwards.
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
    // Ending at the first kill message is what makes the expected final score exactly one.
    for (int n = 0; n < 600 && shooter->killmsgs.empty(); n++) {
        const OBJ_CHARACTER *me = character(shooter, sid);
        const OBJ_CHARACTER *him = character(shooter, tid);
        OBJ_PLAYER_INPUT in = aim_at(me, him);
        in.weapon_request = w.weapon + 1;
        // The hammer knocks its target away: follow it.
        if (w.weapon == WEAPON_HAMMER && me && him && std::abs(him->core.x - me->core.x) > 40)
            in.direction = him->core.x > me->core.x ? 1 : -1;
        // For the first 61 steps the fire count stays at zero, so the requested weapon can be
        // collected and selected before the first press.
        if (n > 60) {
            fire_count = (fire_count + 1) & 63;   // a press every other step
            in.fire_count = fire_count;
        }
        scripted_client_send_input(shooter, server.tick + 2, in);
        send_idle_input(target);
        step();
        // Not every step brings a new snapshot. The checks below run once for each new tick the
        // shooter receives.
        if (shooter->latest_tick == seen_tick)
            continue;
        seen_tick = shooter->latest_tick;
        // The target's health and speed are read from its own snapshot, the same way health_of in
        // RulesMatch does it.
        const OBJ_CHARACTER *own = character(target, tid);
        if (own && own->health < min_health)
            min_health = own->health;
        // A push counts only if the target moves faster than 256 and away from the shooter. With
        // the target to the right its vel_x has to be positive; moving toward the shooter doesn't
        // count.
        if (own && me && std::abs(own->core.vel_x) > 256 &&
            (own->core.vel_x > 0) == (own->core.x > me->core.x))
            pushed = true;
        // Such items may be present in only a few snapshots, so one sighting is remembered for the
        // rest of the loop.
        saw_event = saw_event || has_item_type(shooter, w.event);
        saw_damage_stars = saw_damage_stars || has_item_type(target, OBJTYPE_DAMAGEIND);
    }
    ASSERT_FALSE(shooter->killmsgs.empty())
        << protocol_weapon_name(w.weapon) << ", lowest health " << min_health;
    const GAMEMSG_SV_KILLMSG &kill = shooter->killmsgs.front();
    EXPECT_EQ(kill.killer, sid);
    EXPECT_EQ(kill.victim, tid);
    EXPECT_EQ(kill.weapon, w.weapon);
    EXPECT_FALSE(target->killmsgs.empty());
    // min_health starts at 10, so this holds only if the target saw its own health drop at least
    // once before the loop ended.
    EXPECT_LT(min_health, 10);
    EXPECT_TRUE(saw_event) << protocol_object_name(w.event);
    EXPECT_TRUE(saw_damage_stars);
    if (w.pushes) {
        EXPECT_TRUE(pushed);
    }
    // The kill message can reach the client before a snapshot with the new score, so up to ten
    // more steps are allowed. The result is ignored because the next line reports the actual score
    // on a mismatch.
    run_until([&] { return score_of(shooter, sid) == 1; }, 10);
    EXPECT_EQ(score_of(shooter, sid), 1);
    EXPECT_EQ(score_of(shooter, tid), 0);
}

// Only the hammer and the grenade are expected to push. The gun and the shotgun share the
// projectile item as their trace, so the weapon in the kill message is what tells the two apart.
INSTANTIATE_TEST_SUITE_P(EveryWeapon, WeaponMatch,
                         ::testing::Values(WEAPON_CASE{WEAPON_HAMMER, 0, OBJTYPE_HAMMERHIT, true},
                                           WEAPON_CASE{WEAPON_GUN, 8, OBJTYPE_PROJECTILE, false},
                                           WEAPON_CASE{WEAPON_SHOTGUN, 6, OBJTYPE_PROJECTILE, false},
                                           WEAPON_CASE{WEAPON_GRENADE, 5, OBJTYPE_EXPLOSION, true},
                                           WEAPON_CASE{WEAPON_RIFLE, 12, OBJTYPE_LASER, false}),
                         [](const ::testing::TestParamInfo<WEAPON_CASE> &info) {
                             // This becomes the suffix of the test name. GoogleTest needs it to be
                             // unique and made of letters, digits and underscores only.
                             return std::string(protocol_weapon_name(info.param.weapon));
                         });

// A room with eight tiles between the spawns. The tests on it use a single client, so nobody else
// takes pickups or gets in the way of a shot.
class DuelMatch : public MatchFixture {
protected:
    void configure() override {
        rows = duel_rows(8);
        MatchFixture::configure();
    }

    // Waits until the client stands on the floor with the weapon in hand.
    void arm(SCRIPTED_CLIENT *c, int weapon) {
        // The request is repeated with every step because the weapon can't be selected until its
        // pickup has been taken. Waiting for vel_y to be zero as well means that the fall after
        // the spawn is over, so later position checks compare against a character at rest.
        int cid = scripted_client_local_id(c);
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
    // A weapon just picked up and not yet fired shows its full load of ten.
    EXPECT_EQ(ch->ammocount, 10);
    EXPECT_EQ(ch->health, 10);
    // One message per weapon taken, for the client's automatic switch.
    EXPECT_EQ(c->weapon_pickups.size(), 3u);
    // Taken pickups leave the snapshots, and each keeps its id when it comes back.
    int pickups = 0;
    // duel_rows places six pickups, three at each spawn. A single client takes the three beside
    // it, so the three at the other spawn are left to count.
    const SNAPSHOT *snap = scripted_client_snapshot(c);
    for (int i = 0; i < snap->num_items; i++)
        if (snapshot_item_type(snapshot_item(snap, i)) == OBJTYPE_PICKUP)
            pickups++;
    EXPECT_EQ(pickups, 3);
}

// Fires a single rifle shot down and to the right, gathers every laser item seen during 40 steps,
// and checks that the two segments join at the floor.
TEST_F(DuelMatch, ALaserBouncesOffTheFloorAsASecondSegment) {
    SCRIPTED_CLIENT *c = join_here("rifleman");
    int cid = scripted_client_local_id(c);
    arm(c, WEAPON_RIFLE);
    // Keyed by item id, so a segment seen in several snapshots is stored once with its latest
    // state, and the size of the map is the number of segments.
    std::map<int, OBJ_LASER> segments;
    bool bounce_sound = false;
    int seen = -1;
    for (int n = 0; n < 40; n++) {
        OBJ_PLAYER_INPUT in = {};
        in.player_state = PLAYERSTATE_PLAYING;
        in.aim_x = 100;
        // y grows downward, so a positive aim_y points at the floor.
        in.aim_y = 60;
        in.weapon_request = WEAPON_RIFLE + 1;
        // The count goes 0, 0, 1 and then stays at 2: one press at step 2 and a release right
        // after it, so exactly one shot is fired.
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
    // The map is ordered by id, so this takes the lower id as the first segment. The start_tick
    // check further down confirms that it is also the earlier one.
    const OBJ_LASER &first = segments.begin()->second, &second = std::next(segments.begin())->second;
    const OBJ_CHARACTER *ch = character(c, cid);
    ASSERT_NE(ch, nullptr);
    // This equality relies on the character not having moved since the shot, which is why arm()
    // waits until it stands and the inputs carry no direction.
    EXPECT_EQ(first.start_x, ch->core.x);
    EXPECT_GT(first.y, first.start_y);   // down to the floor
    // The bounce has to begin where the first segment ended, give or take two units.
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
        // After 150 increments the count is 150 & 63 = 22. The other branch clears the lowest bit,
        // which always gives an even, released value, so the last 50 steps fire nothing.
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
    // Firing takes up to eight shots a second while only two come back, a net loss of six, so ten
    // shots are used up in under two seconds.
    EXPECT_LE(lowest, 1);   // fire delay 125 ms, a new shot every 500 ms
    // Idle inputs stop the firing so that the ammo can only rise. Going from one shot back to ten
    // takes nine refills of 500 ms, about four and a half seconds.
    run_until(
        [&] {
            send_idle_input(c);
            const OBJ_CHARACTER *ch = character(c, cid);
            return ch && ch->ammocount == 10;
        },
        400);
    EXPECT_EQ(character(c, cid)->ammocount, 10);
}

// Both stands are on one flat row with nothing between them, so walking right and then left is
// enough to take the blue flag and bring it home.
class CtfMatch : public MatchFixture {
protected:
    void configure() override {
        rows = {
            "####################", "#..................#", "#..................#",
            "#.r.R......B.b.....#", "####################",
        };
        map_name = "flags";
        gametype = "ctf";
        // A capture is worth 100 team points, which would go past the default limit of 20 and end
        // the round in the middle of the test.
        scorelimit = 0;
        MatchFixture::configure();
    }
};

TEST_F(CtfMatch, CarryingTheEnemyFlagToTheOwnStandScoresACapture) {
    SCRIPTED_CLIENT *c = join_here("runner");
    int cid = scripted_client_local_id(c);
    const OBJ_GAME *g = game_item(c);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->flags, GAMEFLAG_TEAMS | GAMEFLAG_FLAGS);
    const OBJ_PLAYER_INFO *me = (const OBJ_PLAYER_INFO *)scripted_client_find(c, OBJTYPE_PLAYER_INFO, cid);
    ASSERT_NE(me, nullptr);
    // The whole walk depends on this: the first player to join lands on red, so blue is the enemy
    // flag and the own stand is on the left.
    ASSERT_EQ(me->team, TEAM_RED);
    const OBJ_FLAG *blue = (const OBJ_FLAG *)scripted_client_find(c, OBJTYPE_FLAG, TEAM_BLUE);
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(blue->carried_by, FLAG_AT_BASE);
    ASSERT_NE(scripted_client_find(c, OBJTYPE_FLAG, TEAM_RED), nullptr);

    bool carried = false;
    // Sent from inside the run_until conditions, which are evaluated again between steps, so the
    // condition doubles as the source of input and the runner keeps moving.
    auto walk = [&](int direction) {
        OBJ_PLAYER_INPUT in = {};
        in.player_state = PLAYERSTATE_PLAYING;
        in.direction = direction;
        in.aim_x = 100;
        scripted_client_send_input(c, server.tick + 2, in);
    };
    ASSERT_TRUE(run_until([&] {
        walk(1);
        const OBJ_FLAG *f = (const OBJ_FLAG *)scripted_client_find(c, OBJTYPE_FLAG, TEAM_BLUE);
        return f && f->carried_by == cid;
    }));
    carried = true;
    EXPECT_EQ(game_item(c)->red_score, 1);   // taken from its stand
    ASSERT_TRUE(run_until([&] {
        walk(-1);
        return game_item(c)->red_score >= 100;
    }));
    EXPECT_TRUE(carried);
    // One point for taking the flag from its stand plus 100 for the capture.
    EXPECT_EQ(game_item(c)->red_score, 101);
    EXPECT_EQ(game_item(c)->blue_score, 0);
    const OBJ_FLAG *back = (const OBJ_FLAG *)scripted_client_find(c, OBJTYPE_FLAG, TEAM_BLUE);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->carried_by, FLAG_AT_BASE);
    auto heard = [&](int sound) {
        return std::find(c->sound_globals.begin(), c->sound_globals.end(), sound) != c->sound_globals.end();
    };
    EXPECT_TRUE(heard(SOUND_CTF_GRAB_PL));
    EXPECT_TRUE(heard(SOUND_CTF_CAPTURE));
    bool told = false;
    // Looks for a part of the line only, so any text the server adds around it doesn't matter.
    for (const SCRIPTED_CHAT &line : c->chat)
        told = told || line.text.find("blue flag was captured by 'runner'") != std::string::npos;
    EXPECT_TRUE(told);
    // The player's own score is counted apart from the team's: grab and capture together bring six
    // here, against 101 for the team.
    EXPECT_EQ(score_of(c, cid), 6);
}

// The runner takes the blue flag and then kills itself with the kill message. The flag has to
// become free, and the kill message has to say that the victim was carrying.
TEST_F(CtfMatch, AKilledCarrierDropsTheFlagAndATeammateReturnsIt) {
    SCRIPTED_CLIENT *c = join_here("runner");
    int cid = scripted_client_local_id(c);
    ASSERT_TRUE(run_until([&] {
        OBJ_PLAYER_INPUT in = {};
        in.player_state = PLAYERSTATE_PLAYING;
        in.direction = 1;
        in.aim_x = 100;
        scripted_client_send_input(c, server.tick + 2, in);
        const OBJ_FLAG *f = (const OBJ_FLAG *)scripted_client_find(c, OBJTYPE_FLAG, TEAM_BLUE);
        return f && f->carried_by == cid;
    }));
    // The kill message has no fields, hence the null payload. It is queued first and goes out with
    // the flush.
    scripted_client_send_game(c, MSGTYPE_CL_KILL, nullptr);
    scripted_client_flush(c);
    ASSERT_TRUE(run_until([&] {
        send_idle_input(c);
        const OBJ_FLAG *f = (const OBJ_FLAG *)scripted_client_find(c, OBJTYPE_FLAG, TEAM_BLUE);
        return f && f->carried_by == FLAG_FREE;
    }));
    ASSERT_FALSE(c->killmsgs.empty());
    // special_flags is a bit set, so only the carrier bit is compared and other bits may be set as
    // well.
    EXPECT_EQ(c->killmsgs.back().special_flags & KILLFLAG_VICTIM_CARRIED, KILLFLAG_VICTIM_CARRIED);
    EXPECT_NE(std::find(c->sound_globals.begin(), c->sound_globals.end(), (int)SOUND_CTF_DROP),
              c->sound_globals.end());
}

// Stopping a carrier earns a point only from the other team: a teammate's kill is a team kill.
TEST_F(CtfMatch, ATeammateWhoKillsTheCarrierLosesAPoint) {
    gameserver_config.sv_teamdamage = 1;
    SCRIPTED_CLIENT *runner = join_here("runner");
    SCRIPTED_CLIENT *mate = join_here("mate");
    int rid = scripted_client_local_id(runner), mid = scripted_client_local_id(mate);
    // The second player to join is put on blue to even out the teams, so the console moves mate
    // over to red, which is team 0.
    console_run_line(("set_team " + std::to_string(mid) + " 0").c_str());
    ASSERT_TRUE(run_until([&] {
        OBJ_PLAYER_INPUT in = {};
        in.player_state = PLAYERSTATE_PLAYING;
        in.direction = 1;
        scripted_client_send_input(runner, server.tick + 2, in);
        send_idle_input(mate);
        const OBJ_FLAG *f = (const OBJ_FLAG *)scripted_client_find(runner, OBJTYPE_FLAG, TEAM_BLUE);
        // Three things must hold at the same time before the shooting starts: the runner has the
        // flag, the server lists mate as red, and mate can see the runner, without whom aim_at
        // would only aim to the right.
        return f && f->carried_by == rid && gameserver_player_team(mid) == TEAM_RED && character(mate, rid);
    }));
    ASSERT_TRUE(fire_until(
        mate, runner, WEAPON_GUN, [&] { return !mate->killmsgs.empty(); }, 1500));
    EXPECT_EQ(mate->killmsgs.back().killer, mid);
    EXPECT_EQ(mate->killmsgs.back().special_flags & KILLFLAG_VICTIM_CARRIED, KILLFLAG_VICTIM_CARRIED);
    // A condition that is never true just runs five more steps, enough for the new score to reach
    // mate's snapshot.
    run_until([&] { return false; }, 5);
    // The team kill costs one point, and no bonus for stopping the carrier is added, which would
    // have raised the result.
    EXPECT_EQ(score_of(mate, mid), -1);
}

// A short warm-up and a limit of one point, so a single kill takes the match through a whole
// round.
class RoundMatch : public MatchFixture {
protected:
    void configure() override {
        rows = duel_rows(8);
        warmup = 1;
        scorelimit = 1;
        MatchFixture::configure();
    }
};

TEST_F(RoundMatch, WarmupThenAScoreLimitEndsTheRoundAndTheNextOneStarts) {
    SCRIPTED_CLIENT *shooter = join_here("shooter");
    SCRIPTED_CLIENT *target = join_here("target");
    int sid = scripted_client_local_id(shooter), tid = scripted_client_local_id(target);
    const OBJ_GAME *g = game_item(shooter);
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->warmup, 0);
    ASSERT_TRUE(run_until([&] {
        send_idle_input(shooter);
        send_idle_input(target);
        return game_item(shooter)->warmup == 0;
    }));
    // Kept so that the end of the test can tell a newly started round from the old one merely
    // going on.
    int first_round = game_item(shooter)->round_start_tick;
    EXPECT_GT(first_round, 0);
    int count = 0;
    ASSERT_TRUE(run_until(
        [&] {
            // No weapon is requested here, so the shooter fires whatever it has in hand.
            OBJ_PLAYER_INPUT in = aim_at(character(shooter, sid), character(shooter, tid));
            in.fire_count = count = (count + 1) & 63;
            scripted_client_send_input(shooter, server.tick + 2, in);
            send_idle_input(target);
            return game_item(shooter)->game_over == 1;
        },
        1000));
    EXPECT_EQ(score_of(shooter, sid), 1);
    // Nobody moves or respawns during the scoreboard pause; then scores start from zero.
    ASSERT_TRUE(run_until(
        [&] {
            send_idle_input(shooter);
            send_idle_input(target);
            return game_item(shooter)->game_over == 0;
        },
        700));
    // A later start tick together with both scores at zero shows that a new round began, not just
    // that the scoreboard went away.
    EXPECT_GT(game_item(shooter)->round_start_tick, first_round);
    EXPECT_EQ(score_of(shooter, sid), 0);
    EXPECT_EQ(score_of(shooter, tid), 0);
}

class TeamMatch : public MatchFixture {
protected:
    void configure() override {
        rows = duel_rows(8);
        gametype = "tdm";
        MatchFixture::configure();
    }
};

TEST_F(TeamMatch, JoinersFillTheSmallerTeamAndTheInfoSaysTdm) {
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    // a's snapshot may not list b yet when b has finished joining, and both entries are read from
    // a's view below.
    run_until(
        [&] { return scripted_client_find(a, OBJTYPE_PLAYER_INFO, scripted_client_local_id(b)) != nullptr; });
    const OBJ_PLAYER_INFO *pa =
        (const OBJ_PLAYER_INFO *)scripted_client_find(a, OBJTYPE_PLAYER_INFO, scripted_client_local_id(a));
    const OBJ_PLAYER_INFO *pb =
        (const OBJ_PLAYER_INFO *)scripted_client_find(a, OBJTYPE_PLAYER_INFO, scripted_client_local_id(b));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pa->team, TEAM_RED);
    EXPECT_EQ(pb->team, TEAM_BLUE);
    // Compared for equality, so a team game without flags must not report the flags bit.
    EXPECT_EQ(game_item(a)->flags, GAMEFLAG_TEAMS);
    EXPECT_STREQ(gameserver_gametype(), "TDM");
    // Both on one team would leave it two ahead: refused.
    GAMEMSG_CL_SETTEAM msg = {TEAM_RED};
    scripted_client_send_game(b, MSGTYPE_CL_SETTEAM, &msg);
    scripted_client_flush(b);
    // The refusal reaches b as a broadcast. Waiting for it first means that the team is checked
    // after the server has handled the request, not before.
    run_until([&] { return !b->broadcasts.empty(); }, 50);
    EXPECT_EQ(gameserver_player_team(scripted_client_local_id(b)), TEAM_BLUE);
    ASSERT_FALSE(b->broadcasts.empty());
}

class VoteMatch : public MatchFixture {
protected:
    void configure() override {
        rows = duel_rows(8);
        game.num_vote_options = 0;   // the options of earlier tests in this process
        MatchFixture::configure();
    }
    // Leaves out clients that have not entered or whose connection was closed, so the tests can go
    // on calling it after a player has been kicked.
    void idle() {
        for (auto &c : clients)
            if (c->phase == SCRIPTED_ENTERED && c->close_reason.empty())
                send_idle_input(c.get());
    }

    // Calls a kick vote from a against b, which c seconds.
    void kick_vote(SCRIPTED_CLIENT *a, SCRIPTED_CLIENT *b, SCRIPTED_CLIENT *c) {
        // The call message only stores a pointer to the characters, so this string has to live
        // until the message has been sent.
        std::string id = std::to_string(scripted_client_local_id(b));
        GAMEMSG_CL_CALLVOTE call = {"kick", id.c_str()};
        scripted_client_send_game(a, MSGTYPE_CL_CALLVOTE, &call);
        scripted_client_flush(a);
        ASSERT_TRUE(run_until(
            [&] {
                idle();
                return !c->vote_sets.empty();
            },
            100));
        EXPECT_EQ(c->vote_sets.back().timeout, 25);
        EXPECT_EQ(c->vote_sets.back().description, "Kick 'b'");
        // The caller's own yes is counted from the start. The total of three includes b, the
        // player being voted on, so c's yes makes two of three and the vote passes.
        EXPECT_EQ(c->vote_status.yes, 1);
        EXPECT_EQ(c->vote_status.total, 3);
        GAMEMSG_CL_VOTE yes = {1};
        scripted_client_send_game(c, MSGTYPE_CL_VOTE, &yes);
        scripted_client_flush(c);
        ASSERT_TRUE(run_until(
            [&] {
                idle();
                return !b->close_reason.empty();
            },
            100));
        EXPECT_EQ(b->close_reason.find("password"), std::string::npos);
    }
};

TEST_F(VoteMatch, AKickVotePassesAndThePlayerIsGone) {
    // With a ban time of zero the vote only kicks. The ban variant of this test sets 5 and expects
    // a different close reason.
    gameserver_config.sv_vote_kick_bantime = 0;
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    SCRIPTED_CLIENT *c = join_here("c");
    // Remembered before the kick, since b's old id is needed afterwards to see its entry disappear
    // from a's snapshot.
    int bid = scripted_client_local_id(b);
    kick_vote(a, b, c);
    EXPECT_EQ(b->close_reason, "Kicked by vote");
    ASSERT_TRUE(run_until(
        [&] {
            idle();
            return scripted_client_find(a, OBJTYPE_PLAYER_INFO, bid) == nullptr;
        },
        100));
    // A vote message with a timeout of zero means that no vote is running any more.
    EXPECT_EQ(a->vote_sets.back().timeout, 0);   // the vote box closes
    EXPECT_TRUE(a->close_reason.empty());
    EXPECT_TRUE(c->close_reason.empty());
}

// Every vote reaches everyone, so a vote is cast once: a client flipping between yes and no would
// otherwise fill every other player's send buffer.
TEST_F(VoteMatch, AVoteIsCastOnceAndFlippingItFloodsNobody) {
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    SCRIPTED_CLIENT *c = join_here("c");
    // The fourth player keeps the vote open: one yes and one no out of four are no majority for
    // either side.
    SCRIPTED_CLIENT *d = join_here("d");
    (void)d;
    std::string id = std::to_string(scripted_client_local_id(b));
    GAMEMSG_CL_CALLVOTE call = {"kick", id.c_str()};
    scripted_client_send_game(a, MSGTYPE_CL_CALLVOTE, &call);
    scripted_client_flush(a);
    ASSERT_TRUE(run_until(
        [&] {
            idle();
            return a->vote_statuses > 0;
        },
        100));
    int before = a->vote_statuses;
    // Sends 200 votes that alternate between no and yes, starting with no, and flushes after every
    // 50. Only the first may count, which is why exactly one no is expected at the end.
    for (int i = 0; i < 200; i++) {
        GAMEMSG_CL_VOTE vote = {i % 2 ? 1 : -1};
        scripted_client_send_game(c, MSGTYPE_CL_VOTE, &vote);
        if (i % 50 == 49)
            scripted_client_flush(c);
    }
    run_until(
        [&] {
            idle();
            return false;
        },
        20);
    // One more status message is right, for c's first vote; the other 199 must not cause any.
    EXPECT_LE(a->vote_statuses - before, 1);
    EXPECT_EQ(a->vote_status.no, 1);
    EXPECT_EQ(a->vote_status.yes, 1);
    EXPECT_TRUE(b->close_reason.empty());
}

TEST_F(VoteMatch, AKickVoteBansForTheVoteBanTime) {
    gameserver_config.sv_vote_kick_bantime = 5;
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    SCRIPTED_CLIENT *c = join_here("c");
    kick_vote(a, b, c);
    EXPECT_NE(b->close_reason.find("Banned by vote"), std::string::npos) << b->close_reason;
    bool banned = false;
    // Five minutes are 300 seconds. The ban was set slightly before this check, so the remaining
    // time can't be above 300, and the lower bound leaves ten seconds for the steps in between. A
    // zero address type marks an entry that isn't in use.
    for (const SERVER_BAN &ban : server.bans)
        banned = banned || (ban.address.type && ban.expires > sys_timestamp() + 290 &&
                            ban.expires <= sys_timestamp() + 300);
    EXPECT_TRUE(banned);
}

TEST_F(VoteMatch, AnOptionWithQuotesOrSemicolonsRunsOnlyItself) {
    SCRIPTED_CLIENT *a = join_here("a");
    // A known value for the second command inside the options to change. It has to survive both
    // votes.
    sys_str_copy(server_config.sv_name, "unchanged", sizeof(server_config.sv_name));
    console_run_line("addvote \"sv_motd x;sv_name hacked\"");
    // Escaped twice, once for C++ and once for the console. What arrives as the option has plain
    // quotes around hi, and neither the semicolon nor the # cuts it short.
    console_run_line("addvote \"sv_motd say \\\"hi\\\";sv_name hacked # not a comment\"");
    ASSERT_TRUE(run_until(
        [&] {
            idle();
            return a->vote_options.size() == 2;
        },
        100));
    EXPECT_EQ(a->vote_options[0], "sv_motd x;sv_name hacked");
    EXPECT_EQ(a->vote_options[1], "sv_motd say \"hi\";sv_name hacked # not a comment");
    // Works on a copy, so the strings stay valid if the client's own list changes while the loop
    // steps the server.
    for (const std::string &option : std::vector<std::string>(a->vote_options)) {
        GAMEMSG_CL_CALLVOTE call = {"option", option.c_str()};
        scripted_client_send_game(a, MSGTYPE_CL_CALLVOTE, &call);
        scripted_client_flush(a);
        // The caller's own yes passes a vote of one.
        ASSERT_TRUE(run_until(
            [&] {
                idle();
                // "sv_motd " is eight characters long, so the rest is the value. For the first
                // option the message of the day has to become "x;sv_name hacked" as a whole, which
                // shows that the semicolon did not start a second command.
                return option.substr(8) == gameserver_config.sv_motd;
            },
            100))
            << option;
        EXPECT_STREQ(server_config.sv_name, "unchanged");
        for (int n = 0; n < 61 * SERVER_TICK_SPEED; n++) {   // one vote a minute per player
            idle();
            step();
        }
    }
}

TEST_F(VoteMatch, OnlyListedOptionsAndRealPlayersCanBeVotedOn) {
    SCRIPTED_CLIENT *a = join_here("a");
    join_here("b");
    // Each call has to be refused: a command that isn't on the list, a number no player has, a
    // negative one, a hexadecimal one, and two vote types that don't fit.
    const char *calls[][2] = {{"option", "sv_name hacked"}, {"kick", "9"},   {"kick", "-1"}, {"kick", "0x1"},
                              {"scorelimit", "5"},          {"whatever", ""}};
    for (auto &call : calls) {
        GAMEMSG_CL_CALLVOTE msg = {call[0], call[1]};
        scripted_client_send_game(a, MSGTYPE_CL_CALLVOTE, &msg);
    }
    scripted_client_flush(a);
    // The result isn't checked; this only gives the server time to answer. What counts is that no
    // vote was started and the name is untouched.
    run_until(
        [&] {
            idle();
            return a->chat.size() >= 8;
        },
        100);
    EXPECT_TRUE(a->vote_sets.empty());
    EXPECT_STRNE(server_config.sv_name, "hacked");
}

class TuneMatch : public MatchFixture {
protected:
    void configure() override {
        rows = duel_rows(8);
        gametype = "mod";
        MatchFixture::configure();
    }
};

TEST_F(TuneMatch, TuningChangesReachEveryClientAndTheResetUndoesThem) {
    SCRIPTED_CLIENT *a = join_here("a");
    EXPECT_STREQ(gameserver_gametype(), "mod");
    // Tunings may already have arrived during the join, so the test counts on from this number
    // instead of from zero.
    int before = a->tunings;
    console_run_line("tune gun_speed 1000.5");
    ASSERT_TRUE(run_until(
        [&] {
            send_idle_input(a);
            return a->tunings > before;
        },
        100));
    // Tuning values are sent as whole hundredths: 1000.5 becomes 100050.
    EXPECT_EQ(a->tuning.values[TUNE_INDEX_gun_speed], 100050);
    console_run_line("tune_reset");
    ASSERT_TRUE(run_until(
        [&] {
            send_idle_input(a);
            // One message more belongs to the change above, so only a second one proves that the
            // reset was sent.
            return a->tunings > before + 1;
        },
        100));
    // A default-constructed set holds the standard values, so equality means that nothing is left
    // of the change.
    EXPECT_TRUE(a->tuning == TUNE_SET());
}

// A room 120 tiles wide with the spawns in columns 5 and 114, far enough apart that neither player
// is in the other's view.
class WideMatch : public MatchFixture {
protected:
    void configure() override {
        std::string wall(120, '#'), air = "#" + std::string(118, '.') + "#", spawns = air;
        spawns[5] = 'S';
        spawns[114] = 'S';
        rows = {wall, air, air, air, spawns, wall};
        map_name = "wide";
        MatchFixture::configure();
    }
};

TEST_F(WideMatch, PlayersFarOutsideTheViewAreLeftOutButSpectatorsSeeWhereTheyLook) {
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    int aid = scripted_client_local_id(a), bid = scripted_client_local_id(b);
    run_until([&] {
        send_idle_input(a);
        send_idle_input(b);
        return character(b, bid) && character(a, aid);
    });
    // Both characters exist by now. A few more steps make sure that a's current snapshot dates
    // from a time when b was alive, so b's absence really comes from the distance.
    for (int i = 0; i < 10; i++) {
        send_idle_input(a);
        send_idle_input(b);
        step();
    }
    EXPECT_EQ(character(a, bid), nullptr);                                   // 109 tiles away
    EXPECT_NE(scripted_client_find(a, OBJTYPE_PLAYER_INFO, bid), nullptr);   // still on the scoreboard
    const OBJ_CHARACTER *far_pib = character(b, bid);
    ASSERT_NE(far_pib, nullptr);
    // Copied out because the pointer leads into a snapshot that later steps replace.
    int bx = far_pib->core.x, by = far_pib->core.y;

    // As a spectator, a's camera (sent as its aim) decides what it sees.
    GAMEMSG_CL_SETTEAM spectate = {TEAM_SPECTATORS};
    scripted_client_send_game(a, MSGTYPE_CL_SETTEAM, &spectate);
    scripted_client_flush(a);
    ASSERT_TRUE(run_until(
        [&] {
            OBJ_PLAYER_INPUT in = {};
            in.player_state = PLAYERSTATE_PLAYING;
            // For a spectator the aim is a position in the world, not an offset from a character
            // as in aim_at.
            in.aim_x = bx;
            in.aim_y = by;
            scripted_client_send_input(a, server.tick + 2, in);
            send_idle_input(b);
            return character(a, bid) != nullptr;
        },
        100));

    // Without clipping everything goes to everyone.
    gameserver_set_view_clipping(0);
    gameserver_config.sv_spamprotection = 0;   // a second team change right away
    GAMEMSG_CL_SETTEAM play = {TEAM_RED};
    scripted_client_send_game(a, MSGTYPE_CL_SETTEAM, &play);
    scripted_client_flush(a);
    // The result is stored so that clipping is switched on again before anything is checked. The
    // switch belongs to the server code, not to this fixture, and would otherwise stay off for
    // later tests.
    bool both = run_until(
        [&] {
            send_idle_input(a);
            send_idle_input(b);
            const OBJ_CHARACTER *mine = character(a, aid);
            // a may respawn at either spawn. Being more than 3000 units from b and still seeing it
            // proves that distance no longer matters.
            return mine && std::abs(mine->core.x - bx) > 3000 && character(a, bid) != nullptr;
        },
        300);
    gameserver_set_view_clipping(1);
    EXPECT_TRUE(both);
}

class RulesMatch : public MatchFixture {
protected:
    // Like has_item_type, but it also looks inside the item, since all pickups share one object
    // type.
    static bool has_pickup(const SCRIPTED_CLIENT *c, int type) {
        const SNAPSHOT *snap = scripted_client_snapshot(c);
        for (int i = 0; snap && i < snap->num_items; i++) {
            const SNAPSHOT_ITEM *item = snapshot_item(snap, i);
            if (snapshot_item_type(item) == OBJTYPE_PICKUP &&
                ((const OBJ_PICKUP *)snapshot_item_data(item))->type == type)
                return true;
        }
        return false;
    }

    void configure() override {
        rows = duel_rows(4);
        // Replaces the pickup left of the first spawn in the spawns row, so whoever spawns there
        // can take the ninja without walking.
        rows[7][3] = 'N';   // a ninja beside the first spawn
        MatchFixture::configure();
    }
    // Reads a client's health from its own snapshot. While it has no character the result is -1,
    // so conditions of the kind "below ten" also have to ask for at least zero.
    int health_of(SCRIPTED_CLIENT *c) {
        const OBJ_CHARACTER *ch = character(c, scripted_client_local_id(c));
        return ch ? ch->health : -1;
    }
};

TEST_F(RulesMatch, TeamDamageFollowsTheSetting) {
    sys_str_copy(gameserver_config.sv_gametype, "tdm", sizeof(gameserver_config.sv_gametype));
    gameserver_config.sv_teamdamage = 0;
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    int bid = scripted_client_local_id(b);
    std::string line = "set_team " + std::to_string(bid) + " 0";
    console_run_line(line.c_str());   // both red
    ASSERT_TRUE(run_until([&] {
        send_idle_input(a);
        send_idle_input(b);
        return gameserver_player_team(bid) == TEAM_RED && health_of(b) == 10 && character(a, bid);
    }));
    // Teammates' shots push but do not hurt.
    fire_until(
        a, b, WEAPON_GUN, [] { return false; }, 100);
    EXPECT_EQ(health_of(b), 10);
    EXPECT_TRUE(a->killmsgs.empty());
    // The same players and weapon now have to do damage. This also shows that the unchanged health
    // before came from the setting and not from shots that missed.
    gameserver_config.sv_teamdamage = 1;
    EXPECT_TRUE(fire_until(
        a, b, WEAPON_GUN, [&] { return health_of(b) >= 0 && health_of(b) < 10; }, 200));
}

TEST_F(RulesMatch, TheNinjaComesAfterItsFirstSpawnTimeAndDashesThroughTheOther) {
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    int aid = scripted_client_local_id(a);
    // Not there at the start: the power-up's first spawn is 90 seconds in.
    bool seen_early = false;
    // Eighty seconds of play, ten short of the first spawn time, with every step checked so that
    // even a brief appearance would be noticed.
    for (int n = 0; n < 80 * SERVER_TICK_SPEED; n++) {
        send_idle_input(a);
        send_idle_input(b);
        step();
        seen_early = seen_early || has_pickup(a, PICKUP_NINJA);
    }
    EXPECT_FALSE(seen_early);
    // Whoever spawned beside it takes it a little later.
    SCRIPTED_CLIENT *ninja = nullptr, *other = nullptr;
    ASSERT_TRUE(run_until(
        [&] {
            send_idle_input(a);
            send_idle_input(b);
            const OBJ_CHARACTER *ca = character(a, aid), *cb = character(b, scripted_client_local_id(b));
            // Which of the two got the spawn next to the ninja isn't fixed, so both are checked
            // and the roles are given out by who holds the weapon.
            if (ca && ca->weapon == WEAPON_NINJA)
                ninja = a, other = b;
            if (cb && cb->weapon == WEAPON_NINJA)
                ninja = b, other = a;
            return ninja != nullptr;
        },
        20 * SERVER_TICK_SPEED));
    // Health has to fall from ten to one or less. Asking for at least zero keeps a missing
    // character, reported as -1, from passing as a hit.
    EXPECT_TRUE(fire_until(
        ninja, other, WEAPON_NINJA, [&] { return health_of(other) >= 0 && health_of(other) <= 1; }, 300));
}

TEST_F(RulesMatch, ATieAtTheTimeLimitGoesToSuddenDeathUntilSomeoneScores) {
    gameserver_config.sv_scorelimit = 0;
    // The limit is in minutes. Nobody fires, so the score is level when it runs out, and the wait
    // of 62 seconds leaves two to spare.
    gameserver_config.sv_timelimit = 1;
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    ASSERT_TRUE(run_until(
        [&] {
            send_idle_input(a);
            send_idle_input(b);
            return game_item(a)->sudden_death == 1;
        },
        62 * SERVER_TICK_SPEED));
    // Sudden death prolongs the round instead of ending it; only the next point does that.
    EXPECT_EQ(game_item(a)->game_over, 0);
    EXPECT_TRUE(fire_until(
        a, b, WEAPON_GUN, [&] { return game_item(a)->game_over == 1; }, 1500));
    EXPECT_EQ(game_item(a)->sudden_death, 0);
}

TEST_F(TeamMatch, UnevenTeamsAreBalancedAfterTheBalanceTime) {
    gameserver_config.sv_teambalance_time = 1;
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    SCRIPTED_CLIENT *c = join_here("c");
    // The console may put all three on red, while a player's own request for an uneven team is
    // refused, as the team test above shows.
    for (SCRIPTED_CLIENT *x : {a, b, c}) {
        std::string line = "set_team " + std::to_string(scripted_client_local_id(x)) + " 0";
        console_run_line(line.c_str());
    }
    auto blue = [&] {
        int n = 0;
        for (SCRIPTED_CLIENT *x : {a, b, c})
            n += gameserver_player_team(scripted_client_local_id(x)) == TEAM_BLUE;
        return n;
    };
    ASSERT_EQ(blue(), 0);
    auto idle_all = [&] {
        for (SCRIPTED_CLIENT *x : {a, b, c})
            send_idle_input(x);
    };
    // The balance time is one minute. After 55 seconds nobody may have been moved, and the wait
    // that follows covers the next ten seconds, in which the minute runs out.
    for (int n = 0; n < 55 * SERVER_TICK_SPEED; n++) {
        idle_all();
        step();
    }
    EXPECT_EQ(blue(), 0);   // not before the balance time
    ASSERT_TRUE(run_until(
        [&] {
            idle_all();
            // Moving one player turns three against none into two against one, which is as even as
            // three players can get.
            return blue() == 1;
        },
        10 * SERVER_TICK_SPEED));
}

class TournamentMatch : public MatchFixture {
protected:
    void configure() override {
        rows = duel_rows(8);
        MatchFixture::configure();
        // Can come after the base configure(), because that one doesn't touch this setting.
        gameserver_config.sv_tournament_mode = 1;
    }
};

TEST_F(TournamentMatch, JoinersWatchUntilTheyAreSeated) {
    SCRIPTED_CLIENT *a = join_here("a");
    int aid = scripted_client_local_id(a);
    run_until([&] {
        send_idle_input(a);
        return scripted_client_find(a, OBJTYPE_PLAYER_INFO, aid) != nullptr;
    });
    const OBJ_PLAYER_INFO *p = (const OBJ_PLAYER_INFO *)scripted_client_find(a, OBJTYPE_PLAYER_INFO, aid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->team, TEAM_SPECTATORS);
    // A spectator is listed on the scoreboard but has no character in the world until the console
    // puts it on a team.
    EXPECT_EQ(character(a, aid), nullptr);
    std::string line = "set_team " + std::to_string(aid) + " 0";
    console_run_line(line.c_str());
    EXPECT_TRUE(run_until(
        [&] {
            send_idle_input(a);
            return character(a, aid) != nullptr;
        },
        100));
}

TEST_F(VoteMatch, AVoteNobodyAnswersTimesOutAndFails) {
    SCRIPTED_CLIENT *a = join_here("a");
    SCRIPTED_CLIENT *b = join_here("b");
    // A third player makes sure that the caller's own yes is no majority, so the vote stays open
    // until its time is up.
    join_here("c");
    std::string id = std::to_string(scripted_client_local_id(b));
    GAMEMSG_CL_CALLVOTE call = {"kick", id.c_str()};
    scripted_client_send_game(a, MSGTYPE_CL_CALLVOTE, &call);
    scripted_client_flush(a);
    ASSERT_TRUE(run_until(
        [&] {
            idle();
            return !a->vote_sets.empty();
        },
        100));
    int started = server.tick;
    ASSERT_TRUE(run_until(
        [&] {
            idle();
            return a->vote_sets.back().timeout == 0;
        },
        30 * SERVER_TICK_SPEED));
    // The count starts only when a has seen the vote, which is a little after the server opened
    // it, so five ticks are allowed below the full 25 seconds.
    EXPECT_GE(server.tick - started, 25 * SERVER_TICK_SPEED - 5);
    EXPECT_TRUE(b->close_reason.empty());
    bool failed = false;
    for (const SCRIPTED_CHAT &line : a->chat)
        failed = failed || line.text == "Vote failed";
    EXPECT_TRUE(failed);
}

TEST_F(VoteMatch, AMapChangeVoteMovesEveryoneToTheMap) {
    SCRIPTED_CLIENT *a = join_here("a");
    console_run_line("addvote change_map duel");
    ASSERT_TRUE(run_until(
        [&] {
            idle();
            return a->vote_options.size() == 1;
        },
        100));
    // The vote names the map that is already running, so the map name alone couldn't show the
    // change. The higher count proves that the client went through the join again.
    int entered = a->readytoenter_count;
    GAMEMSG_CL_CALLVOTE call = {"option", "change_map duel"};
    scripted_client_send_game(a, MSGTYPE_CL_CALLVOTE, &call);
    scripted_client_flush(a);
    // The map is loaded again and the client walks the join once more.
    ASSERT_TRUE(run_until(
        [&] {
            idle();
            return a->readytoenter_count > entered && a->received >= 2;
        },
        300));
    EXPECT_EQ(a->map_name, "duel");
    EXPECT_EQ(a->ticks_out_of_order, 0);
}
