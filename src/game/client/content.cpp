/*
 * Holds the client's content as static tables: sounds, images, sprites, animations, pickups and
 * weapons, tied together through content_data. The tables point into each other by position: a
 * weapon names its sprites by index, a sprite names its sprite set, and a set names its image.
 * Inserting or moving a row therefore means updating the indices that refer to that table. Sound
 * and image ids start at -1, and the tables holding them are not const, so ids can be filled in at
 * run time. The two find functions at the end look up sprites and images by name instead of
 * position.
 */
#include "content.h"
#include "game/weapons.h"

#include <cstring>

// clang-format off
static CONTENT_SOUND sounds_gun_fire[] = {
    {-1, "audio/wp_gun_fire-01.wv"}, {-1, "audio/wp_gun_fire-02.wv"}, {-1, "audio/wp_gun_fire-03.wv"}
};
// An entry is an id and a file name. SOUNDS::play skips an id below 0, so a file that was never
// loaded is silent instead of failing.
static CONTENT_SOUND sounds_shotgun_fire[] = {
    {-1, "audio/wp_shotty_fire-01.wv"}, {-1, "audio/wp_shotty_fire-02.wv"},
    {-1, "audio/wp_shotty_fire-03.wv"}
};
static CONTENT_SOUND sounds_grenade_fire[] = {
    {-1, "audio/wp_flump_launch-01.wv"}, {-1, "audio/wp_flump_launch-02.wv"},
    {-1, "audio/wp_flump_launch-03.wv"}
};
static CONTENT_SOUND sounds_hammer_fire[] = {
    {-1, "audio/wp_hammer_swing-01.wv"}, {-1, "audio/wp_hammer_swing-02.wv"},
    {-1, "audio/wp_hammer_swing-03.wv"}
};
static CONTENT_SOUND sounds_hammer_hit[] = {
    {-1, "audio/wp_hammer_hit-01.wv"}, {-1, "audio/wp_hammer_hit-02.wv"},
    {-1, "audio/wp_hammer_hit-03.wv"}
};
static CONTENT_SOUND sounds_ninja_fire[] = {
    {-1, "audio/wp_ninja_attack-01.wv"}, {-1, "audio/wp_ninja_attack-02.wv"},
    {-1, "audio/wp_ninja_attack-03.wv"}
};
static CONTENT_SOUND sounds_grenade_explode[] = {
    {-1, "audio/wp_flump_explo-01.wv"}, {-1, "audio/wp_flump_explo-02.wv"},
    {-1, "audio/wp_flump_explo-03.wv"}
};
static CONTENT_SOUND sounds_ninja_hit[] = {
    {-1, "audio/wp_ninja_hit-01.wv"}, {-1, "audio/wp_ninja_hit-02.wv"}, {-1, "audio/wp_ninja_hit-03.wv"}
};
static CONTENT_SOUND sounds_rifle_fire[] = {
    {-1, "audio/wp_rifle_fire-01.wv"}, {-1, "audio/wp_rifle_fire-02.wv"},
    {-1, "audio/wp_rifle_fire-03.wv"}
};
static CONTENT_SOUND sounds_rifle_bounce[] = {
    {-1, "audio/wp_rifle_bnce-01.wv"}, {-1, "audio/wp_rifle_bnce-02.wv"},
    {-1, "audio/wp_rifle_bnce-03.wv"}
};
static CONTENT_SOUND sounds_weapon_switch[] = {
    {-1, "audio/wp_switch-01.wv"}, {-1, "audio/wp_switch-02.wv"}, {-1, "audio/wp_switch-03.wv"}
};
// SOUNDS::play draws one of these at random, so with twelve files a given one follows another with
// a chance of about one in eleven, and none plays twice in a row.
static CONTENT_SOUND sounds_player_pain_short[] = {
    {-1, "audio/vo_pibfault_pain_short-01.wv"}, {-1, "audio/vo_pibfault_pain_short-02.wv"},
    {-1, "audio/vo_pibfault_pain_short-03.wv"}, {-1, "audio/vo_pibfault_pain_short-04.wv"},
    {-1, "audio/vo_pibfault_pain_short-05.wv"}, {-1, "audio/vo_pibfault_pain_short-06.wv"},
    {-1, "audio/vo_pibfault_pain_short-07.wv"}, {-1, "audio/vo_pibfault_pain_short-08.wv"},
    {-1, "audio/vo_pibfault_pain_short-09.wv"}, {-1, "audio/vo_pibfault_pain_short-10.wv"},
    {-1, "audio/vo_pibfault_pain_short-11.wv"}, {-1, "audio/vo_pibfault_pain_short-12.wv"}
};
static CONTENT_SOUND sounds_player_pain_long[] = {
    {-1, "audio/vo_pibfault_pain_long-01.wv"}, {-1, "audio/vo_pibfault_pain_long-02.wv"}
};
static CONTENT_SOUND sounds_body_land[] = {
    {-1, "audio/foley_land-01.wv"}, {-1, "audio/foley_land-02.wv"}, {-1, "audio/foley_land-03.wv"},
    {-1, "audio/foley_land-04.wv"}
};
static CONTENT_SOUND sounds_player_airjump[] = {
    {-1, "audio/foley_dbljump-01.wv"}, {-1, "audio/foley_dbljump-02.wv"},
    {-1, "audio/foley_dbljump-03.wv"}
};
// Left and right foot files share one set. The pick is random, so jumps do not strictly alternate
// between the feet; the one promise is that the same file is not repeated directly.
static CONTENT_SOUND sounds_player_jump[] = {
    {-1, "audio/foley_foot_left-01.wv"}, {-1, "audio/foley_foot_left-02.wv"},
    {-1, "audio/foley_foot_left-03.wv"}, {-1, "audio/foley_foot_left-04.wv"},
    {-1, "audio/foley_foot_right-01.wv"}, {-1, "audio/foley_foot_right-02.wv"},
    {-1, "audio/foley_foot_right-03.wv"}, {-1, "audio/foley_foot_right-04.wv"}
};
static CONTENT_SOUND sounds_player_die[] = {
    {-1, "audio/foley_body_splat-01.wv"}, {-1, "audio/foley_body_splat-02.wv"},
    {-1, "audio/foley_body_splat-03.wv"}
};
static CONTENT_SOUND sounds_player_spawn[] = {
    {-1, "audio/vo_pibfault_spawn-01.wv"}, {-1, "audio/vo_pibfault_spawn-02.wv"},
    {-1, "audio/vo_pibfault_spawn-03.wv"}, {-1, "audio/vo_pibfault_spawn-04.wv"},
    {-1, "audio/vo_pibfault_spawn-05.wv"}, {-1, "audio/vo_pibfault_spawn-06.wv"},
    {-1, "audio/vo_pibfault_spawn-07.wv"}
};
static CONTENT_SOUND sounds_player_skid[] = {
    {-1, "audio/sfx_skid-01.wv"}, {-1, "audio/sfx_skid-02.wv"}, {-1, "audio/sfx_skid-03.wv"},
    {-1, "audio/sfx_skid-04.wv"}
};
static CONTENT_SOUND sounds_pib_cry[] = {
    {-1, "audio/vo_pibfault_cry-01.wv"}, {-1, "audio/vo_pibfault_cry-02.wv"}
};
static CONTENT_SOUND sounds_hook_loop[] = {{-1, "audio/hook_loop-01.wv"}, {-1, "audio/hook_loop-02.wv"}};
static CONTENT_SOUND sounds_hook_attach_ground[] = {
    {-1, "audio/hook_attach-01.wv"}, {-1, "audio/hook_attach-02.wv"}, {-1, "audio/hook_attach-03.wv"}
};
static CONTENT_SOUND sounds_hook_attach_player[] = {
    {-1, "audio/foley_body_impact-01.wv"}, {-1, "audio/foley_body_impact-02.wv"},
    {-1, "audio/foley_body_impact-03.wv"}
};
static CONTENT_SOUND sounds_hook_noattach[] = {
    {-1, "audio/hook_noattach-01.wv"}, {-1, "audio/hook_noattach-02.wv"}
};
static CONTENT_SOUND sounds_pickup_health[] = {
    {-1, "audio/sfx_pickup_hrt-01.wv"}, {-1, "audio/sfx_pickup_hrt-02.wv"}
};
static CONTENT_SOUND sounds_pickup_armor[] = {
    {-1, "audio/sfx_pickup_arm-01.wv"}, {-1, "audio/sfx_pickup_arm-02.wv"},
    {-1, "audio/sfx_pickup_arm-03.wv"}, {-1, "audio/sfx_pickup_arm-04.wv"}
};
// With a single file SOUNDS::play uses index 0 without a random pick, so the same sound may
// repeat. The other one-file sets below behave alike.
static CONTENT_SOUND sounds_pickup_grenade[] = {{-1, "audio/sfx_pickup_launcher.wv"}};
static CONTENT_SOUND sounds_pickup_shotgun[] = {{-1, "audio/sfx_pickup_sg.wv"}};
static CONTENT_SOUND sounds_pickup_ninja[] = {{-1, "audio/sfx_pickup_ninja.wv"}};
static CONTENT_SOUND sounds_weapon_spawn[] = {
    {-1, "audio/sfx_spawn_wpn-01.wv"}, {-1, "audio/sfx_spawn_wpn-02.wv"},
    {-1, "audio/sfx_spawn_wpn-03.wv"}
};
static CONTENT_SOUND sounds_weapon_noammo[] = {
    {-1, "audio/wp_noammo-01.wv"}, {-1, "audio/wp_noammo-02.wv"}, {-1, "audio/wp_noammo-03.wv"},
    {-1, "audio/wp_noammo-04.wv"}, {-1, "audio/wp_noammo-05.wv"}
};
static CONTENT_SOUND sounds_hit[] = {{-1, "audio/sfx_hit_weak-01.wv"}, {-1, "audio/sfx_hit_weak-02.wv"}};
static CONTENT_SOUND sounds_chat_server[] = {{-1, "audio/sfx_msg-server.wv"}};
static CONTENT_SOUND sounds_chat_client[] = {{-1, "audio/sfx_msg-client.wv"}};
static CONTENT_SOUND sounds_ctf_drop[] = {{-1, "audio/sfx_ctf_drop.wv"}};
static CONTENT_SOUND sounds_ctf_return[] = {{-1, "audio/sfx_ctf_rtn.wv"}};
static CONTENT_SOUND sounds_ctf_grab_pl[] = {{-1, "audio/sfx_ctf_grab_pl.wv"}};
static CONTENT_SOUND sounds_ctf_grab_en[] = {{-1, "audio/sfx_ctf_grab_en.wv"}};
static CONTENT_SOUND sounds_ctf_capture[] = {{-1, "audio/sfx_ctf_cap_pl.wv"}};
// Expands to the name, the number of files, the files and a last_played of -1. The count is taken
// with sizeof, so adding a file to an array is enough, but the argument has to be a real array: a
// pointer would give a wrong count. The -1 equals no index, which leaves the first random pick
// free to land on any file.
#define SOUND_SET(name, sounds) {name, (int)(sizeof(sounds) / sizeof(sounds[0])), sounds, -1}

// A set's number is its position here. SOUNDS::play indexes the table with it and play_and_record
// writes it into demos, so inserting a row in the middle changes which sound an existing number
// means. The array is sized by NUM_CONTENT_SOUND_SETS: too many rows do not compile, while missing
// ones are filled with zeros, and play ignores them because their file count is 0.
static CONTENT_SOUND_SET sound_sets[NUM_CONTENT_SOUND_SETS] = {
    SOUND_SET("gun_fire", sounds_gun_fire),
    SOUND_SET("shotgun_fire", sounds_shotgun_fire),
    SOUND_SET("grenade_fire", sounds_grenade_fire),
    SOUND_SET("hammer_fire", sounds_hammer_fire),
    SOUND_SET("hammer_hit", sounds_hammer_hit),
    SOUND_SET("ninja_fire", sounds_ninja_fire),
    SOUND_SET("grenade_explode", sounds_grenade_explode),
    SOUND_SET("ninja_hit", sounds_ninja_hit),
    SOUND_SET("rifle_fire", sounds_rifle_fire),
    SOUND_SET("rifle_bounce", sounds_rifle_bounce),
    SOUND_SET("weapon_switch", sounds_weapon_switch),
    SOUND_SET("player_pain_short", sounds_player_pain_short),
    SOUND_SET("player_pain_long", sounds_player_pain_long),
    SOUND_SET("body_land", sounds_body_land),
    SOUND_SET("player_airjump", sounds_player_airjump),
    SOUND_SET("player_jump", sounds_player_jump),
    SOUND_SET("player_die", sounds_player_die),
    SOUND_SET("player_spawn", sounds_player_spawn),
    SOUND_SET("player_skid", sounds_player_skid),
    SOUND_SET("pib_cry", sounds_pib_cry),
    SOUND_SET("hook_loop", sounds_hook_loop),
    SOUND_SET("hook_attach_ground", sounds_hook_attach_ground),
    SOUND_SET("hook_attach_player", sounds_hook_attach_player),
    SOUND_SET("hook_noattach", sounds_hook_noattach),
    SOUND_SET("pickup_health", sounds_pickup_health),
    SOUND_SET("pickup_armor", sounds_pickup_armor),
    SOUND_SET("pickup_grenade", sounds_pickup_grenade),
    SOUND_SET("pickup_shotgun", sounds_pickup_shotgun),
    SOUND_SET("pickup_ninja", sounds_pickup_ninja),
    SOUND_SET("weapon_spawn", sounds_weapon_spawn),
    SOUND_SET("weapon_noammo", sounds_weapon_noammo),
    SOUND_SET("hit", sounds_hit),
    SOUND_SET("chat_server", sounds_chat_server),
    SOUND_SET("chat_client", sounds_chat_client),
    SOUND_SET("ctf_drop", sounds_ctf_drop),
    SOUND_SET("ctf_return", sounds_ctf_return),
    SOUND_SET("ctf_grab_pl", sounds_ctf_grab_pl),
    SOUND_SET("ctf_grab_en", sounds_ctf_grab_en),
    SOUND_SET("ctf_capture", sounds_ctf_capture),
};

// Columns are the name, the file and the id. The sprite sets refer to rows by position, for
// instance &images[1] for game.png, so new rows belong at the end or those references must follow.
// The "null" row has no file name, which code walking the table has to allow for.
static CONTENT_IMAGE images[NUM_CONTENT_IMAGES] = {
    {"null", nullptr, -1},
    {"game", "game.png", -1},
    {"particles", "particles.png", -1},
    {"cursor", "gui_cursor.png", -1},
    {"banner", "gui_logo.png", -1},
    {"emoticons", "emoticons.png", -1},
    {"browseicons", "browse_icons.png", -1},
    {"console_bg", "console.png", -1},
    {"console_bar", "console_bar.png", -1},
};

// Both times, respawn first and then first spawn, are read from pickup_stats, so a change belongs
// there. This table has no fixed size; content_data derives the number of rows with sizeof.
static CONTENT_PICKUP pickups[] = {
    {"health", pickup_stats[PICKUP_HEALTH].respawn_seconds, pickup_stats[PICKUP_HEALTH].first_spawn_seconds},
    {"armor", pickup_stats[PICKUP_ARMOR].respawn_seconds, pickup_stats[PICKUP_ARMOR].first_spawn_seconds},
    {"weapon", pickup_stats[PICKUP_WEAPON].respawn_seconds, pickup_stats[PICKUP_WEAPON].first_spawn_seconds},
    {"ninja", pickup_stats[PICKUP_NINJA].respawn_seconds, pickup_stats[PICKUP_NINJA].first_spawn_seconds},
};

// Columns are the image and its grid, as cells across and cells down. The third set has no image
// because its sprites are cut from a skin's texture, which differs from player to player. Its 8 by
// 4 grid gives cells of 32 pixels on a 256 by 128 skin, so the 3 by 3 body covers the 96 pixels
// that skin_make_tint treats as the body.
static CONTENT_SPRITE_SET sprite_sets[NUM_CONTENT_SPRITE_SETS] = {
    {&images[2], 8, 8},
    {&images[1], 32, 16},
    {nullptr, 8, 4},
    {&images[6], 4, 1},
    {&images[5], 4, 4},
};

// Columns are the name, the sprite set, the cell column and row, and the width and height in
// cells. "health_full" at 21, 0 with size 2 by 2 in the 32 by 16 grid covers columns 21 and 22 of
// rows 0 and 1, or 21/32 to 23/32 of the image's width. Cells are relative to the grid and not to
// pixels, so an image of another resolution needs no change here. The hammer and ninja projectiles
// have size 0 by 0: they fill the weapon's projectile column without naming a picture.
static CONTENT_SPRITE sprites[NUM_CONTENT_SPRITES] = {
    {"part_slice", &sprite_sets[0], 0, 0, 1, 1},
    {"part_ball", &sprite_sets[0], 1, 0, 1, 1},
    {"part_splat01", &sprite_sets[0], 2, 0, 1, 1},
    {"part_splat02", &sprite_sets[0], 3, 0, 1, 1},
    {"part_splat03", &sprite_sets[0], 4, 0, 1, 1},
    {"part_smoke", &sprite_sets[0], 0, 1, 1, 1},
    {"part_shell", &sprite_sets[0], 0, 2, 2, 2},
    {"part_expl01", &sprite_sets[0], 0, 4, 4, 4},
    {"part_airjump", &sprite_sets[0], 2, 2, 2, 2},
    {"health_full", &sprite_sets[1], 21, 0, 2, 2},
    {"health_empty", &sprite_sets[1], 23, 0, 2, 2},
    {"armor_full", &sprite_sets[1], 21, 2, 2, 2},
    {"armor_empty", &sprite_sets[1], 23, 2, 2, 2},
    {"star1", &sprite_sets[1], 15, 0, 2, 2},
    {"star2", &sprite_sets[1], 17, 0, 2, 2},
    {"star3", &sprite_sets[1], 19, 0, 2, 2},
    {"part1", &sprite_sets[1], 6, 0, 1, 1},
    {"part2", &sprite_sets[1], 6, 1, 1, 1},
    {"part3", &sprite_sets[1], 7, 0, 1, 1},
    {"part4", &sprite_sets[1], 7, 1, 1, 1},
    {"part5", &sprite_sets[1], 8, 0, 1, 1},
    {"part6", &sprite_sets[1], 8, 1, 1, 1},
    {"part7", &sprite_sets[1], 9, 0, 2, 2},
    {"part8", &sprite_sets[1], 11, 0, 2, 2},
    {"part9", &sprite_sets[1], 13, 0, 2, 2},
    {"weapon_gun_body", &sprite_sets[1], 2, 4, 4, 2},
    {"weapon_gun_cursor", &sprite_sets[1], 0, 4, 2, 2},
    {"weapon_gun_proj", &sprite_sets[1], 6, 4, 2, 2},
    {"weapon_gun_muzzle1", &sprite_sets[1], 8, 4, 3, 2},
    {"weapon_gun_muzzle2", &sprite_sets[1], 12, 4, 3, 2},
    {"weapon_gun_muzzle3", &sprite_sets[1], 16, 4, 3, 2},
    {"weapon_shotgun_body", &sprite_sets[1], 2, 6, 8, 2},
    {"weapon_shotgun_cursor", &sprite_sets[1], 0, 6, 2, 2},
    {"weapon_shotgun_proj", &sprite_sets[1], 10, 6, 2, 2},
    {"weapon_shotgun_muzzle1", &sprite_sets[1], 12, 6, 3, 2},
    {"weapon_shotgun_muzzle2", &sprite_sets[1], 16, 6, 3, 2},
    {"weapon_shotgun_muzzle3", &sprite_sets[1], 20, 6, 3, 2},
    {"weapon_grenade_body", &sprite_sets[1], 2, 8, 7, 2},
    {"weapon_grenade_cursor", &sprite_sets[1], 0, 8, 2, 2},
    {"weapon_grenade_proj", &sprite_sets[1], 10, 8, 2, 2},
    {"weapon_hammer_body", &sprite_sets[1], 2, 1, 4, 3},
    {"weapon_hammer_cursor", &sprite_sets[1], 0, 0, 2, 2},
    {"weapon_hammer_proj", &sprite_sets[1], 0, 0, 0, 0},
    {"weapon_ninja_body", &sprite_sets[1], 2, 10, 7, 2},
    {"weapon_ninja_cursor", &sprite_sets[1], 0, 10, 2, 2},
    {"weapon_ninja_proj", &sprite_sets[1], 0, 0, 0, 0},
    {"weapon_rifle_body", &sprite_sets[1], 2, 12, 7, 3},
    {"weapon_rifle_cursor", &sprite_sets[1], 0, 12, 2, 2},
    {"weapon_rifle_proj", &sprite_sets[1], 10, 12, 2, 2},
    {"hook_chain", &sprite_sets[1], 2, 0, 1, 1},
    {"hook_head", &sprite_sets[1], 3, 0, 2, 1},
    {"weapon_ninja_muzzle1", &sprite_sets[1], 25, 0, 7, 4},
    {"weapon_ninja_muzzle2", &sprite_sets[1], 25, 4, 7, 4},
    {"weapon_ninja_muzzle3", &sprite_sets[1], 25, 8, 7, 4},
    {"pickup_health", &sprite_sets[1], 10, 2, 2, 2},
    {"pickup_armor", &sprite_sets[1], 12, 2, 2, 2},
    {"pickup_weapon", &sprite_sets[1], 3, 0, 6, 2},
    {"pickup_ninja", &sprite_sets[1], 3, 10, 7, 2},
    {"flag_blue", &sprite_sets[1], 12, 8, 4, 8},
    {"flag_red", &sprite_sets[1], 16, 8, 4, 8},
    {"pib_body", &sprite_sets[2], 0, 0, 3, 3},
    {"pib_body_outline", &sprite_sets[2], 3, 0, 3, 3},
    {"pib_foot", &sprite_sets[2], 6, 1, 2, 1},
    {"pib_foot_outline", &sprite_sets[2], 6, 2, 2, 1},
    {"pib_hand", &sprite_sets[2], 6, 0, 1, 1},
    {"pib_hand_outline", &sprite_sets[2], 7, 0, 1, 1},
    {"pib_eye_normal", &sprite_sets[2], 2, 3, 1, 1},
    {"pib_eye_angry", &sprite_sets[2], 3, 3, 1, 1},
    {"pib_eye_pain", &sprite_sets[2], 4, 3, 1, 1},
    {"pib_eye_happy", &sprite_sets[2], 5, 3, 1, 1},
    {"pib_eye_dead", &sprite_sets[2], 6, 3, 1, 1},
    {"pib_eye_surprise", &sprite_sets[2], 7, 3, 1, 1},
    {"oop", &sprite_sets[4], 0, 0, 1, 1},
    {"exclamation", &sprite_sets[4], 1, 0, 1, 1},
    {"hearts", &sprite_sets[4], 2, 0, 1, 1},
    {"drop", &sprite_sets[4], 3, 0, 1, 1},
    {"dotdot", &sprite_sets[4], 0, 1, 1, 1},
    {"music1", &sprite_sets[4], 1, 1, 1, 1},
    {"music2", &sprite_sets[4], 2, 1, 1, 1},
    {"ghost", &sprite_sets[4], 3, 1, 1, 1},
    {"sushi", &sprite_sets[4], 0, 2, 1, 1},
    {"splatpib", &sprite_sets[4], 1, 2, 1, 1},
    {"devilpib", &sprite_sets[4], 2, 2, 1, 1},
    {"zomg", &sprite_sets[4], 3, 2, 1, 1},
    {"zzz", &sprite_sets[4], 0, 3, 1, 1},
    {"blank1", &sprite_sets[4], 1, 3, 1, 1},
    {"deadpib", &sprite_sets[4], 2, 3, 1, 1},
    {"blank2", &sprite_sets[4], 3, 3, 1, 1},
    {"browse_lock", &sprite_sets[3], 0, 0, 1, 1},
    {"browse_heart", &sprite_sets[3], 1, 0, 1, 1},
    {"browse_unpure", &sprite_sets[3], 3, 0, 1, 1},
};

// The first value of a key is its place in the animation, from 0 to 1, and the keys of a track are
// in rising order. A pose that does not move, like this one, needs a single key at 0.
static const ANIM_KEY base_body[] = {{0, 0, -4, 0}};
// The "base" animation uses this one track for both feet, so a change here moves the two together.
static const ANIM_KEY base_foot[] = {{0, 0, 10, 0}};
// Idle puts the feet 7 to either side of the middle, this one at -7 and the front one at 7.
static const ANIM_KEY idle_back[] = {{0, -7, 0, 0}};
static const ANIM_KEY idle_front[] = {{0, 7, 0, 0}};
// In the air the feet are closer together than in idle, 3 to either side instead of 7, and share
// the same last value of -0.1.
static const ANIM_KEY inair_back[] = {{0, -3, 0, -0.1f}};
static const ANIM_KEY inair_front[] = {{0, 3, 0, -0.1f}};
// The key at 1.0 repeats the key at 0, here and in both foot tracks, so the walk can start over
// without a jump. Changing one end means changing the other.
static const ANIM_KEY walk_body[] = {{0, 0, 0, 0}, {0.2f, 0, -1, 0}, {0.4f, 0, 0, 0},
                                     {0.6f, 0, 0, 0}, {0.8f, 0, -1, 0}, {1.0f, 0, 0, 0}};
static const ANIM_KEY walk_back[] = {{0, 8, 0, 0}, {0.2f, -8, 0, 0}, {0.4f, -10, -4, 0.2f},
                                     {0.6f, -8, -8, 0.3f}, {0.8f, 4, -4, -0.2f}, {1.0f, 8, 0, 0}};
// The first four keys are the back foot's keys from 0.4 to 1.0, so over that stretch this foot is
// 0.4 of a cycle ahead. When one foot's step is altered, the matching keys of the other should be
// altered too.
static const ANIM_KEY walk_front[] = {{0, -10, -4, 0.2f}, {0.2f, -8, -8, 0.3f}, {0.4f, 4, -4, -0.2f},
                                      {0.6f, 8, 0, 0}, {0.8f, 8, 0, 0}, {1.0f, -10, -4, 0.2f}};
// Rises from -0.1 to its peak of 0.3 at 0.4, then spends the second half of the swing returning to
// the value it started from.
static const ANIM_KEY hammer_held[] = {{0, 0, 0, -0.1f}, {0.3f, 0, 0, 0.25f}, {0.4f, 0, 0, 0.3f},
                                       {0.5f, 0, 0, 0.25f}, {1.0f, 0, 0, -0.1f}};
// The strike is the short stretch from 0.1 to 0.15, where the last value goes from -0.05 to 0.35.
// It then stays near 0.4 and returns to -0.25 over the second half.
static const ANIM_KEY ninja_held[] = {{0, 0, 0, -0.25f}, {0.1f, 0, 0, -0.05f}, {0.15f, 0, 0, 0.35f},
                                      {0.42f, 0, 0, 0.4f}, {0.5f, 0, 0, 0.35f}, {1.0f, 0, 0, -0.25f}};

// Gives the number of keys and the key array. As in SOUND_SET, sizeof counts the elements, so the
// argument must be an array and not a pointer.
#define TRACK(keys) {(int)(sizeof(keys) / sizeof(keys[0])), keys}
// The count of 0 goes with a null key pointer, so code reading a track has to look at the count
// before it touches a key.
#define NO_TRACK {0, nullptr}

// The four tracks of a row are the body, the back foot, the front foot and the held weapon, in
// that order. Idle and in-air leave the body without a track, and the two swings have a track for
// the weapon alone.
static CONTENT_ANIMATION animations[NUM_CONTENT_ANIMATIONS] = {
    {"base", TRACK(base_body), TRACK(base_foot), TRACK(base_foot), NO_TRACK},
    {"idle", NO_TRACK, TRACK(idle_back), TRACK(idle_front), NO_TRACK},
    {"inair", NO_TRACK, TRACK(inair_back), TRACK(inair_front), NO_TRACK},
    {"walk", TRACK(walk_body), TRACK(walk_back), TRACK(walk_front), NO_TRACK},
    {"hammer_swing", NO_TRACK, NO_TRACK, NO_TRACK, TRACK(hammer_held)},
    {"ninja_swing", NO_TRACK, NO_TRACK, NO_TRACK, TRACK(ninja_held)},
};

// These are positions in the sprites table: 28 to 30 are weapon_gun_muzzle1 to 3. Nothing checks
// them, so a sprite inserted before them would silently show the wrong picture.
static CONTENT_SPRITE *const gun_muzzles[] = {&sprites[28], &sprites[29], &sprites[30]};
static CONTENT_SPRITE *const shotgun_muzzles[] = {&sprites[34], &sprites[35], &sprites[36]};
// The ninja's muzzles stand apart from its other sprites, after the hook's, which is why they are
// 51 to 53 while its body is 43.
static CONTENT_SPRITE *const ninja_muzzles[] = {&sprites[51], &sprites[52], &sprites[53]};

// Fire delay, ammunition, regeneration and damage come from the table the server plays by.
#define STATS(w) weapon_stats[w].fire_delay, weapon_stats[w].max_ammo, weapon_stats[w].ammo_regen_time, weapon_stats[w].damage
// A row starts with the name, then the body, cursor and projectile sprites, and the number of
// muzzle sprites with their array. The number and the array must agree: 3 with a list, or 0 with
// nullptr. STATS(w) expands to four values in the order the struct expects them and picks them by
// weapon constant, so they stay right even if rows move. The rows do not follow the order of the
// sprites table: the hammer comes first here but its sprites are 40 to 42, after the gun's 25 to
// 27.
static CONTENT_WEAPON weapons[NUM_CONTENT_WEAPONS] = {
    {"hammer", &sprites[40], &sprites[41], &sprites[42], 0, nullptr, 96, STATS(WEAPON_HAMMER), 4, -20, 0, 0, 5},
    {"gun", &sprites[25], &sprites[26], &sprites[27], 3, gun_muzzles, 64, STATS(WEAPON_GUN), 32, -4, 50, 6, 5},
    {"shotgun", &sprites[31], &sprites[32], &sprites[33], 3, shotgun_muzzles, 96, STATS(WEAPON_SHOTGUN), 24, -2, 70, 6, 5},
    {"grenade", &sprites[37], &sprites[38], &sprites[39], 0, nullptr, 96, STATS(WEAPON_GRENADE), 24, -2, 0, 0, 5},
    {"rifle", &sprites[46], &sprites[47], &sprites[48], 0, nullptr, 92, STATS(WEAPON_RIFLE), 24, -2, 0, 0, 5},
    {"ninja", &sprites[43], &sprites[44], &sprites[45], 3, ninja_muzzles, 96, STATS(WEAPON_NINJA), 0, 0, 40, -4, 5},
#undef STATS
};
// clang-format on

CONTENT_DATA content_data = {
    NUM_CONTENT_SOUND_SETS,
    sound_sets,
    NUM_CONTENT_IMAGES,
    images,
    (int)(sizeof(pickups) / sizeof(pickups[0])),
    pickups,
    NUM_CONTENT_SPRITE_SETS,
    sprite_sets,
    NUM_CONTENT_SPRITES,
    sprites,
    NUM_CONTENT_ANIMATIONS,
    animations,
    {NUM_CONTENT_WEAPONS,
     weapons,
     {1.25f, 2200, 0.8f, 0.25f},
     {7.0f, 1000, 2.0f},
     {800, 150, 1, 0},
     {ninja_stats.duration, ninja_stats.movetime, ninja_stats.velocity}},
};

// Returns the first sprite whose name matches exactly, including letter case, as a pointer into
// the table itself, so writes through it change the shared entry. The search is linear through 91
// rows, which suits keeping the result better than repeating the call for each frame.
CONTENT_SPRITE *content_sprite_find(const char *name) {
    // The loop trusts the constant and not the rows written: if NUM_CONTENT_SPRITES were larger
    // than the list, strcmp would be handed the null name of a zero-filled row.
    for (int i = 0; i < NUM_CONTENT_SPRITES; i++)
        if (strcmp(sprites[i].name, name) == 0)
            return &sprites[i];
    // Callers have to test for this before using the result, for example after a name was
    // misspelt.
    return nullptr;
}

// Works like content_sprite_find on the image table. The name is the first column and not the
// file: "cursor" finds the row of gui_cursor.png, while "gui_cursor.png" finds nothing.
CONTENT_IMAGE *content_image_find(const char *name) {
    // The "null" row is harmless here, as it lacks a file and not a name.
    for (int i = 0; i < NUM_CONTENT_IMAGES; i++)
        if (strcmp(images[i].name, name) == 0)
            return &images[i];
    return nullptr;
}
