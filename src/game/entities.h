// Entity codes of the game layer: the one table the map tool, the editor legend and the server share.
//
// A game-layer tile above 128 is an entity, not collision. Codes start at ENTITY_OFFSET + 1 so that
// entity number n of the legacy map format lands on tile n + ENTITY_OFFSET.
// Limits: the table only names codes; what an entity does is the server's business.
#pragma once

enum {
    ENTITY_OFFSET = 191,

    ENTITY_SPAWN = 192,
    ENTITY_SPAWN_RED = 193,
    ENTITY_SPAWN_BLUE = 194,
    ENTITY_FLAGSTAND_RED = 195,
    ENTITY_FLAGSTAND_BLUE = 196,
    ENTITY_ARMOR_1 = 197,
    ENTITY_HEALTH_1 = 198,
    ENTITY_WEAPON_SHOTGUN = 199,
    ENTITY_WEAPON_GRENADE = 200,
    ENTITY_POWERUP_NINJA = 201,
    ENTITY_WEAPON_RIFLE = 202,

    ENTITY_FIRST = ENTITY_SPAWN,
    ENTITY_LAST = ENTITY_WEAPON_RIFLE,
    NUM_ENTITIES = ENTITY_LAST - ENTITY_FIRST + 1,
};

// Lower-case names for legends and map sources; null outside ENTITY_FIRST..ENTITY_LAST.
inline const char *entity_name(int code) {
    static const char *const names[NUM_ENTITIES] = {
        "spawn",  "spawn_red", "spawn_blue", "flagstand_red", "flagstand_blue", "armor",
        "health", "shotgun",   "grenade",    "ninja",         "rifle",
    };
    if (code < ENTITY_FIRST || code > ENTITY_LAST)
        return nullptr;
    return names[code - ENTITY_FIRST];
}
