// The built-in content table: every image, sprite, animation, sound set and weapon the game names.
//
// One static, read-only table (only texture and sound ids are filled in at start-up), shared by the
// game client and the asset tools, so art is drawn in exactly the cells the renderer cuts out.
// Limits: the table is process-wide and not thread-safe while ids are being filled in.
#pragma once

struct CONTENT_IMAGE {
    const char *name;
    const char *filename;   // in the data directory; null for the "null" image
    int id;                 // texture id, -1 until loaded
};

struct CONTENT_SPRITE_SET {
    CONTENT_IMAGE *image;   // null for the skin set: each pib brings its own texture
    int columns;
    int rows;
};

struct CONTENT_SPRITE {
    const char *name;
    CONTENT_SPRITE_SET *set;
    int x, y, w, h;   // grid cells
};

struct CONTENT_SOUND {
    int id;   // sound id, -1 until loaded
    const char *filename;
};

struct CONTENT_SOUND_SET {
    const char *name;
    int num_sounds;
    CONTENT_SOUND *sounds;
    int last_played;   // -1 at start
};

struct CONTENT_PICKUP {
    const char *name;
    int respawn_seconds;
    int first_spawn_seconds;
};

struct ANIM_KEY {
    float time;    // 0..1 of the animation
    float x, y;    // units of a 64-unit pib
    float angle;   // turns
};

struct ANIM_TRACK {
    int num_frames;
    const ANIM_KEY *frames;
};

struct CONTENT_ANIMATION {
    const char *name;
    ANIM_TRACK body, foot_back, foot_front, held;
};

struct CONTENT_WEAPON {
    const char *name;
    CONTENT_SPRITE *body_sprite;
    CONTENT_SPRITE *cursor_sprite;
    CONTENT_SPRITE *projectile_sprite;
    int num_muzzles;
    CONTENT_SPRITE *const *muzzles;
    int draw_size;
    int fire_delay;   // ms
    int max_ammo;
    int ammo_regen_time;   // ms
    int damage;
    float hold_offset_x, hold_offset_y;
    float flash_offset_x, flash_offset_y;
    float flash_duration;
};

struct CONTENT_WEAPON_SHOTGUN {
    float curvature, speed, speeddiff, lifetime;
};
struct CONTENT_WEAPON_GRENADE {
    float curvature, speed, lifetime;
};
struct CONTENT_WEAPON_RIFLE {
    float reach;
    int bounce_delay, bounce_num, bounce_cost;
};
struct CONTENT_WEAPON_NINJA {
    int duration, movetime, velocity;
};

struct CONTENT_WEAPONS {
    int num_weapons;
    CONTENT_WEAPON *weapons;
    CONTENT_WEAPON_SHOTGUN shotgun;
    CONTENT_WEAPON_GRENADE grenade;
    CONTENT_WEAPON_RIFLE rifle;
    CONTENT_WEAPON_NINJA ninja;
};

struct CONTENT_DATA {
    int num_sound_sets;
    CONTENT_SOUND_SET *sound_sets;
    int num_images;
    CONTENT_IMAGE *images;
    int num_pickups;
    CONTENT_PICKUP *pickups;
    int num_sprite_sets;
    CONTENT_SPRITE_SET *sprite_sets;
    int num_sprites;
    CONTENT_SPRITE *sprites;
    int num_animations;
    CONTENT_ANIMATION *animations;
    CONTENT_WEAPONS weapons;
};

extern CONTENT_DATA content_data;

enum {
    NUM_CONTENT_SOUND_SETS = 39,
    NUM_CONTENT_IMAGES = 9,
    NUM_CONTENT_SPRITE_SETS = 5,
    NUM_CONTENT_SPRITES = 91,
    NUM_CONTENT_ANIMATIONS = 6,
    NUM_CONTENT_WEAPONS = 6,
    NUM_CONTENT_SOUND_FILES = 114,
};

// Indices into the image and sprite tables, in table order.
enum {
    IMAGE_NULL, IMAGE_GAME, IMAGE_PARTICLES, IMAGE_CURSOR, IMAGE_BANNER, IMAGE_EMOTICONS,
    IMAGE_BROWSEICONS, IMAGE_CONSOLE_BG, IMAGE_CONSOLE_BAR,
};
enum {
    SPRITE_PART_SLICE,
    SPRITE_PART_BALL,
    SPRITE_PART_SPLAT01,
    SPRITE_PART_SPLAT02,
    SPRITE_PART_SPLAT03,
    SPRITE_PART_SMOKE,
    SPRITE_PART_SHELL,
    SPRITE_PART_EXPL01,
    SPRITE_PART_AIRJUMP,
    SPRITE_HEALTH_FULL,
    SPRITE_HEALTH_EMPTY,
    SPRITE_ARMOR_FULL,
    SPRITE_ARMOR_EMPTY,
    SPRITE_STAR1,
    SPRITE_STAR2,
    SPRITE_STAR3,
    SPRITE_PART1,
    SPRITE_PART2,
    SPRITE_PART3,
    SPRITE_PART4,
    SPRITE_PART5,
    SPRITE_PART6,
    SPRITE_PART7,
    SPRITE_PART8,
    SPRITE_PART9,
    SPRITE_WEAPON_GUN_BODY,
    SPRITE_WEAPON_GUN_CURSOR,
    SPRITE_WEAPON_GUN_PROJ,
    SPRITE_WEAPON_GUN_MUZZLE1,
    SPRITE_WEAPON_GUN_MUZZLE2,
    SPRITE_WEAPON_GUN_MUZZLE3,
    SPRITE_WEAPON_SHOTGUN_BODY,
    SPRITE_WEAPON_SHOTGUN_CURSOR,
    SPRITE_WEAPON_SHOTGUN_PROJ,
    SPRITE_WEAPON_SHOTGUN_MUZZLE1,
    SPRITE_WEAPON_SHOTGUN_MUZZLE2,
    SPRITE_WEAPON_SHOTGUN_MUZZLE3,
    SPRITE_WEAPON_GRENADE_BODY,
    SPRITE_WEAPON_GRENADE_CURSOR,
    SPRITE_WEAPON_GRENADE_PROJ,
    SPRITE_WEAPON_HAMMER_BODY,
    SPRITE_WEAPON_HAMMER_CURSOR,
    SPRITE_WEAPON_HAMMER_PROJ,
    SPRITE_WEAPON_NINJA_BODY,
    SPRITE_WEAPON_NINJA_CURSOR,
    SPRITE_WEAPON_NINJA_PROJ,
    SPRITE_WEAPON_RIFLE_BODY,
    SPRITE_WEAPON_RIFLE_CURSOR,
    SPRITE_WEAPON_RIFLE_PROJ,
    SPRITE_HOOK_CHAIN,
    SPRITE_HOOK_HEAD,
    SPRITE_WEAPON_NINJA_MUZZLE1,
    SPRITE_WEAPON_NINJA_MUZZLE2,
    SPRITE_WEAPON_NINJA_MUZZLE3,
    SPRITE_PICKUP_HEALTH,
    SPRITE_PICKUP_ARMOR,
    SPRITE_PICKUP_WEAPON,
    SPRITE_PICKUP_NINJA,
    SPRITE_FLAG_BLUE,
    SPRITE_FLAG_RED,
    SPRITE_PIB_BODY,
    SPRITE_PIB_BODY_OUTLINE,
    SPRITE_PIB_FOOT,
    SPRITE_PIB_FOOT_OUTLINE,
    SPRITE_PIB_HAND,
    SPRITE_PIB_HAND_OUTLINE,
    SPRITE_PIB_EYE_NORMAL,
    SPRITE_PIB_EYE_ANGRY,
    SPRITE_PIB_EYE_PAIN,
    SPRITE_PIB_EYE_HAPPY,
    SPRITE_PIB_EYE_DEAD,
    SPRITE_PIB_EYE_SURPRISE,
    SPRITE_EMOTICON_0,
    SPRITE_EMOTICON_1,
    SPRITE_EMOTICON_2,
    SPRITE_EMOTICON_3,
    SPRITE_EMOTICON_4,
    SPRITE_EMOTICON_5,
    SPRITE_EMOTICON_6,
    SPRITE_EMOTICON_7,
    SPRITE_EMOTICON_8,
    SPRITE_EMOTICON_9,
    SPRITE_EMOTICON_10,
    SPRITE_EMOTICON_11,
    SPRITE_EMOTICON_12,
    SPRITE_EMOTICON_13,
    SPRITE_EMOTICON_14,
    SPRITE_EMOTICON_15,
    SPRITE_BROWSE_LOCK,
    SPRITE_BROWSE_HEART,
    SPRITE_BROWSE_UNPURE,
};

// By name; null when there is none.
CONTENT_SPRITE *content_sprite_find(const char *name);
CONTENT_IMAGE *content_image_find(const char *name);
