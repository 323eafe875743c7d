// What the match adds to a frame: 16 pibs over a screen of tiles (the world frame) against the
// same world with 8192 live particles in their three groups, 50 projectiles with their trails, the
// HUD, the kill feed, the chat and a full scoreboard on top. Both finished on the GPU (glFinish),
// on SDL's offscreen driver (Mesa's software renderer) unless SDL_VIDEODRIVER says otherwise.
// Prints world_ns match_ns ratio per frame (target: ratio <= 1.5), and the particle update alone.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/client/graphics.h"
#include "engine/config.h"
#include "game/client/components/chat.h"
#include "game/client/components/effects.h"
#include "game/client/components/hud.h"
#include "game/client/components/items.h"
#include "game/client/components/killmessages.h"
#include "game/client/components/particles.h"
#include "game/client/components/scoreboard.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "game/mapitems.h"

namespace {

int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count();
}

struct SCENE {
    std::vector<TILE> tiles = std::vector<TILE>(60 * 40);
    std::unique_ptr<PARTICLES> particles = std::make_unique<PARTICLES>();
    EFFECTS effects;
    ITEMS items;
    HUD hud;
    KILLMESSAGES kills;
    std::unique_ptr<CHAT> chat = std::make_unique<CHAT>();
    OBJ_GAME game{};
    OBJ_CHARACTER me{};
    OBJ_PLAYER_INFO infos[MAX_CLIENTS]{};
    const OBJ_PLAYER_INFO *players[MAX_CLIENTS]{};
    OBJ_PROJECTILE shots[50]{};
    int tile_texture = -1;

    SCENE() {
        std::vector<unsigned char> pixels(256 * 256 * 4, 180);
        tile_texture = gfx_load_texture_raw(256, 256, IMG_RGBA, pixels.data(), IMG_RGBA, 0);
        for (size_t i = 0; i < tiles.size(); i++)
            tiles[i].index = (unsigned char)(i % 3 ? 1 + i % 40 : 0);
        game_client.particles = particles.get();
        game_client.effects = &effects;
        game.flags = GAMEFLAG_TEAMS;
        game.time_limit = 10;
        me.health = 10;
        me.armor = 10;
        me.ammocount = 10;
        me.weapon = WEAPON_GUN;
        game_client.snap.game_item = &game;
        game_client.snap.my_character = &me;
        for (int c = 0; c < MAX_CLIENTS; c++) {
            infos[c] = OBJ_PLAYER_INFO{c == 0, c, c % 2, 16 - c, 30 + c, 0};
            players[c] = &infos[c];
            sys_str_format(game_client.clients[c].name, sizeof(game_client.clients[c].name), "player %d", c);
        }
        game_client.snap.my_player_info = &infos[0];
        for (int i = 0; i < 50; i++)
            shots[i] = OBJ_PROJECTILE{100 + i * 30, 200 + (i % 7) * 40, 100, -30, 1 + i % 3, -20};
        kills.reset();
        for (int i = 0; i < 5; i++) {
            GAMEMSG_SV_KILLMSG k = {i, i + 1, i % 5, 0};
            kills.handle_message(MSGTYPE_SV_KILLMSG, &k);
            kills.entries[kills.newest].tick = 0;
        }
        for (int i = 0; i < CHAT_MAX_LINES; i++)
            chat->add_line(i % 2 ? i : -1, i % 3 == 0, "a chat line long enough to be read at a glance");
        for (int i = 0; i < PARTICLES_MAX; i++) {
            PARTICLE p;
            p.pos = VEC2((float)(i * 37 % 1500), (float)(i * 11 % 1000));
            p.vel = VEC2((float)(i % 200 - 100), -50);
            p.life_span = 1e9f;
            p.sprite = SPRITE_PART_SMOKE;
            p.start_size = 24;
            p.end_size = 8;
            p.gravity = 500;
            p.friction = 0.9f;
            particles->add(i % PARTGROUP_COUNT, p);
        }
    }

    void world() {
        gfx_clear(0.3f, 0.4f, 0.5f);
        gfx_map_screen(0, 0, 1500, 1000);
        gfx_blend_normal();
        gfx_texture_set(tile_texture);
        tile_layer_draw(tiles.data(), 60, 40, 1.0f, VEC4(1, 1, 1, 1), TILERENDER_OPAQUE | TILERENDER_TRANSPARENT);
        for (int c = 0; c < MAX_CLIENTS; c++)
            draw_pib(pose_standing(), &game_client.clients[c].look, EMOTE_NORMAL, VEC2(1, 0),
                     VEC2(100.0f + c * 80, 500.0f + (c % 4) * 60));
    }

    void match() {
        effects.render();
        particles->render_group(PARTGROUP_PROJECTILE_TRAIL);
        particles->render_group(PARTGROUP_EXPLOSIONS);
        for (int i = 0; i < 50; i++)
            items.render_projectile(&shots[i], i);
        particles->render_group(PARTGROUP_GENERAL);
        hud.render();
        kills.render();
        chat->render();
        scoreboard_draw(players, MAX_CLIENTS);
    }
};

bool start_graphics(benchmark::State &state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    config_reset_defaults();
    config.gfx_fullscreen = 0;
    config.gfx_vsync = 0;
    config.gfx_screen_width = 1280;
    config.gfx_screen_height = 720;
    if (gfx_init() != 0) {
        state.SkipWithError("no GL context");
        return false;
    }
    return true;
}

void BM_MatchFrameVsWorldFrame(benchmark::State &state) {
    if (!start_graphics(state))
        return;
    TILE floor[4] = {};
    collision_set_tiles(floor, 2, 2);
    SCENE scene;
    int64_t world_ns = 0, match_ns = 0, passes = 0;
    for (auto _ : state) {
        glFinish();
        auto t0 = std::chrono::steady_clock::now();
        scene.world();
        glFinish();
        world_ns += elapsed_ns(t0);

        auto t1 = std::chrono::steady_clock::now();
        scene.world();
        scene.match();
        glFinish();
        match_ns += elapsed_ns(t1);
        passes++;
        gfx_swap();
    }
    double world = (double)world_ns / passes, match = (double)match_ns / passes;
    state.counters["world_ns"] = world;
    state.counters["match_ns"] = match;
    state.counters["ratio"] = match / world;
    gfx_shutdown();
}
BENCHMARK(BM_MatchFrameVsWorldFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

// The update of a full pool for one 60 Hz frame, against one pass over the same bytes (memcpy).
void BM_ParticleUpdate(benchmark::State &state) {
    std::vector<TILE> tiles(100 * 100);
    for (int x = 0; x < 100; x++)
        tiles[99 * 100 + x].index = 1;
    collision_set_tiles(tiles.data(), 100, 100);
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

}  // namespace

BENCHMARK_MAIN();
