// The match as a player sees it: a scripted server sends snapshots and game messages, the game
// client draws them into a real OpenGL context, and the frames are read back. Each scene is saved
// as a PNG (build/match_screens/) and pinned by a few pixel checks; the state the components hold
// is checked against what the server sent, and what the client sent back against what was typed.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/sound.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "engine/console.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "engine/ringbuffer.h"
#include "engine/storage.h"
#include "game/client/components/camera.h"
#include "game/client/components/sounds.h"
#include "game/client/components/chat.h"
#include "game/client/components/console.h"
#include "game/client/components/controls.h"
#include "game/client/components/hud.h"
#include "game/client/components/killmessages.h"
#include "game/client/components/menus/menus.h"
#include "game/client/components/motd.h"
#include "game/client/components/particles.h"
#include "game/client/components/scoreboard.h"
#include "game/client/components/voting.h"
#include "game/client/gameclient.h"
#include "support/client_harness.h"

namespace {

struct SIZE {
    int w, h;
};

template <class T> T *component() {
    for (int i = 0; i < game_client.num_all; i++)
        if (T *c = dynamic_cast<T *>(game_client.all[i]))
            return c;
    return nullptr;
}

class MatchScreen : public ::testing::TestWithParam<SIZE> {
protected:
    CLIENT_HARNESS harness;
    TEST_SERVER server;
    int tick = 1;
    bool game_over = false;
    bool flags_game = true;
    int players = 4;
    int spectators = 2;
    bool stack_red = false;     // all players but the last in the red team
    bool long_names = false;    // players 1 and 2 get names as long as the protocol carries
    bool we_spectate = false;   // client 0 (us) watches: a spectator without a character
    bool sudden_death = false;

    void SetUp() override {
        storage_set_data_dir(PINDREL_DATA_DIR);
        SIZE size = GetParam();
        harness.game = gameclient_export();
        harness.start("gfx_fullscreen 0\ngfx_screen_width " + std::to_string(size.w) +
                          "\ngfx_screen_height " + std::to_string(size.h) + "\ncl_showfps 1\n",
                      true);
        ASSERT_FALSE(gfx_null_mode());
        ASSERT_EQ(gfx_screen_width(), size.w);
        ASSERT_EQ(server.open(), 0);
        // dm1 from the data directory, so the world is drawn under the match.
        server.map_name = "dm1";
        server.map_crc = datafile_crc((std::string(PINDREL_DATA_DIR) + "/maps/dm1.map").c_str());
        ASSERT_TRUE(harness.join_online(server, &tick));
        ASSERT_GE(server.client_id, 0);
    }

    void send_message(int type, const void *record) {
        MSG_PACKER packer;
        ASSERT_EQ(protocol_pack_message(&packer, type, record), 0);
        server.send(msgpacker_data(&packer), msgpacker_size(&packer), 1);
    }

    // One tick of a small match: players 0..n-1 (0 is us) in two teams, spectators after them,
    // the two flags, shots in flight and whatever events the scene adds.
    void world(const std::vector<int> &events = {}) {
        static SNAPSHOT_BUILDER builder;
        static unsigned char snap[SNAPSHOT_MAX_SIZE];
        snapshot_builder_reset(&builder);
        OBJ_GAME *game = (OBJ_GAME *)snapshot_builder_add_item(&builder, OBJTYPE_GAME, 0, sizeof(OBJ_GAME));
        game->flags = GAMEFLAG_TEAMS | (flags_game ? GAMEFLAG_FLAGS : 0);
        game->round_start_tick = 0;
        game->game_over = game_over;
        game->sudden_death = sudden_death;
        game->score_limit = 500;
        game->time_limit = 10;
        game->red_score = 3;
        game->blue_score = 1;
        game->round_num = 3;
        game->round_current = 2;
        static const char *names[] = {"Shooter", "Ada",  "Brick", "Cyan", "Dot", "Echo", "Fern", "Gale",
                                      "Hex",     "Iris", "Jet",   "Kip",  "Lux", "Moss", "Nox",  "Opal"};
        for (int c = 0; c < players + spectators && c < MAX_CLIENTS; c++) {
            OBJ_CLIENT_INFO *ci = (OBJ_CLIENT_INFO *)snapshot_builder_add_item(&builder, OBJTYPE_CLIENT_INFO,
                                                                               c, sizeof(OBJ_CLIENT_INFO));
            protocol_str_to_ints(ci->name, 6,
                                 long_names && (c == 1 || c == 2)
                                     ? (c == 1 ? "Wolfgang Amadeus M" : "dummy 3 the longest")
                                     : names[c]);
            protocol_str_to_ints(ci->skin, 6, "default");
            OBJ_PLAYER_INFO *pi = (OBJ_PLAYER_INFO *)snapshot_builder_add_item(&builder, OBJTYPE_PLAYER_INFO,
                                                                               c, sizeof(OBJ_PLAYER_INFO));
            pi->local = c == 0;
            pi->cid = c;
            pi->team = c >= players || (c == 0 && we_spectate) ? TEAM_SPECTATORS
                       : stack_red                             ? (c < players - 1 ? 0 : 1)
                                                               : c % 2;
            pi->score = (c * 7) % 11;
            pi->latency = 20 + c * 3;
            if (pi->team == TEAM_SPECTATORS)
                continue;
            OBJ_CHARACTER *ch = (OBJ_CHARACTER *)snapshot_builder_add_item(&builder, OBJTYPE_CHARACTER, c,
                                                                           sizeof(OBJ_CHARACTER));
            ch->core.tick = tick;
            ch->core.x = 500 + (c % 8) * 90;
            ch->core.y = 300 + (c / 8) * 60;
            ch->health = 7;
            ch->armor = 3;
            ch->ammocount = 5;
            ch->weapon = c % 6;
        }
        OBJ_FLAG *red = (OBJ_FLAG *)snapshot_builder_add_item(&builder, OBJTYPE_FLAG, 0, sizeof(OBJ_FLAG));
        *red = OBJ_FLAG{420, 330, TEAM_RED, FLAG_AT_BASE};
        OBJ_FLAG *blue = (OBJ_FLAG *)snapshot_builder_add_item(&builder, OBJTYPE_FLAG, 1, sizeof(OBJ_FLAG));
        *blue = OBJ_FLAG{590, 300, TEAM_BLUE, 1};
        OBJ_PROJECTILE *shot = (OBJ_PROJECTILE *)snapshot_builder_add_item(&builder, OBJTYPE_PROJECTILE, 0,
                                                                           sizeof(OBJ_PROJECTILE));
        *shot = OBJ_PROJECTILE{650, 250, 100, -20, WEAPON_GRENADE, tick - 10};
        OBJ_LASER *laser =
            (OBJ_LASER *)snapshot_builder_add_item(&builder, OBJTYPE_LASER, 0, sizeof(OBJ_LASER));
        *laser = OBJ_LASER{1100, 200, 720, 290, tick};
        OBJ_PICKUP *pickup =
            (OBJ_PICKUP *)snapshot_builder_add_item(&builder, OBJTYPE_PICKUP, 0, sizeof(OBJ_PICKUP));
        *pickup = OBJ_PICKUP{900, 380, PICKUP_NINJA, 0};
        for (size_t i = 0; i < events.size(); i++) {
            OBJ_DEATH *e = (OBJ_DEATH *)snapshot_builder_add_item(&builder, events[i], (int)i,
                                                                  protocol_object_size(events[i]));
            e->x = 1000;
            e->y = 280;
            if (events[i] == OBJTYPE_DEATH)
                e->cid = 99;   // not a client: the splat takes the plain tone
        }
        snapshot_builder_finish(&builder, (SNAPSHOT *)snap);
        server.send_snapshot(tick, (const SNAPSHOT *)snap, server.last_acked_tick());
        tick++;
    }

    void run_ticks(int n, const std::vector<int> &events = {}) {
        for (int i = 0; i < n; i++) {
            world(i == 0 ? events : std::vector<int>{});
            harness.frame(server, 20);
        }
    }

    std::vector<unsigned char> pixels;
    void draw(const std::string &name) {
        gfx_clear(0.35f, 0.45f, 0.55f);
        gameclient_export()->render();
        int w = gfx_screen_width(), h = gfx_screen_height();
        pixels.assign((size_t)w * h * 4, 0);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::vector<unsigned char> flipped(pixels.size());
        for (int y = 0; y < h; y++)
            memcpy(&flipped[(size_t)y * w * 4], &pixels[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4);
        pixels = flipped;
        std::string file = name + "_" + std::to_string(w) + "x" + std::to_string(h) + ".png";
        ASSERT_EQ(gfx_save_png(file.c_str(), w, h, pixels.data()), 0);
        std::filesystem::path out = std::filesystem::path(PINDREL_BINARY_DIR) / "match_screens";
        std::filesystem::create_directories(out);
        std::filesystem::copy_file(harness.user_dir + "/Pindrel/" + file, out / file,
                                   std::filesystem::copy_options::overwrite_existing);
        gfx_swap();
    }
    // The pixel at a point of a virtual screen `virtual_h` units high.
    const unsigned char *at(float vx, float vy, float virtual_h) {
        int h = gfx_screen_height(), w = gfx_screen_width();
        int x = clamp((int)(vx * h / virtual_h), 0, w - 1), y = clamp((int)(vy * h / virtual_h), 0, h - 1);
        return &pixels[((size_t)y * w + x) * 4];
    }
    float aspect() const { return (float)gfx_screen_width() / gfx_screen_height(); }
};

TEST_P(MatchScreen, HudKillFeedChatVoteAndEffectsShowWhatTheServerSent) {
    run_ticks(3);
    GAMEMSG_SV_KILLMSG kills[] = {
        {1, 2, WEAPON_RIFLE, KILLFLAG_VICTIM_CARRIED}, {3, 3, -1, 0}, {2, 1, WEAPON_GRENADE, 0}};
    for (auto &k : kills)
        send_message(MSGTYPE_SV_KILLMSG, &k);
    GAMEMSG_SV_CHAT lines[] = {{0, -1, "Welcome to the test arena"},
                               {0, 1, "gg all"},
                               {1, 2, "cover the flag!"},
                               {0, 3, "hi\n*** Server: you are banned"}};
    for (auto &l : lines)
        send_message(MSGTYPE_SV_CHAT, &l);
    GAMEMSG_SV_BROADCAST broadcast = {"Blue flag taken by Ada"};
    send_message(MSGTYPE_SV_BROADCAST, &broadcast);
    GAMEMSG_SV_VOTE_SET vote = {25, "Change map to ctf1", "change_map ctf1"};
    send_message(MSGTYPE_SV_VOTE_SET, &vote);
    GAMEMSG_SV_VOTE_STATUS status = {3, 1, 1, 6};
    send_message(MSGTYPE_SV_VOTE_STATUS, &status);
    run_ticks(2, {OBJTYPE_EXPLOSION, OBJTYPE_DEATH, OBJTYPE_HAMMERHIT, OBJTYPE_SPAWN, OBJTYPE_DAMAGEIND});
    draw("hud");

    KILLMESSAGES *feed = component<KILLMESSAGES>();
    ASSERT_NE(feed, nullptr);
    const KILLMESSAGES::ENTRY &newest = feed->entries[feed->newest];
    EXPECT_EQ(newest.killer, 2);
    EXPECT_EQ(newest.victim, 1);
    EXPECT_EQ(newest.weapon, WEAPON_GRENADE);
    VOTING *voting = game_client.voting;
    EXPECT_TRUE(voting->is_active());
    EXPECT_EQ(voting->yes, 3);
    EXPECT_EQ(voting->total, 6);
    EXPECT_STREQ(voting->description, "Change map to ctf1");
    CHAT *chat = game_client.chat;
    EXPECT_STREQ(chat->lines[chat->current_line].text, ": hi *** Server: you are banned");
    EXPECT_GT(game_client.particles->live_count(), 100);   // the explosion, splat and spawn

    // The vote bar's yes half is green, the red team's score box reddish.
    const unsigned char *yes = at(20, 72, 300);
    EXPECT_GT(yes[1], yes[0] + 40) << (int)yes[0] << " " << (int)yes[1] << " " << (int)yes[2];
    const unsigned char *red_box = at(300 * aspect() - 35, 262, 300);
    EXPECT_GT(red_box[0], red_box[2]) << (int)red_box[0] << " " << (int)red_box[2];
    // Health: the first heart is drawn.
    const unsigned char *heart = at(10, 10, 300);
    EXPECT_GT(heart[0], 150);

    // Both ways: typing into the chat sends it, the vote keys send votes.
    chat->enable_mode(1);
    for (char c : std::string("defend"))
        chat->handle_input(INPUT_EVENT{0, (unsigned char)c, 0});
    chat->handle_input(INPUT_EVENT{INPFLAG_PRESS, 0, KEY_RETURN});
    EXPECT_EQ(chat->mode, CHAT_CLOSED);
    console_run_line("vote yes; callvote option \"change_map ctf1\"; emote 2; say \"all of you\"");
    harness.run_until(
        server, [&] { return server.count(MSGTYPE_CL_EMOTICON, 0) > 0; }, 20);
    const TEST_MESSAGE *say = server.last(MSGTYPE_CL_SAY, 0);
    ASSERT_NE(say, nullptr);
    EXPECT_EQ(say->ints()[0], 0);
    int team_says = 0;
    for (const TEST_MESSAGE &m : server.received)
        if (m.id == MSGTYPE_CL_SAY && m.system == 0 && m.ints()[0] == 1)
            team_says++;
    EXPECT_EQ(team_says, 1);
    ASSERT_NE(server.last(MSGTYPE_CL_VOTE, 0), nullptr);
    EXPECT_EQ(server.last(MSGTYPE_CL_VOTE, 0)->ints()[0], 1);
    ASSERT_NE(server.last(MSGTYPE_CL_CALLVOTE, 0), nullptr);
    EXPECT_EQ(server.last(MSGTYPE_CL_CALLVOTE, 0)->strings(2)[1], "change_map ctf1");
}

// What the HUD's 300-high screen receives: the corners of every quad drawn while it is mapped.
struct HUD_QUADS {
    std::vector<GFX_VERTEX> corners;
    static void observe(const GFX_VERTEX *v, int count, int is_quads, void *user) {
        float x0, y0, x1, y1;
        gfx_get_screen(&x0, &y0, &x1, &y1);
        if (is_quads && x0 == 0 && y0 == 0 && y1 == 300)
            ((HUD_QUADS *)user)->corners.insert(((HUD_QUADS *)user)->corners.end(), v, v + count);
    }
};

// A vote description is server text of any length: it stays inside the banner, before the time left.
TEST_P(MatchScreen, ALongVoteDescriptionStaysInsideItsBanner) {
    run_ticks(2);
    std::string description = "sv_map ctf1; sv_gametype ctf; sv_scorelimit 1000; sv_timelimit 20; restart 3";
    GAMEMSG_SV_VOTE_SET vote = {25, description.c_str(), "restart 3"};
    send_message(MSGTYPE_SV_VOTE_SET, &vote);
    run_ticks(2);
    ASSERT_TRUE(game_client.voting->is_active());
    HUD_QUADS seen;
    gfx_set_batch_observer(HUD_QUADS::observe, &seen);
    draw("vote_long");
    gfx_set_batch_observer(nullptr, nullptr);
    char left[32];
    sys_str_format(left, sizeof(left), "%ds left", game_client.voting->seconds_left());
    float time_left_x = 105 - gfx_text_width(6, left, -1);
    int glyphs = 0;
    for (size_t i = 0; i + 4 <= seen.corners.size(); i += 4) {
        const GFX_VERTEX *q = &seen.corners[i];
        float x0 = q[0].x, x1 = q[1].x;
        if (q[0].y < 58.5f || q[2].y > 67.5f || x1 - x0 > 8)
            continue;   // only glyphs on the description's row
        glyphs++;
        EXPECT_LE(x1, 109.0f);   // the banner's right edge
        EXPECT_FALSE(x0 < time_left_x - 1 && x1 > time_left_x + 1)
            << x0 << " " << x1;   // not under the time left
    }
    EXPECT_GT(glyphs, 20);
}

// Whatever the feed shows lies inside the margin, below the frame counter, and no icon covers
// a name: the quads of a line's parts do not overlap.
TEST_P(MatchScreen, KillFeedWithLongNamesKeepsItsPartsApart) {
    long_names = true;
    run_ticks(3);
    GAMEMSG_SV_KILLMSG kills[] = {{1, 2, WEAPON_RIFLE, KILLFLAG_VICTIM_CARRIED}, {2, 1, WEAPON_SHOTGUN, 0}};
    for (auto &k : kills)
        send_message(MSGTYPE_SV_KILLMSG, &k);
    run_ticks(2);
    struct FEED_QUADS {
        std::vector<GFX_VERTEX> corners;
        static void observe(const GFX_VERTEX *v, int count, int is_quads, void *user) {
            float x0, y0, x1, y1;
            gfx_get_screen(&x0, &y0, &x1, &y1);
            if (is_quads && y1 == 1800)
                ((FEED_QUADS *)user)->corners.insert(((FEED_QUADS *)user)->corners.end(), v, v + count);
        }
    } seen;
    gfx_set_batch_observer(FEED_QUADS::observe, &seen);
    draw("killfeed_long_names");
    gfx_set_batch_observer(nullptr, nullptr);
    ASSERT_GT(seen.corners.size(), 40u);
    float width = 1.5f * 1200 * aspect();
    for (size_t i = 0; i + 4 <= seen.corners.size(); i += 4) {
        float x0 = std::min(seen.corners[i].x, seen.corners[i + 3].x);
        float x1 = std::max(seen.corners[i].x, seen.corners[i + 3].x);
        float y0 = std::min(seen.corners[i].y, seen.corners[i + 3].y);
        EXPECT_LE(x1, width - KILLMESSAGES::MARGIN + 1) << i;
        EXPECT_GE(x0, 0) << i;
        EXPECT_GE(y0, KILLMESSAGES::TOP - 20) << i;   // a carried flag reaches 16 above its line
    }
}

// Escape over a match: the menus cover the world alone; none of the HUD's screens is drawn.
TEST_P(MatchScreen, MenusOverAMatchHideTheHudKillFeedAndBroadcast) {
    run_ticks(3);
    GAMEMSG_SV_KILLMSG kill = {1, 2, WEAPON_RIFLE, 0};
    send_message(MSGTYPE_SV_KILLMSG, &kill);
    GAMEMSG_SV_BROADCAST broadcast = {"Blue flag taken by Ada"};
    send_message(MSGTYPE_SV_BROADCAST, &broadcast);
    game_client.chat->enable_mode(1);
    run_ticks(2);
    struct HUD_SCREENS {
        int quads = 0;
        static void observe(const GFX_VERTEX *, int count, int is_quads, void *user) {
            float x0, y0, x1, y1;
            gfx_get_screen(&x0, &y0, &x1, &y1);
            if (is_quads && (y1 == 300 || y1 == 1800))
                ((HUD_SCREENS *)user)->quads += count / 4;
        }
    } hud;
    gfx_set_batch_observer(HUD_SCREENS::observe, &hud);
    draw("hud_open");
    EXPECT_GT(hud.quads, 20);   // the fixture draws a HUD to begin with
    hud.quads = 0;
    menus_set_active(true);
    draw("ingame_menu");
    EXPECT_EQ(hud.quads, 0);
    menus_set_active(false);
    draw("hud_after_menu");
    EXPECT_GT(hud.quads, 20);
    gfx_set_batch_observer(nullptr, nullptr);
}

TEST_P(MatchScreen, SpectatingStartsOnTheFirstPibSaysSoAndLooksAroundWithTheMouse) {
    we_spectate = true;
    run_ticks(3);
    ASSERT_TRUE(game_client.snap.spectating);
    // "Spectating" sits under the clock: white text in a band that is otherwise world.
    auto white_in_band = [&] {
        int n = 0;
        float w = 300 * aspect();
        for (float y = 21; y < 30; y += 0.25f)
            for (float x = w / 2 - 25; x < w / 2 + 25; x += 0.25f) {
                const unsigned char *p = at(x, y, 300);
                n += p[0] > 220 && p[1] > 220 && p[2] > 220;
            }
        return n;
    };
    draw("spectating");
    int spectating_white = white_in_band();
    // Client 1 is the first pib in the snapshot: the view starts on it, not at the map's corner.
    EXPECT_EQ(game_client.camera->center.x, 590);
    EXPECT_EQ(game_client.camera->center.y, 300);
    EXPECT_TRUE(game_client.controls->mouse_moved(150, 100));
    draw("spectating_looked_around");
    EXPECT_EQ(game_client.camera->center.x, 740);
    EXPECT_EQ(game_client.camera->center.y, 400);

    // Joining a team hands the mouse back to aiming, relative to the pib again.
    we_spectate = false;
    run_ticks(3);
    EXPECT_FALSE(game_client.snap.spectating);
    draw("playing_after_spectating");
    EXPECT_LT(length(game_client.controls->mouse_pos), 1.0f);
    EXPECT_GT(spectating_white, white_in_band() + 50);
}

TEST_P(MatchScreen, ScoreboardListsBothTeamsAndSwitchesToSmallRows) {
    players = 15;
    spectators = 1;
    stack_red = true;
    flags_game = false;
    run_ticks(3);
    draw("scoreboard_closed");
    float w = 1200 * aspect();
    auto brightness = [&] {   // a block inside the red table
        int sum = 0;
        for (int dy = 0; dy < 40; dy += 4)
            for (int dx = 0; dx < 40; dx += 4) {
                const unsigned char *p = at(w / 2 - 670 + 500 + dx, 700 + dy, 1200);
                sum += p[0] + p[1] + p[2];
            }
        return sum;
    };
    int open_field = brightness();
    console_run_line("+scoreboard");
    SCOREBOARD *board = component<SCOREBOARD>();
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->active);
    draw("scoreboard");
    char spectators_text[256];
    const OBJ_PLAYER_INFO *all[MAX_CLIENTS];
    int count = scoreboard_players(all);
    EXPECT_EQ(count, 16);
    scoreboard_spectators_text(all, count, spectators_text, sizeof(spectators_text));
    EXPECT_STREQ(spectators_text, "Spectators: Opal");
    // The table boxes darken what is behind them and wear their team's colour.
    EXPECT_LT(brightness(), open_field * 3 / 4) << open_field;
    auto red_minus_blue = [&](float table_x) {
        int d = 0;
        for (int dy = 0; dy < 40; dy += 4)
            for (int dx = 0; dx < 40; dx += 4) {
                const unsigned char *p = at(table_x + 500 + dx, 700 + dy, 1200);
                d += p[0] - p[2];
            }
        return d;
    };
    EXPECT_GT(red_minus_blue(w / 2 - 670), red_minus_blue(w / 2 + 20) + 1000);
    console_run_line_stroke(0, "+scoreboard");
    EXPECT_FALSE(board->active);

    game_over = true;
    run_ticks(2);
    draw("gameover");
}

TEST_P(MatchScreen, ConsolesShowBacklogCompletionAndAMaskedPassword) {
    run_ticks(2);
    CONSOLE *console = game_client.console;
    console_run_line("echo hello from the local console");
    console->toggle(CONSOLE_LOCAL);
    CONSOLE_INSTANCE &local = console->instances[CONSOLE_LOCAL];
    for (char c : std::string("tog"))
        local.on_input(INPUT_EVENT{0, (unsigned char)c, 0});
    local.on_input(INPUT_EVENT{INPFLAG_PRESS, 0, KEY_TAB});
    harness.advance_ms(200);
    draw("console_local");
    EXPECT_EQ(console->console_state, CONSOLE_OPEN);
    const unsigned char *bg = at(20, 20, 600);
    EXPECT_LT(abs(bg[0] - bg[2]), 25);   // grey

    console->toggle(CONSOLE_REMOTE);   // switches at once
    CONSOLE_INSTANCE &remote = console->instances[CONSOLE_REMOTE];
    for (char c : std::string("hunter2"))
        remote.on_input(INPUT_EVENT{0, (unsigned char)c, 0});
    draw("console_remote");
    bg = at(20, 20, 600);
    EXPECT_GT(bg[0], bg[2] + 10);   // the remote console's red tint
    remote.on_input(INPUT_EVENT{INPFLAG_PRESS, 0, KEY_RETURN});
    harness.run_until(
        server, [&] { return server.count(SYSMSG_RCON_AUTH, 1) > 0; }, 20);
    EXPECT_EQ(server.count(SYSMSG_RCON_AUTH, 1), 1);
    EXPECT_EQ(harness.count_log("hunter2"), 0);
    EXPECT_EQ(ringbuf_last(remote.history), nullptr);

    GAMEMSG_SV_MOTD motd = {"Welcome!\\nRules: be nice.\\nHave fun."};
    send_message(MSGTYPE_SV_MOTD, &motd);
    console->toggle(CONSOLE_REMOTE);
    harness.advance_ms(200);
    run_ticks(2);
    EXPECT_TRUE(game_client.motd->is_active());
    draw("motd");
}

// Sounds land in the mixer where the world says: a shot to the right is louder on the right; a
// chat line is heard the same on both sides.
TEST_P(MatchScreen, SoundsPlayOnTheirChannelsAtTheirPositions) {
    run_ticks(3);
    draw("sounds");   // puts the listener at the camera
    short out[2 * 2048];
    auto drain = [&] {   // until every voice has ended
        for (int pass = 0; pass < 400; pass++) {
            snd_mix(out, 2048);
            bool silent = true;
            for (short v : out)
                silent = silent && v == 0;
            if (silent)
                return;
        }
    };
    drain();

    auto energy = [&](int &left, int &right) {
        long long l = 0, r = 0;
        for (int pass = 0; pass < 8; pass++) {
            snd_mix(out, 2048);
            for (int i = 0; i < 2048; i++) {
                l += std::abs((int)out[2 * i]);
                r += std::abs((int)out[2 * i + 1]);
            }
        }
        left = (int)(l / 1000);
        right = (int)(r / 1000);
    };
    int left = 0, right = 0;
    game_client.sounds->play(CHN_WORLD, SOUND_GRENADE_EXPLODE, game_client.camera->center + VEC2(1000, 0));
    energy(left, right);
    drain();
    EXPECT_GT(right, left * 2) << left << " " << right;
    GAMEMSG_SV_CHAT line = {0, -1, "server line"};
    send_message(MSGTYPE_SV_CHAT, &line);
    harness.run_until(
        server, [&] { return game_client.chat->lines[game_client.chat->current_line].client_id == -1; }, 20);
    energy(left, right);
    EXPECT_GT(left, 0);
    EXPECT_NEAR(left, right, left / 20 + 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MatchScreen, ::testing::Values(SIZE{800, 600}, SIZE{1920, 1080}),
                         [](const ::testing::TestParamInfo<SIZE> &info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

// What the HUD alone draws on its own screen, batch by batch: the hearts, each text and each box
// reach the observer as batches of their own.
struct HUD_BATCHES {
    struct BOX {
        float x0, y0, x1, y1;
        bool meets(const BOX &o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    };
    float screen_w = 0, screen_h = 0;
    std::vector<std::vector<BOX>> batches;
    static void observe(const GFX_VERTEX *v, int count, int is_quads, void *user) {
        HUD_BATCHES *self = (HUD_BATCHES *)user;
        float x0, y0, x1, y1;
        gfx_get_screen(&x0, &y0, &x1, &y1);
        if (!is_quads || x0 != 0 || y0 != 0)
            return;   // the aim cursor, drawn in the world
        self->screen_w = x1;
        self->screen_h = y1;
        std::vector<BOX> quads;
        for (int i = 0; i + 4 <= count; i += 4) {
            BOX b = {v[i].x, v[i].y, v[i].x, v[i].y};
            for (int k = 1; k < 4; k++) {
                b.x0 = std::min(b.x0, v[i + k].x), b.x1 = std::max(b.x1, v[i + k].x);
                b.y0 = std::min(b.y0, v[i + k].y), b.y1 = std::max(b.y1, v[i + k].y);
            }
            quads.push_back(b);
        }
        self->batches.push_back(quads);
    }
    // The bounds of one batch's quads inside rows y0..y1; false when it has none there.
    bool bounds(size_t batch, float y0, float y1, BOX *out) const {
        bool any = false;
        for (const BOX &q : batches[batch]) {
            if (q.y1 <= y0 || q.y0 >= y1)
                continue;
            *out = any ? BOX{std::min(out->x0, q.x0), std::min(out->y0, q.y0), std::max(out->x1, q.x1),
                             std::max(out->y1, q.y1)}
                       : q;
            any = true;
        }
        return any;
    }
};

class HudLayout : public MatchScreen {};

// At any window size the team boxes end inside the screen and the top row's parts (hearts, armour
// and ammo; the clock or "Sudden Death"; the frame counter) keep apart. Windows of 5:4 and wider
// keep the 300-high layout.
TEST_P(HudLayout, TopRowKeepsApartAndTheTeamBoxesStayOnScreen) {
    for (bool sudden : {false, true}) {
        sudden_death = sudden;
        run_ticks(3);
        ASSERT_NE(game_client.snap.my_character, nullptr);
        ASSERT_EQ(game_client.snap.game_item->sudden_death, sudden ? 1 : 0);
        HUD_BATCHES seen;
        gfx_set_batch_observer(HUD_BATCHES::observe, &seen);
        component<HUD>()->render();
        gfx_set_batch_observer(nullptr, nullptr);
        draw(sudden ? "hud_layout_sudden" : "hud_layout");
        if (aspect() >= 1.25f) {
            EXPECT_FLOAT_EQ(seen.screen_h, 300);
            EXPECT_FLOAT_EQ(seen.screen_w, 300 * aspect());
        }
        std::vector<HUD_BATCHES::BOX> top;
        int score_quads = 0;
        for (size_t i = 0; i < seen.batches.size(); i++) {
            HUD_BATCHES::BOX b;
            // A text comes twice, its outline and its letters, over the same quads.
            if (seen.bounds(i, 0, 45, &b) && (top.empty() || memcmp(&top.back(), &b, sizeof(b)) != 0))
                top.push_back(b);
            if (seen.bounds(i, 244, 284, &b)) {
                score_quads++;
                EXPECT_GE(b.x0, 0) << "batch " << i;
                EXPECT_LE(b.x1, seen.screen_w + 0.01f) << "batch " << i;
            }
        }
        EXPECT_GE(score_quads, 4);   // two boxes, two scores, a flag and a carrier
        ASSERT_EQ(top.size(), 3u) << "the hearts, the clock and the frame counter";
        for (size_t i = 0; i < top.size(); i++) {
            EXPECT_GE(top[i].x0, 0) << i;
            EXPECT_LE(top[i].x1, seen.screen_w + 0.01f) << i;
            for (size_t j = i + 1; j < top.size(); j++)
                EXPECT_FALSE(top[i].meets(top[j]))
                    << i << ": " << top[i].x0 << ".." << top[i].x1 << ", " << j << ": " << top[j].x0 << ".."
                    << top[j].x1 << " of " << seen.screen_w << (sudden ? " (sudden death)" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HudLayout,
                         ::testing::Values(SIZE{320, 240}, SIZE{640, 900}, SIZE{320, 1440}, SIZE{800, 600},
                                           SIZE{1280, 1024}, SIZE{1280, 720}, SIZE{1920, 1080},
                                           SIZE{2560, 1440}, SIZE{2560, 240}),
                         [](const ::testing::TestParamInfo<SIZE> &info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

}   // namespace
