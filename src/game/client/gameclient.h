// The game client: the game-specific half of the program behind the engine's game table.
//
// It validates snapshot items, keeps one record per client slot, evolves and predicts the
// characters with the shared physics, and drives its components through their operations in
// a fixed list order. Everything a server or a demo sends is untrusted: ids are checked before
// they index a table, and items that fail are skipped and counted, never trusted.
// Limits: 16 client slots; at most 64 components and 64 input handlers.
#pragma once
#include "game/client/component.h"
#include "game/gamecore.h"
#include "game/protocol.h"
#include "game/vmath.h"

class SKINS;
class MAPIMAGES;
class EFFECTS;
class PARTICLES;
class BINDS;
class CONTROLS;
class CAMERA;
class SOUNDS;
class VOTING;
class CHAT;
class DAMAGEIND;
class MOTD;
class MENUS;
class CONSOLE;

enum { GAME_MAX_COMPONENTS = 64, GAME_MAX_INPUT = 64 };

// How one pib is drawn.
struct PIB_LOOK {
    int texture = -1;
    VEC4 color_body = VEC4(1, 1, 1, 1);
    VEC4 color_feet = VEC4(1, 1, 1, 1);
    float size = 64.0f;
    int air_jump_ready = 1;   // 0 draws the feet darkened (with cl_airjumpindicator)
};

struct CHARACTER_STATE {
    bool active;
    OBJ_CHARACTER prev;   // evolved to the previous tick
    OBJ_CHARACTER cur;    // evolved to the current tick
};

// Pointers into the engine's current and previous snapshots, valid until the next snapshot.
struct SNAP_STATE {
    const OBJ_CHARACTER *my_character;
    const OBJ_CHARACTER *my_prev_character;
    const OBJ_PLAYER_INFO *my_player_info;
    const OBJ_FLAG *flags[2];
    const OBJ_GAME *game_item;
    const OBJ_PLAYER_INFO *player_items[MAX_CLIENTS];
    int my_client_id;   // -1 when unknown
    int client_count;
    int team_counts[2];
    bool spectating;
    CHARACTER_STATE character_states[MAX_CLIENTS];
};

struct CLIENT_SLOT {
    int use_custom_color;
    int color_body, color_feet;   // packed hue/saturation/lightness
    char name[64];
    char skin_string[64];
    int skin_index;
    int team;
    int emoticon;
    int emoticon_tick;   // client tick it arrived, -1 when none
    PIB_CORE sim_core;
    PIB_LOOK own_look;   // from the client's own choices
    PIB_LOOK look;       // what is drawn: team colours applied
};

// What the engine told the game, for the debug overlay and for tests of the engine's calls through its table.
struct GAME_HOOK_COUNTS {
    int connected;
    int new_snapshots;
    int predictions;
    int prediction_checks;   // predictions compared with the last one for the same tick
    int messages;
    int rcon_lines;
    char last_rcon_line[256];   // sanitised
};

// The player's settings the server shows to everyone (name, skin, colours), as last seen.
struct PLAYER_SETTINGS {
    char name[32];
    char skin[64];
    int use_custom_color, color_body, color_feet;
};

class GAME_CLIENT {
public:
    COMPONENT *all[GAME_MAX_COMPONENTS];
    int num_all;
    COMPONENT *input[GAME_MAX_INPUT];
    int num_input;

    int last_predicted_tick;
    int last_predicted_from;   // the snapshot tick that prediction started from
    int effects_tick;          // -1 after a reset
    bool mute_events;
    bool fresh_snapshot;
    bool fresh_prediction;
    TUNE_SET tuning;
    int server_kind;   // 0 standard, 1 modified game type, 2 standard type with changed tuning
    VEC2 local_pos;
    PIB_CORE predicted_before, predicted_now;
    SNAP_STATE snap;
    CLIENT_SLOT clients[MAX_CLIENTS];
    int rejected_items;   // hostile snapshot items skipped, for the debug overlay
    GAME_HOOK_COUNTS counts;

    CONSOLE *console;
    BINDS *binds;
    PARTICLES *particles;
    MENUS *menus;
    SKINS *skins;
    CHAT *chat;
    DAMAGEIND *damageind;
    CAMERA *camera;
    CONTROLS *controls;
    EFFECTS *effects;
    SOUNDS *sounds;
    MOTD *motd;
    MAPIMAGES *mapimages;
    VOTING *voting;

    // The settings the server got last, the ones seen last and when those changed (counter
    // values): a change is sent once it held for half a second, and at most once a second.
    PLAYER_SETTINGS info_sent, info_seen;
    int64_t info_sent_time, info_seen_time;

    void send_player_info(bool start);
    // Online: sends cl_changeinfo when the settings changed and settled (see info_sent).
    void send_changed_info();
    void full_reset();
    // The bodies of the game table's entries of the same names.
    void register_commands();
    void prefetch();   // names what init loads, for decoding ahead
    void init();
    void connected();
    void state_change(int new_state, int old_state);
    void message(int msg_type, MSG_UNPACKER *u);
    void new_snapshot();
    void predict();
    // The local pib from the current snapshot's tick up to the predicted tick (at most 150).
    void predict_ticks(int current_tick, int predicted_tick);
    // The frame's mouse motion and queued events, offered to the input list in order.
    void dispatch_input();
    void render();
};

extern GAME_CLIENT game_client;

struct GAME_EXPORT;
// The table the program hands to client_register_game.
const GAME_EXPORT *gameclient_export();

// The server kind from the current server's game type: a type starting with "0" (or none known
// yet) keeps `current`; one other than "DM", "TDM", "CTF" is 1; else 0 with the default tuning, 2
// with changed tuning.
int game_server_kind(const char *game_type, const TUNE_SET *tuning, int current);

// True when a client id from a snapshot item or message can index the slot tables.
inline bool snap_client_id_ok(int cid) { return cid >= 0 && cid < MAX_CLIENTS; }
