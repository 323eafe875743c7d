// One pib drawn from its two character records (graphics in null mode, batches observed): where
// it lands, its ninja look, and records with hostile numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "game/client/components/players.h"
#include "game/client/components/skins.h"
#include "game/client/gameclient.h"
#include "support/scratch_dir.h"

namespace {

struct BATCH {
    std::vector<GFX_VERTEX> v;
    int quads() const { return (int)v.size() / 4; }
    VEC2 centre(int quad) const {
        VEC2 c;
        for (int k = 0; k < 4; k++)
            c = c + VEC2(v[quad * 4 + k].x, v[quad * 4 + k].y) * 0.25f;
        return c;
    }
};

class PlayerDraw : public ::testing::Test {
protected:
    std::vector<BATCH> batches;
    PLAYERS players;
    static void observe(const GFX_VERTEX *v, int count, int quads, void *user) {
        if (quads)
            ((PlayerDraw *)user)->batches.push_back(BATCH{std::vector<GFX_VERTEX>(v, v + count)});
    }
    void SetUp() override {
        config_reset_defaults();
        setenv("PINDREL_NULL_GFX", "1", 1);
        ASSERT_EQ(gfx_init(), 0);
        gfx_set_batch_observer(observe, this);
        game_client.snap = SNAP_STATE();
        game_client.snap.my_client_id = -1;
    }
    void TearDown() override {
        gfx_set_batch_observer(nullptr, nullptr);
        gfx_shutdown();
    }
    void skins_from(const char *data_dir) {
        storage_set_data_dir(data_dir);
        skin_table_load();
    }
    CLIENT_SLOT &custom_slot(int cid) {
        CLIENT_SLOT &slot = game_client.clients[cid];
        slot = CLIENT_SLOT();
        sys_str_copy(slot.skin_string, "default", sizeof(slot.skin_string));
        slot.use_custom_color = 1;
        slot.color_body = slot.color_feet = packed_color(85, 255, 0);
        slot.emoticon_tick = -1;
        slot_apply_client_info(&slot);
        slot_refresh_look(&slot);
        return slot;
    }
    // The pib's own batch: the one of eight quads (its body is the fifth).
    const BATCH *pib_batch() const {
        for (const BATCH &b : batches)
            if (b.quads() == 8)
                return &b;
        return nullptr;
    }
    static OBJ_CHARACTER character(int x, int y, int weapon) {
        OBJ_CHARACTER c = {};
        c.core.x = x;
        c.core.y = y;
        c.health = 10;
        c.weapon = weapon;
        c.attacktick = -1000;
        return c;
    }
};

TEST_F(PlayerDraw, APibBackFromTheDeadIsDrawnWhereItIsNow) {
    skins_from(PINDREL_DATA_DIR);
    custom_slot(3);
    OBJ_CHARACTER prev = character(100, 100, WEAPON_GUN), cur = character(900, 500, WEAPON_GUN);
    struct {
        int prev_health;
        VEC2 body;
    } cases[] = {{10, VEC2(100, 96)}, {-1, VEC2(900, 496)}};   // without a snapshot intra is 0
    for (auto &c : cases) {
        prev.health = c.prev_health;
        batches.clear();
        players.render_player(&prev, &cur, 3);
        const BATCH *pib = pib_batch();
        ASSERT_TRUE(pib);
        EXPECT_NEAR(pib->centre(4).x, c.body.x, 0.01f) << c.prev_health;
        EXPECT_NEAR(pib->centre(4).y, c.body.y, 0.01f) << c.prev_health;
    }
    // A dead pib is not drawn at all.
    cur.health = -1;
    batches.clear();
    players.render_player(&prev, &cur, 3);
    EXPECT_FALSE(pib_batch());
}

TEST_F(PlayerDraw, TheNinjaWearsItsSkinOnlyWhenThereIsOne) {
    SCRATCH_DIR empty;
    struct {
        const char *data_dir;
        float body_red;   // white for the ninja's plain skin, else the slot's green
    } cases[] = {{PINDREL_DATA_DIR, 1.0f}, {empty.path.c_str(), 0.0f}};
    for (auto &c : cases) {
        skins_from(c.data_dir);
        custom_slot(2);
        OBJ_CHARACTER ninja = character(50, 50, WEAPON_NINJA);
        batches.clear();
        players.render_player(&ninja, &ninja, 2);
        const BATCH *pib = pib_batch();
        ASSERT_TRUE(pib) << c.data_dir;
        EXPECT_EQ(pib->v[4 * 4].r, c.body_red) << c.data_dir;
    }
}

TEST_F(PlayerDraw, HostileRecordsStayBounded) {
    skins_from(PINDREL_DATA_DIR);
    CLIENT_SLOT &slot = custom_slot(5);
    OBJ_CHARACTER c = character(0, 0, 1 << 30);
    c.core.angle = INT32_MAX;
    c.core.hook_state = 1;
    c.core.hooked_player = -1;
    c.core.hook_x = INT32_MAX;
    c.core.hook_y = INT32_MIN;
    c.emote = -7;
    c.attacktick = INT32_MIN;   // the tick gap leaves the int range
    struct {
        int emoticon, emoticon_tick;
    } cases[] = {
        {1000, 0},             // never let through by the reader; still nothing to draw
        {2, INT32_MAX - 50},   // arrived on a tick near the end of the int range
    };
    for (auto &e : cases) {
        slot.emoticon = e.emoticon;
        slot.emoticon_tick = e.emoticon_tick;
        batches.clear();
        players.render_player(&c, &c, 5);
        int quads = 0;
        for (const BATCH &b : batches) {
            quads += b.quads();
            for (const GFX_VERTEX &v : b.v)
                ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
        }
        // Hook head and 1024 links at most, a hand, the weapon, the pib.
        EXPECT_LE(quads, 1 + 1024 + 2 + 2 + 8) << e.emoticon;
        EXPECT_TRUE(pib_batch()) << e.emoticon;
    }
}

}   // namespace
