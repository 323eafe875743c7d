// The game's vocabulary on top of the engine: snapshot objects, game messages, their enumerations.
//
// Table-driven: one table of object types (size and per-field ranges), one of message types (the
// fields in wire order), so checking, reading and packing share one description. Range failures
// in objects are only counted (the debug HUD shows them); in messages they drop the message.
// Limits: the message records are static and overwritten by the next read of the same type;
// their strings point into the received packet. A handler copies what it keeps. No range check
// makes a value safe as an index: every consumer still tests it with idx_ok.
#pragma once
#include "base/cmdline.h"
#include "engine/packer.h"

#define GAME_NETVERSION PINDREL_NET_VERSION

enum { MAX_CLIENTS = 16 };

// ---- enumerations, numbered as sent ----

enum { WEAPON_HAMMER, WEAPON_GUN, WEAPON_SHOTGUN, WEAPON_GRENADE, WEAPON_RIFLE, WEAPON_NINJA, NUM_WEAPONS };
enum { TEAM_SPECTATORS = -1, TEAM_RED = 0, TEAM_BLUE = 1 };
enum { PLAYERSTATE_UNKNOWN, PLAYERSTATE_PLAYING, PLAYERSTATE_IN_MENU, PLAYERSTATE_CHATTING };
enum { EMOTE_NORMAL, EMOTE_PAIN, EMOTE_HAPPY, EMOTE_SURPRISE, EMOTE_ANGRY, EMOTE_BLINK, NUM_EMOTES };
enum { PICKUP_HEALTH, PICKUP_ARMOR, PICKUP_WEAPON, PICKUP_NINJA, NUM_PICKUPS };
enum { GAMEFLAG_TEAMS = 1, GAMEFLAG_FLAGS = 2 };
enum {
    HOOK_RETRACTED = -1,
    HOOK_IDLE = 0,
    HOOK_RETRACT_START = 1,
    HOOK_RETRACT_MIDDLE = 2,
    HOOK_RETRACT_END = 3,
    HOOK_FLYING = 4,
    HOOK_GRABBED = 5,
};
enum { JUMPED_HELD = 1, JUMPED_AIR_USED = 2 };
enum { FLAG_AT_BASE = -2, FLAG_FREE = -1 };
enum {
    EMOTICON_OOP,
    EMOTICON_EXCLAMATION,
    EMOTICON_HEARTS,
    EMOTICON_DROP,
    EMOTICON_DOTDOT,
    EMOTICON_MUSIC1,
    EMOTICON_MUSIC2,
    EMOTICON_GHOST,
    EMOTICON_SUSHI,
    EMOTICON_SPLATPIB,
    EMOTICON_DEVILPIB,
    EMOTICON_ZOMG,
    EMOTICON_ZZZ,
    EMOTICON_BLANK1,
    EMOTICON_DEADPIB,
    EMOTICON_BLANK2,
    NUM_EMOTICONS
};
enum {
    SOUND_GUN_FIRE,
    SOUND_SHOTGUN_FIRE,
    SOUND_GRENADE_FIRE,
    SOUND_HAMMER_FIRE,
    SOUND_HAMMER_HIT,
    SOUND_NINJA_FIRE,
    SOUND_GRENADE_EXPLODE,
    SOUND_NINJA_HIT,
    SOUND_RIFLE_FIRE,
    SOUND_RIFLE_BOUNCE,
    SOUND_WEAPON_SWITCH,
    SOUND_PLAYER_PAIN_SHORT,
    SOUND_PLAYER_PAIN_LONG,
    SOUND_BODY_LAND,
    SOUND_PLAYER_AIRJUMP,
    SOUND_PLAYER_JUMP,
    SOUND_PLAYER_DIE,
    SOUND_PLAYER_SPAWN,
    SOUND_PLAYER_SKID,
    SOUND_PIB_CRY,
    SOUND_HOOK_LOOP,
    SOUND_HOOK_ATTACH_GROUND,
    SOUND_HOOK_ATTACH_PLAYER,
    SOUND_HOOK_NOATTACH,
    SOUND_PICKUP_HEALTH,
    SOUND_PICKUP_ARMOR,
    SOUND_PICKUP_GRENADE,
    SOUND_PICKUP_SHOTGUN,
    SOUND_PICKUP_NINJA,
    SOUND_WEAPON_SPAWN,
    SOUND_WEAPON_NOAMMO,
    SOUND_HIT,
    SOUND_CHAT_SERVER,
    SOUND_CHAT_CLIENT,
    SOUND_CTF_DROP,
    SOUND_CTF_RETURN,
    SOUND_CTF_GRAB_PL,
    SOUND_CTF_GRAB_EN,
    SOUND_CTF_CAPTURE,
    NUM_SOUNDS
};
// sv_killmsg special_flags
enum { KILLFLAG_VICTIM_CARRIED = 1, KILLFLAG_KILLER_CARRIED = 2 };

// ---- snapshot objects: every field a 32-bit int, the record is the wire layout ----

enum {
    OBJTYPE_INVALID,
    OBJTYPE_PLAYER_INPUT,
    OBJTYPE_PROJECTILE,
    OBJTYPE_LASER,
    OBJTYPE_PICKUP,
    OBJTYPE_FLAG,
    OBJTYPE_GAME,
    OBJTYPE_CHARACTER_CORE,
    OBJTYPE_CHARACTER,
    OBJTYPE_PLAYER_INFO,
    OBJTYPE_CLIENT_INFO,
    OBJTYPE_COMMON,
    OBJTYPE_EXPLOSION,
    OBJTYPE_SPAWN,
    OBJTYPE_HAMMERHIT,
    OBJTYPE_DEATH,
    OBJTYPE_SOUNDGLOBAL,
    OBJTYPE_SOUNDWORLD,
    OBJTYPE_DAMAGEIND,
    NUM_OBJTYPES
};

struct OBJ_PLAYER_INPUT {
    int direction;      // -1 left, 0, 1 right
    int aim_x, aim_y;   // aim point relative to the pib
    int jump_held;
    int fire_count;   // press counters in 0..63: bit 0 tells whether the control is held
    int hook_held;
    int player_state;
    int weapon_request;   // 0 none, else weapon + 1
    int next_weapon_count;
    int prev_weapon_count;
};

struct OBJ_PROJECTILE {
    int x, y;
    int vel_x, vel_y;   // direction × 100
    int type;           // the weapon that fired it
    int start_tick;
};

struct OBJ_LASER {
    int x, y;
    int start_x, start_y;
    int start_tick;
};

struct OBJ_PICKUP {
    int x, y;
    int type;
    int subtype;   // the weapon of a weapon pickup
};

struct OBJ_FLAG {
    int x, y;
    int team;
    int carried_by;   // FLAG_AT_BASE, FLAG_FREE or the carrier's client id
};

struct OBJ_GAME {
    int flags;   // GAMEFLAG_*
    int round_start_tick;
    int game_over;
    int sudden_death;
    int paused;
    int score_limit;
    int time_limit;   // minutes
    int warmup;       // ticks left
    int round_num;
    int round_current;
    int red_score, blue_score;
};

struct OBJ_CHARACTER_CORE {
    int tick;
    int x, y;
    int vel_x, vel_y;   // × 256
    int angle;          // radians × 256
    int direction;
    int jumped;
    int hooked_player;
    int hook_state;
    int hook_tick;
    int hook_x, hook_y;
    int hook_dir_x, hook_dir_y;   // × 256
};

struct OBJ_CHARACTER {
    OBJ_CHARACTER_CORE core;
    int player_state;
    int health;
    int armor;
    int ammocount;
    int weapon;
    int emote;
    int attacktick;
};

struct OBJ_PLAYER_INFO {
    int local;
    int cid;
    int team;
    int score;
    int latency;
    int latency_spread;
};

struct OBJ_CLIENT_INFO {
    int name[6];   // string in integers
    int skin[6];
    int use_custom_color;
    int color_body, color_feet;   // packed colours
};

// Every event object starts with its position, so any of them reads as OBJ_COMMON.
struct OBJ_COMMON {
    int x, y;
};
typedef OBJ_COMMON OBJ_EXPLOSION;
typedef OBJ_COMMON OBJ_SPAWN;
typedef OBJ_COMMON OBJ_HAMMERHIT;

struct OBJ_DEATH {
    int x, y;
    int cid;
};

struct OBJ_SOUND {   // soundglobal and soundworld
    int x, y;
    int soundid;
};

struct OBJ_DAMAGEIND {
    int x, y;
    int angle;
};

// ---- game messages ----

enum {
    MSGTYPE_INVALID,
    MSGTYPE_SV_MOTD,
    MSGTYPE_SV_BROADCAST,
    MSGTYPE_SV_CHAT,
    MSGTYPE_SV_KILLMSG,
    MSGTYPE_SV_SOUNDGLOBAL,
    MSGTYPE_SV_TUNEPARAMS,
    MSGTYPE_SV_EXTRAPROJECTILE,
    MSGTYPE_SV_READYTOENTER,
    MSGTYPE_SV_WEAPONPICKUP,
    MSGTYPE_SV_EMOTICON,
    MSGTYPE_SV_VOTE_CLEAROPTIONS,
    MSGTYPE_SV_VOTE_OPTION,
    MSGTYPE_SV_VOTE_SET,
    MSGTYPE_SV_VOTE_STATUS,
    MSGTYPE_CL_SAY,
    MSGTYPE_CL_SETTEAM,
    MSGTYPE_CL_STARTINFO,
    MSGTYPE_CL_CHANGEINFO,
    MSGTYPE_CL_KILL,
    MSGTYPE_CL_EMOTICON,
    MSGTYPE_CL_VOTE,
    MSGTYPE_CL_CALLVOTE,
    NUM_MSGTYPES
};

struct GAMEMSG_EMPTY {};   // sv_tuneparams (read by tune_read_message), extraprojectile,
                           // readytoenter, vote_clearoptions, cl_kill
struct GAMEMSG_SV_MOTD {
    const char *message;
};
struct GAMEMSG_SV_BROADCAST {
    const char *message;
};
struct GAMEMSG_SV_CHAT {
    int team;   // 1: sent to the team only
    int cid;    // -1: the server itself
    const char *message;
};
struct GAMEMSG_SV_KILLMSG {
    int killer, victim;
    int weapon;          // negative: no weapon
    int special_flags;   // KILLFLAG_*
};
struct GAMEMSG_SV_SOUNDGLOBAL {
    int soundid;
};
struct GAMEMSG_SV_WEAPONPICKUP {
    int weapon;
};
struct GAMEMSG_SV_EMOTICON {
    int cid, emoticon;
};
struct GAMEMSG_SV_VOTE_OPTION {
    const char *command;
};
struct GAMEMSG_SV_VOTE_SET {
    int timeout;   // seconds; 0 clears the running vote
    const char *description;
    const char *command;
};
struct GAMEMSG_SV_VOTE_STATUS {
    int yes, no, pass, total;
};
struct GAMEMSG_CL_SAY {
    int team;
    const char *message;
};
struct GAMEMSG_CL_SETTEAM {
    int team;
};
struct GAMEMSG_CL_STARTINFO {   // also cl_changeinfo
    const char *name;
    const char *skin;
    int use_custom_color;
    int color_body, color_feet;
};
typedef GAMEMSG_CL_STARTINFO GAMEMSG_CL_CHANGEINFO;
struct GAMEMSG_CL_EMOTICON {
    int emoticon;
};
struct GAMEMSG_CL_VOTE {
    int vote;
};   // 1 yes, -1 no
struct GAMEMSG_CL_CALLVOTE {
    const char *type, *value;
};

// ---- objects ----

// -1 for an unknown type or a size other than the table's; otherwise runs every range check
// of the type (failures are counted, not rejected) and returns 0.
int protocol_check_object(int type, const void *data, int size);
const char *protocol_object_name(int type);   // "(out of range)" outside 0..18
int protocol_object_size(int type);           // bytes; 0 outside 0..18
int protocol_failure_count();
const char *protocol_failed_field();   // the last field that failed a range check, "" before any
// Registers every object size with the snapshot layer; once at start-up, before any snapshot.
void protocol_register_static_sizes();

// ---- messages ----

// Reads the fields of `type` from `u` (its message word already read). Returns the type's
// static record, or null: see protocol_read_failure.
const void *protocol_read_message(MSG_UNPACKER *u, int type);
// "" (none, or type 0), a field name, "(type out of range)" or "(unpack error)".
const char *protocol_read_failure();
const char *protocol_message_name(int type);   // "(out of range)" outside 0..22
// Packs `record` (the type's GAMEMSG_ record, null for a type without fields) into `packer`,
// fields in table order, strings without limit. 0 when it is ready to send, -1 when the type is
// unknown or the message did not fit.
int protocol_pack_message(MSG_PACKER *packer, int type, const void *record);

// ---- encodings ----

// A string of up to num×4−1 characters in num integers, first character in the top byte, each
// byte the character + 128. The decoder forces the last character to 0 and sanitises control
// bytes; `out` holds num×4 bytes.
void protocol_str_to_ints(int *ints, int num, const char *text);
void protocol_ints_to_str(const int *ints, int num, char *out);

// Packed colour: hue in bits 16 and up, saturation in bits 8..15, lightness in bits 0..7.
inline int packed_color(int hue, int sat, int light) {
    return ((hue & 0xff) << 16) | ((sat & 0xff) << 8) | (light & 0xff);
}
inline int packed_color_hue(int color) { return (color >> 16) & 0xff; }
inline int packed_color_sat(int color) { return (color >> 8) & 0xff; }
inline int packed_color_light(int color) { return color & 0xff; }

// The system's own names; "(out of range)" for a value outside the enumeration.
const char *protocol_weapon_name(int weapon);       // "hammer" ... "ninja"
const char *protocol_pickup_name(int type);         // "health", "armor", "weapon", "ninja"
const char *protocol_sound_name(int soundid);       // "gun_fire" ... "ctf_capture"
const char *protocol_emoticon_name(int emoticon);   // "oop" ... "blank2"
