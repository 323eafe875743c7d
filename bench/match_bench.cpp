// What the match adds to a frame: the world frame of the render benchmark (dm1 at 800 × 600 with
// 16 pibs) against the same world with 8192 live particles in their three groups, 50 projectiles
// with their trails, the HUD, the kill feed, ten chat lines and a full scoreboard on top. Both
// finished on the GPU once at their end (glFinish), as the client's frame is at its swap, on SDL's
// offscreen driver (Mesa's software renderer) unless SDL_VIDEODRIVER says otherwise. Prints
// world_ns match_ns ratio per frame (target: ratio <= 2.5); a third frame finishes each part on
// its own for their shares (effects_ns with the background layer, hud_ns, scoreboard_ns) and
// their sum, match_parts_ns and parts_ratio; and the particle update alone against a memcpy of the
// pool.
// A full pool is the worst case, which a match hardly reaches: the typical frame has instead what
// one second of a busy fight leaves alive (the game's own effects: grenade smoke, bullet trails,
// skidding, explosions, a death, a spawn), about a thousand particles of every age.
// Run from the build folder (the data directory is "data"), or set PINDREL_DATA.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dm1_world.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/client/components/chat.h"
#include "game/client/components/effects.h"
#include "game/client/components/hud.h"
#include "game/client/components/items.h"
#include "game/client/components/killmessages.h"
#include "game/client/components/mapimages.h"
#include "game/client/components/maplayers.h"
#include "game/client/components/particles.h"
#include "game/client/components/players.h"
#include "game/client/components/scoreboard.h"
#include "game/client/components/skins.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "game/mapitems.h"

namespace {

int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

MAPIMAGES images;
MAPLAYERS background(MAPLAYERS::BACKGROUND), foreground(MAPLAYERS::FOREGROUND);
PLAYERS pibs;
FONT_SET fonts;

struct SCENE {
    std::unique_ptr<PARTICLES> particles = std::make_unique<PARTICLES>();
    EFFECTS effects;
    ITEMS items;
    HUD hud;
    KILLMESSAGES kills;
    std::unique_ptr<CHAT> chat = std::make_unique<CHAT>();
    OBJ_GAME game{};
    OBJ_CHARACTER characters[MAX_CLIENTS]{};
    OBJ_PLAYER_INFO infos[MAX_CLIENTS]{};
    const OBJ_PLAYER_INFO *players[MAX_CLIENTS]{};
    OBJ_PROJECTILE shots[50]{};
    VEC2 center = VEC2(900, 360);
    int64_t part_ns[3] = {};   // world-space effects, HUD and messages, scoreboard

    bool keep_particles;   // the busy second's particles stay as they are, frame after frame

    explicit SCENE(bool full_pool) : keep_particles(!full_pool) {
        game_client.particles = particles.get();
        game_client.effects = &effects;
        game.flags = GAMEFLAG_TEAMS;
        game.time_limit = 10;
        game_client.snap.game_item = &game;
        const char *skins[] = {"default", "cherry", "ocean", "tiger", "dotty",
                               "coal",    "mint",   "lemon", "grape"};
        for (int i = 0; i < MAX_CLIENTS; i++) {
            CLIENT_SLOT &slot = game_client.clients[i];
            slot = CLIENT_SLOT();
            sys_str_copy(slot.skin_string, skins[i % 9], sizeof(slot.skin_string));
            sys_str_format(slot.name, sizeof(slot.name), "player %d", i);
            slot.emoticon_tick = -1;
            slot.team = i % 2;
            slot_apply_client_info(&slot);
            slot_refresh_look(&slot);
            OBJ_CHARACTER &c = characters[i];
            c.core.x = 500 + (i % 8) * 90;
            c.core.y = 300 + (i / 8) * 60;
            c.core.direction = i % 3 - 1;
            c.health = 10;
            c.armor = 5;
            c.ammocount = 10;
            c.weapon = i % NUM_WEAPONS;
            c.attacktick = -100;
            infos[i] = OBJ_PLAYER_INFO{i == 0, i, i % 2, 16 - i, 30 + i, 0};
            players[i] = &infos[i];
        }
        game_client.snap.my_character = &characters[1];   // a gun: its ammo shows
        game_client.snap.my_player_info = &infos[0];
        game_client.snap.my_client_id = -1;
        for (int i = 0; i < 50; i++)
            shots[i] = OBJ_PROJECTILE{400 + i * 20, 150 + (i % 7) * 40, 100, -30, 1 + i % 3, -20};
        kills.reset();
        for (int i = 0; i < 5; i++) {
            GAMEMSG_SV_KILLMSG k = {i, i + 1, i % 5, 0};
            kills.handle_message(MSGTYPE_SV_KILLMSG, &k);
            kills.entries[kills.newest].tick = 0;
        }
        for (int i = 0; i < CHAT_MAX_LINES; i++)
            chat->add_line(i % 2 ? i : -1, i % 3 == 0, "a chat line long enough to be read at a glance");
        if (!full_pool) {
            busy_second();
            return;
        }
        for (int i = 0; i < PARTICLES_MAX; i++) {
            PARTICLE p;
            p.pos = VEC2(350.0f + (float)(i * 37 % 1100), 50.0f + (float)(i * 11 % 650));
            p.life_span = 1e9f;
            p.sprite = i % 3 ? SPRITE_PART_SMOKE : SPRITE_PART_BALL;
            p.start_size = 24;
            p.end_size = 8;
            p.life = 0.0f;
            p.rot = (float)i;
            particles->add(i % PARTGROUP_COUNT, p);
        }
    }

    // 100 steps of 1/100 s: 8 grenades and 8 bullets in flight, 4 pibs skidding, 4 explosions, an
    // air jump every half second, a death and a spawn; everything flies and ages as in a match.
    void busy_second() {
        srand(1);
        effects.add_trail = effects.add_smoke = true;
        for (int step = 0; step < 100; step++) {
            for (int i = 0; i < 8; i++) {
                float x = 400.0f + (float)((i * 130 + step * 9) % 1000), y = 100.0f + (float)(i * 70);
                effects.smoke_trail(VEC2(x, y), VEC2(-900, 0));
                effects.bullet_trail(VEC2(1400.0f - x, y + 30.0f));
            }
            for (int i = 0; i < 4; i++)
                effects.skid_trail(VEC2(500.0f + (float)(i * 220 + step * 2), 560.0f), VEC2(-300, 0));
            if (step % 25 == 10)
                effects.explosion(VEC2(500.0f + (float)(step * 8), 300.0f + (float)(step % 3) * 90.0f));
            if (step % 50 == 0)
                effects.air_jump(VEC2(700.0f + (float)step, 400.0f));
            if (step == 60)
                effects.death(VEC2(950, 420), 3);
            if (step == 80)
                effects.spawn(VEC2(620, 250));
            particles->update(0.01f);
        }
    }

    // With `parts`, each part is finished on its own and timed into part_ns: the sum of the parts
    // then also pays a finish for each (a wake-up of every rasteriser thread), which a frame of the
    // client, one finish at its swap, does not.
    void world(bool with_match, bool parts = false) {
        auto finish = [&](int part, std::chrono::steady_clock::time_point since) {
            if (!parts)
                return;
            glFinish();
            if (part >= 0)
                part_ns[part] += elapsed_ns(since);
        };
        gfx_clear(0, 0, 0);
        background.draw(center);
        auto t = std::chrono::steady_clock::now();
        if (with_match) {
            effects.render();
            if (keep_particles)
                effects.add_trail = effects.add_smoke = false;
            particles->render_group(PARTGROUP_PROJECTILE_TRAIL);
            particles->render_group(PARTGROUP_EXPLOSIONS);
            for (int i = 0; i < 50; i++)
                items.render_projectile(&shots[i], i);
            finish(0, t);
        }
        for (int i = 0; i < MAX_CLIENTS; i++)
            pibs.render_player(&characters[i], &characters[i], i);
        foreground.draw(center);
        if (with_match) {
            finish(-1, {});
            t = std::chrono::steady_clock::now();
            particles->render_group(PARTGROUP_GENERAL);
            finish(0, t);
            t = std::chrono::steady_clock::now();
            hud.render();
            kills.render();
            chat->render();
            finish(1, t);
            t = std::chrono::steady_clock::now();
            scoreboard_draw(players, MAX_CLIENTS);
            finish(2, t);
        }
        glFinish();
    }
};

bool start_graphics(benchmark::State &state) {
    if (!dm1_world_start(state, &images))
        return false;
    font_set_load(&fonts, "fonts/default_font%d.tfnt", "fonts/default_font%d.png",
                  "fonts/default_font%d_b.png", 14, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 36);
    gfx_text_set_default_font(&fonts);
    return true;
}

void match_frame_vs_world_frame(benchmark::State &state, bool full_pool, const char *shot) {
    if (!start_graphics(state))
        return;
    SCENE scene(full_pool);
    int64_t world_ns = 0, match_ns = 0, match_parts_ns = 0, passes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        scene.world(false);
        world_ns += elapsed_ns(t0);
        gfx_swap();

        auto t1 = std::chrono::steady_clock::now();
        scene.world(true);
        match_ns += elapsed_ns(t1);
        gfx_swap();

        auto t2 = std::chrono::steady_clock::now();
        scene.world(true, true);
        match_parts_ns += elapsed_ns(t2);
        gfx_swap();
        passes++;
    }
    bench_freeze_clock(true);
    scene.world(true);
    bench_shot(shot);
    bench_freeze_clock(false);
    gfx_swap();
    double world = (double)world_ns / passes, match = (double)match_ns / passes;
    state.counters["world_ns"] = world;
    state.counters["match_ns"] = match;
    state.counters["ratio"] = match / world;
    state.counters["match_parts_ns"] = (double)match_parts_ns / passes;
    state.counters["parts_ratio"] = (double)match_parts_ns / passes / world;
    state.counters["effects_ns"] = (double)scene.part_ns[0] / passes;
    state.counters["hud_ns"] = (double)scene.part_ns[1] / passes;
    state.counters["scoreboard_ns"] = (double)scene.part_ns[2] / passes;
    state.counters["particles"] = scene.particles->live_count();
    gfx_shutdown();
}

void BM_MatchFrameVsWorldFrame(benchmark::State &state) { match_frame_vs_world_frame(state, true, "match"); }
BENCHMARK(BM_MatchFrameVsWorldFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TypicalMatchFrameVsWorldFrame(benchmark::State &state) {
    match_frame_vs_world_frame(state, false, "match_typical");
}
BENCHMARK(BM_TypicalMatchFrameVsWorldFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The update of a full pool for one 60 Hz frame, against one pass over the same bytes (memcpy).
void BM_ParticleUpdate(benchmark::State &state) {
    // dm1's collision stays installed from the frame benchmark when it ran; otherwise a floor.
    static std::vector<TILE> tiles(100 * 100);
    if (collision_width() == 0) {
        for (int x = 0; x < 100; x++)
            tiles[99 * 100 + x].index = 1;
        collision_set_tiles(tiles.data(), 100, 100);
    }
    std::unique_ptr<PARTICLES> particles = std::make_unique<PARTICLES>();
    auto fill = [&] {
        particles->reset();
        for (int i = 0; i < PARTICLES_MAX; i++) {
            PARTICLE p;
            p.pos = VEC2((float)(i * 37 % 3000), (float)(i * 11 % 3000));
            p.vel = VEC2((float)(i % 400 - 200), -300);
            p.life_span = 1e9f;
            p.gravity = 800;
            p.friction = 0.8f;
            particles->add(i % PARTGROUP_COUNT, p);
        }
    };
    fill();
    std::vector<unsigned char> a(sizeof(PARTICLE) * PARTICLES_MAX), b(a.size());
    int64_t ours_ns = 0, reference_ns = 0, passes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        particles->update(1.0f / 60.0f);
        ours_ns += elapsed_ns(t0);
        auto t1 = std::chrono::steady_clock::now();
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        reference_ns += elapsed_ns(t1);
        passes++;
        if (passes % 120 == 0)
            fill();   // keep them in the air
    }
    state.counters["ours_ns"] = (double)ours_ns / passes;
    state.counters["reference_ns"] = (double)reference_ns / passes;
    state.counters["ratio"] = (double)ours_ns / (double)reference_ns;
}
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMicrosecond);

}   // namespace

BENCHMARK_MAIN();
