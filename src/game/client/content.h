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

// By name; null when there is none.
CONTENT_SPRITE *content_sprite_find(const char *name);
CONTENT_IMAGE *content_image_find(const char *name);
