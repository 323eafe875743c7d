// The game client behind the engine's game table: component lists, snapshot intake, prediction.
#include "game/client/gameclient.h"

#include <cassert>
#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/serverbrowser.h"
#include "engine/client/sound.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "game/client/components/binds.h"
#include "game/client/components/broadcast.h"
#include "game/client/components/camera.h"
#include "game/client/components/chat.h"
#include "game/client/components/console.h"
#include "game/client/components/controls.h"
#include "game/client/components/damageind.h"
#include "game/client/components/debughud.h"
#include "game/client/components/effects.h"
#include "game/client/components/emoticon.h"
#include "game/client/components/hud.h"
#include "game/client/components/items.h"
#include "game/client/components/killmessages.h"
#include "game/client/components/mapimages.h"
#include "game/client/components/maplayers.h"
#include "game/client/components/menus/menus.h"
#include "game/client/components/menus/menus_create.h"
#include "game/client/components/motd.h"
#include "game/client/components/nameplates.h"
#include "game/client/components/particles.h"
#include "game/client/components/players.h"
#include "game/client/components/scoreboard.h"
#include "game/client/components/skins.h"
#include "game/client/components/sounds.h"
#include "game/client/components/voting.h"
#include "game/client/content.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

// The one instance behind the engine's table. The free functions and component callbacks in this
// file reach their shared state through it, while the member functions use the same object as
// this.
GAME_CLIENT game_client;

namespace {

// Past this many predicted ticks in one frame only the last ones are run: the engine keeps no
// older inputs, and a clock jump or a hostile tick must not stall the frame.
enum { PREDICT_MAX_TICKS = 3 * 50 };
// A server can send a bad item or message every tick; the debug log keeps only this many a second.
enum { LOG_LINES_PER_SECOND = 10 };

// The components are static objects, so the pointers in the two lists below and in game_client
// stay valid for the whole run and nobody has to free them.
SKINS skins;
MAPIMAGES mapimages;
// Two instances of one type, because the map is drawn in two passes: all_components puts items and
// players between them, so the foreground covers the players and the background does not.
MAPLAYERS maplayers_background(MAPLAYERS::BACKGROUND);
MAPLAYERS maplayers_foreground(MAPLAYERS::FOREGROUND);
PLAYERS players;
NAMEPLATES nameplates;
BINDS binds;
CONTROLS controls;
CAMERA camera;
EFFECTS effects;
PARTICLES particles;
SOUNDS sounds;
VOTING voting;
ITEMS items;
DAMAGEIND damageind;
HUD hud;
EMOTICON emoticon;
KILLMESSAGES killmessages;
CHAT chat;
BROADCAST broadcast;
DEBUGHUD debughud;
SCOREBOARD scoreboard;
MOTD motd;
CONSOLE console;
MENUS menus;
FONT_SET default_font_set;

// The drawing and broadcast order; components of parts not built yet slot in where they belong.
COMPONENT *const all_components[] = {
    &skins,
    &mapimages,
    &effects,
    &particles,
    &binds,
    &controls,
    &camera,
    &sounds,
    &voting,
    &maplayers_background,
    &particles.render_trails,
    &particles.render_explosions,
    &items,
    &players,
    &maplayers_foreground,
    &nameplates,
    &particles.render_general,
    &damageind,
    &hud,
    &emoticon,
    &killmessages,
    &chat,
    &broadcast,
    &debughud,
    &scoreboard,
    &motd,
    &menus,
    &console,
};
// The order in which input is offered; the first to take an event ends its way.
COMPONENT *const input_components[] = {
    &menus.binder, &binds.special, &console, &chat, &motd, &menus, &emoticon, &controls, &binds,
};
// register_commands copies both lists into fixed arrays of game_client without a bounds check, so
// a list that outgrows its array has to fail here, at compile time.
static_assert(sizeof(all_components) / sizeof(all_components[0]) <= GAME_MAX_COMPONENTS,
              "too many components");
static_assert(sizeof(input_components) / sizeof(input_components[0]) <= GAME_MAX_INPUT,
              "too many input handlers");

// Budget for one kind of log line, counted in windows of one second. The zeroed start state needs
// no set-up: the first call normally finds the window expired and opens a new one.
struct LOG_LIMIT {
    int64_t window_start;
    int lines;
    // Lines refused in the current window. The number is reported by the first call after the
    // window ends, so if no further line comes it stays unreported.
    int suppressed;
};

// Separate budgets, so a flood of invalid items cannot use up the lines meant for malformed
// messages.
LOG_LIMIT invalid_item_log;
LOG_LIMIT weird_message_log;

// True when one more line fits into this second; reports what the last second swallowed.
bool log_allowed(LOG_LIMIT *limit, const char *system) {
    // With 25 calls in one second, the first 10 return true and 15 are counted as suppressed. The
    // next call after that second logs "suppressed 15 lines", opens a new window and is itself
    // allowed as its first line.
    int64_t now = sys_time_get();
    // The second test catches a clock that went backwards. Without it the window would stay open
    // until the clock caught up, and lines would be swallowed all that time.
    if (now - limit->window_start >= sys_time_freq() || now < limit->window_start) {
        if (limit->suppressed > 0)
            sys_log(system, "suppressed %d lines", limit->suppressed);
        limit->window_start = now;
        limit->lines = 0;
        limit->suppressed = 0;
    }
    if (limit->lines >= LOG_LINES_PER_SECOND) {
        limit->suppressed++;
        return false;
    }
    limit->lines++;
    return true;
}

// Packs a record according to its message type and queues it for the server. A record that fails
// to pack is dropped silently, so callers get no sign of it. The record must match the type, since
// it is passed as an untyped pointer.
void send_message(int type, const void *record, int flags) {
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, type, record) == 0)
        client_send_msg(&packer, flags);
}

// ---- console commands ----

void con_team(const CONSOLE_RESULT *result, void *user) {
    GAMEMSG_CL_SETTEAM msg = {console_arg_int(result, 0)};
    send_message(MSGTYPE_CL_SETTEAM, &msg, MSG_VITAL);
}

void con_kill(const CONSOLE_RESULT *result, void *user) { send_message(MSGTYPE_CL_KILL, nullptr, MSG_VITAL); }

// Shared by the CMD_SERVER entries below: typing one of them locally prints this line and changes
// nothing.
void con_server_only(const CONSOLE_RESULT *result, void *user) {
    sys_log("client", "this command is not available on the client");
}

// Not const, because register_commands hands console_add_command a mutable pointer to each entry.
// The table is static, so those pointers remain good if they are kept.
CONSOLE_COMMAND commands[] = {
    {"team", "i", CMD_CLIENT | CMD_NEEDS_SERVER, con_team, nullptr, "Switch team"},
    {"kill", "", CMD_CLIENT | CMD_NEEDS_SERVER, con_kill, nullptr, "Kill yourself"},
    {"tune", "si", CMD_SERVER, con_server_only, nullptr, "Tune variable to value"},
    {"tune_reset", "", CMD_SERVER, con_server_only, nullptr, "Reset tuning"},
    {"tune_dump", "", CMD_SERVER, con_server_only, nullptr, "Dump tuning"},
    {"change_map", "r", CMD_SERVER, con_server_only, nullptr, "Change map"},
    {"restart", "?i", CMD_SERVER, con_server_only, nullptr, "Restart in x seconds"},
    {"broadcast", "r", CMD_SERVER, con_server_only, nullptr, "Broadcast message"},
    {"set_team", "ii", CMD_SERVER, con_server_only, nullptr, "Set team of player to team"},
    {"addvote", "r", CMD_SERVER, con_server_only, nullptr, "Add a voting option"},
};

// ---- snapshot pieces ----

// Calls f(index, info, data) for every item of the current snapshot still valid.
template <class F> void each_item(F f) {
    int num = client_snap_num_items(SNAP_CURRENT);
    for (int index = 0; index < num; index++) {
        SNAP_ITEM_INFO info;
        const void *data = client_snap_get_item(SNAP_CURRENT, index, &info);
        // Each pass fetches the items afresh and skips those without data or with a negative type.
        // That is how an item invalidated by validate_items stays out of the later passes of the
        // same snapshot.
        if (data && info.type >= 0)
            f(index, info, data);
    }
}

// Has to run before anything else reads the snapshot: the later passes cast the raw data to the
// type's struct without looking at its size again.
void validate_items() {
    each_item([](int index, const SNAP_ITEM_INFO &info, const void *data) {
        if (protocol_check_object(info.type, data, info.data_size) == 0)
            return;
        if (config.debug && log_allowed(&invalid_item_log, "game"))
            sys_log("game", "invalidated index=%d type=%d (%s) size=%d id=%d", index, info.type,
                    protocol_object_name(info.type), info.data_size, info.id);
        // The item is invalidated whether or not a line was logged; the debug setting and the log
        // limit affect the output alone.
        client_snap_invalidate_item(SNAP_CURRENT, index);
    });
}

// Events name sound sets by number: one outside the table is skipped.
void snap_events() {
    each_item([](int index, const SNAP_ITEM_INFO &info, const void *data) {
        // A range test, so it relies on the event types being numbered without a gap from
        // OBJTYPE_EXPLOSION to OBJTYPE_DAMAGEIND. An event type added outside that range would be
        // ignored here.
        if (info.type < OBJTYPE_EXPLOSION || info.type > OBJTYPE_DAMAGEIND)
            return;   // not an event; only events are sure to start with a position
        const OBJ_COMMON *event = (const OBJ_COMMON *)data;
        VEC2 pos((float)event->x, (float)event->y);
        if (info.type == OBJTYPE_DAMAGEIND) {
            effects.damage_indicator(pos, angle_to_direction(((const OBJ_DAMAGEIND *)data)->angle));
        } else if (info.type == OBJTYPE_EXPLOSION) {
            effects.explosion(pos);
        } else if (info.type == OBJTYPE_HAMMERHIT) {
            effects.hammer_hit(pos);
        } else if (info.type == OBJTYPE_SPAWN) {
            effects.spawn(pos);
        } else if (info.type == OBJTYPE_DEATH) {
            int cid = ((const OBJ_DEATH *)data)->cid;
            // The client id comes from the server and may be out of range. The death effect is
            // still shown then, without a player's colours, instead of being dropped.
            effects.death(pos, snap_client_id_ok(cid) ? cid : -1);   // -1: the neutral tone
        } else if (info.type == OBJTYPE_SOUNDWORLD) {
            int set = ((const OBJ_SOUND *)data)->soundid;
            if (idx_ok(set, NUM_SOUNDS))
                sounds.play(CHN_WORLD, set, pos);
            else
                game_client.rejected_items++;
        }
    });
}

// Sends random chat lines for the dbg_stress setting. The generator starts from a fixed seed and
// relies on unsigned arithmetic wrapping around, so each run of the program produces the same
// sequence.
void stress_chat() {
    static unsigned state = 12345;
    auto next = [] {
        state = state * 1103515245u + 12345u;
        return (int)(state >> 16);
    };
    char text[64];
    // Gives 0 to 62, so the text and its terminating zero fit the 64 bytes. The shift in next
    // leaves at most 16 bits where unsigned has 32, so the value is not negative and the remainder
    // is usable as a length.
    int length = next() % 63;
    for (int i = 0; i < length; i++)
        text[i] = (char)('a' + next() % 25);
    text[length] = 0;
    GAMEMSG_CL_SAY msg = {next() & 1, text};
    send_message(MSGTYPE_CL_SAY, &msg, MSG_VITAL);
}

// Fills a client's slot from its info item. The caller has checked cid, which indexes the slot
// array directly. The slot outlives the snapshot, so strings and colours are copied into it.
void read_client_info(int cid, const OBJ_CLIENT_INFO *item) {
    CLIENT_SLOT &slot = game_client.clients[cid];
    protocol_ints_to_str(item->name, 6, slot.name);
    sys_str_single_line(slot.name);   // a name is one line wherever it shows: feed, board, chat log
    protocol_ints_to_str(item->skin, 6, slot.skin_string);
    slot.use_custom_color = item->use_custom_color;
    slot.color_body = item->color_body;
    slot.color_feet = item->color_feet;
    // Names of this shape are reserved for special skins a player cannot choose.
    if (slot.skin_string[0] == 'x' || slot.skin_string[1] == '_')
        sys_str_copy(slot.skin_string, "default", sizeof(slot.skin_string));
    // Both calls receive nothing but the slot, so the name, the final skin string and the colours
    // must be in place before them.
    slot_apply_client_info(&slot);
    slot_refresh_look(&slot);
    game_client.snap.client_count++;
}

// Checks the client id and the team before anything is stored, because both are used as array
// indexes below. A rejected item is counted and leaves the slot and the snapshot state untouched.
void read_player_info(int id, const OBJ_PLAYER_INFO *item) {
    SNAP_STATE &snap = game_client.snap;
    int team = item->team;
    if (!snap_client_id_ok(item->cid) || team < TEAM_SPECTATORS || team > TEAM_BLUE) {
        game_client.rejected_items++;
        return;
    }
    game_client.clients[item->cid].team = team;
    // Keeps a pointer into the snapshot, not a copy. It is good until the next snapshot, when
    // new_snapshot clears the whole SNAP_STATE before reading items again.
    snap.player_items[item->cid] = item;
    if (item->local) {
        // A local flag on an id that cannot be ours is ignored: we are then spectating.
        if (snap_client_id_ok(id)) {
            snap.my_client_id = id;
            snap.my_player_info = item;
            if (team == TEAM_SPECTATORS)
                snap.spectating = true;
        } else {
            game_client.rejected_items++;
        }
    }
    // Spectators belong to neither team, and their team number must not be used as an index into
    // the counters.
    if (team != TEAM_SPECTATORS)
        snap.team_counts[team]++;
}

// Makes a client's character active for drawing and prediction. Both need two states to work
// between, so a character missing from the previous snapshot, such as one that has just spawned,
// stays inactive until the next one.
void read_character(int cid, const OBJ_CHARACTER *item) {
    const OBJ_CHARACTER *prev =
        (const OBJ_CHARACTER *)client_snap_find_item(SNAP_PREV, OBJTYPE_CHARACTER, cid);
    if (!prev)
        return;
    CHARACTER_STATE &state = game_client.snap.character_states[cid];
    state.active = true;
    // Copies, because the snapshot items are const and the cores are changed below.
    state.prev = *prev;
    state.cur = *item;
    // A core with a non-zero tick is brought forward to the tick of its own snapshot, so prev and
    // cur end up as states of the two snapshot ticks. A zero tick means the core is used as
    // received.
    if (state.prev.core.tick)
        pib_evolve(&state.prev.core, client_previous_tick());
    if (state.cur.core.tick)
        pib_evolve(&state.cur.core, client_current_tick());
}

void read_items() {
    SNAP_STATE &snap = game_client.snap;
    snap.team_counts[0] = snap.team_counts[1] = 0;
    // Items may come in any order: each case writes its own part of the state and none reads what
    // another has written. Whatever needs several parts together waits until new_snapshot has
    // finished this pass.
    each_item([&](int index, const SNAP_ITEM_INFO &info, const void *data) {
        switch (info.type) {
        case OBJTYPE_CLIENT_INFO:
        case OBJTYPE_CHARACTER:
            // For these two types the item id is the client id and indexes per-client arrays, so
            // it is checked once here for both readers.
            if (!snap_client_id_ok(info.id)) {
                game_client.rejected_items++;
                break;
            }
            if (info.type == OBJTYPE_CLIENT_INFO)
                read_client_info(info.id, (const OBJ_CLIENT_INFO *)data);
            else
                read_character(info.id, (const OBJ_CHARACTER *)data);
            break;
        case OBJTYPE_PLAYER_INFO:
            read_player_info(info.id, (const OBJ_PLAYER_INFO *)data);
            break;
        case OBJTYPE_GAME:
            snap.game_item = (const OBJ_GAME *)data;
            break;
        case OBJTYPE_FLAG:
            snap.flags[info.id % 2] = (const OBJ_FLAG *)data;
            break;
        default:
            break;
        }
    });
}

// Runs with each snapshot, so a game type or tuning that arrived in between takes effect at the
// next one.
void update_server_kind() {
    // The current server's game type arrives with its info reply; until then nothing changes.
    SERVER_INFO info;
    client_server_info(&info);
    // Ends the string before strcmp reads it, whatever the reply put into the buffer.
    info.game_type[sizeof(info.game_type) - 1] = 0;
    game_client.server_kind = game_server_kind(info.game_type, &game_client.tuning, game_client.server_kind);
}

// The same tick predicted twice, from two snapshots: on a clean link both must agree to the bit.
void log_prediction_error(const PIB_CORE &old_before, const PIB_CORE &old_now, const PIB_CORE &new_before,
                          const PIB_CORE &new_now) {
    // The states are compared in network form, as the integers a snapshot would carry. Starting
    // from zero keeps a field that pib_to_net might leave alone from showing up as a difference.
    OBJ_CHARACTER_CORE before_old = {}, before_new = {}, now_old = {}, now_new = {};
    pib_to_net(&old_before, &before_old);
    pib_to_net(&new_before, &before_new);
    pib_to_net(&old_now, &now_old);
    pib_to_net(&new_now, &now_new);
    const int *a = (const int *)&now_old, *b = (const int *)&now_new;
    const int *pa = (const int *)&before_old, *pb = (const int *)&before_new;
    int fields = (int)(sizeof(OBJ_CHARACTER_CORE) / sizeof(int));
    if (memcmp(a, b, sizeof(OBJ_CHARACTER_CORE)) == 0)
        return;
    sys_log("client", "prediction error");
    // Prints the field index, its old and new value, and in brackets both values one tick earlier.
    // A line "3 120 121 (96 96)" says that field 3 still agreed before the tick and diverged
    // during it; unequal numbers in the brackets mean the error is older.
    for (int i = 0; i < fields; i++)
        if (a[i] != b[i])
            sys_log("", "\t%d %d %d  (%d %d)", i, a[i], b[i], pa[i], pb[i]);
}

// Walks game_client.all, which register_commands fills, so that hook has to come before the others
// that use this.
template <class F> void each_component(F f) {
    for (int i = 0; i < game_client.num_all; i++)
        f(game_client.all[i]);
}

}   // namespace

int game_server_kind(const char *game_type, const TUNE_SET *tuning, int current) {
    // An empty type, or one starting with '0', says nothing about the server, so the known kind is
    // kept. "DM", "TDM" and "CTF" give 0 with default tuning and 2 with changed tuning; other
    // names give 1. The comparison is case-sensitive, so "dm" gives 1 too.
    if (game_type[0] == 0 || game_type[0] == '0')
        return current;
    if (strcmp(game_type, "DM") != 0 && strcmp(game_type, "TDM") != 0 && strcmp(game_type, "CTF") != 0)
        return 1;
    return *tuning == TUNE_SET() ? 0 : 2;
}

// ---- GAME_CLIENT ----

void GAME_CLIENT::register_commands() {
    // Starts the hook order: the lists and component pointers are set first, because the
    // components' own register_commands, called further down, may already use them.
    num_all = 0;
    for (COMPONENT *component : all_components)
        all[num_all++] = component;
    num_input = 0;
    for (COMPONENT *component : input_components)
        input[num_input++] = component;
    // The members share their names with the file's static objects. The leading :: picks the
    // object; without it the plain name would mean the member, and the assignment would not do its
    // job.
    this->skins = &::skins;
    this->mapimages = &::mapimages;
    this->binds = &::binds;
    this->controls = &::controls;
    this->camera = &::camera;
    this->menus = &::menus;
    this->console = &::console;
    this->particles = &::particles;
    this->chat = &::chat;
    this->damageind = &::damageind;
    this->effects = &::effects;
    this->sounds = &::sounds;
    this->motd = &::motd;
    this->voting = &::voting;
    snap.my_client_id = -1;

    for (CONSOLE_COMMAND &cmd : commands)
        console_add_command(&cmd);
    each_component([](COMPONENT *c) { c->register_commands(); });
    mute_events = false;
}

// One list for two uses: the array drives prefetch and supplies the count, and the macro passes
// the same 14 sizes to font_set_load as separate arguments. Writing the sizes out twice would risk
// a count that does not match.
#define DEFAULT_FONT_SIZES 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 36
static const int font_sizes[] = {DEFAULT_FONT_SIZES};
enum { NUM_FONT_SIZES = sizeof(font_sizes) / sizeof(font_sizes[0]) };
static const char FONT_METRICS[] = "fonts/default_font%d.tfnt";
static const char FONT_GLYPHS[] = "fonts/default_font%d.png";
static const char FONT_OUTLINES[] = "fonts/default_font%d_b.png";

// Announces the files that init loads afterwards. Names have to be built from the same patterns as
// there: size 12 gives "fonts/default_font12.png" and "fonts/default_font12_b.png".
void GAME_CLIENT::prefetch() {
    for (int size : font_sizes) {
        char name[64];
        sys_str_format(name, sizeof(name), FONT_GLYPHS, size);
        gfx_prefetch_png(name);
        sys_str_format(name, sizeof(name), FONT_OUTLINES, size);
        gfx_prefetch_png(name);
    }
    for (int i = 0; i < content_data.num_images; i++)
        if (content_data.images[i].filename)
            gfx_prefetch_png(content_data.images[i].filename);
    skin_table_prefetch();
    for (int i = 0; i < content_data.num_sound_sets; i++)
        for (int k = 0; k < content_data.sound_sets[i].num_sounds; k++)
            snd_prefetch_wv(content_data.sound_sets[i].sounds[k].filename);
}

// Each loading screen is a whole frame with a swap: one every 50 ms shows the progress as well,
// and the last step is always shown.
static void show_loading(int loaded, int total, int64_t *shown) {
    int64_t now = sys_time_get();
    // A zero in shown means no screen has been drawn yet, so the first call draws. With 48 steps,
    // a call less than 50 ms after the last screen returns early unless loaded has reached 47.
    if (*shown && loaded < total - 1 && now - *shown < sys_time_freq() / 20)
        return;
    *shown = now;
    menus_render_loading((float)loaded / (float)total);
}

// Components are initialised before the fonts, images, skins and sounds are loaded, so their init
// cannot rely on these. The reset at the end comes when everything is in place.
void GAME_CLIENT::init() {
    each_component([](COMPONENT *c) { c->init(); });
    protocol_register_static_sizes();

    int64_t start = sys_time_get();
    // Memory use is read before and after the fonts are loaded; the difference is what the font
    // textures take.
    int memory_before = gfx_memory_usage();
    font_set_load(&default_font_set, FONT_METRICS, FONT_GLYPHS, FONT_OUTLINES, NUM_FONT_SIZES,
                  DEFAULT_FONT_SIZES);
    gfx_text_set_default_font(&default_font_set);
    sys_log("font", "gfx memory used for font textures: %d", gfx_memory_usage() - memory_before);

    game_config.cl_threadsoundloading = 0;
    int total = content_data.num_images + content_data.num_sound_sets, loaded = 0;
    int64_t shown = 0;
    for (int i = 0; i < content_data.num_images; i++) {
        show_loading(loaded, total, &shown);
        content_load_image(&content_data.images[i]);
        loaded++;
    }
    skin_table_load();
    for (int i = 0; i < content_data.num_sound_sets; i++) {
        show_loading(loaded, total, &shown);
        content_load_sound_set(&content_data.sound_sets[i]);
        loaded++;
    }

    each_component([](COMPONENT *c) { c->reset(); });
    double ms = (double)(sys_time_get() - start) * 1000.0 / (double)sys_time_freq();
    sys_log("", "%f.2ms", ms);
    server_kind = 0;
}

void GAME_CLIENT::connected() {
    counts.connected++;
    // A map without a game layer was logged by the index; the world is then empty.
    DATAFILE *map = client_map();
    // Collision and tile runs are built from the layer index, so the index comes first. When it
    // cannot be built, collision is reset, so that the previous map's walls do not linger.
    if (layer_index_build(map) == 0) {
        collision_build();
        tiles_compute_runs();
    } else {
        collision_reset();
    }
    // Each component gets the new map and is then reset at once, before the next component hears
    // of it. A component therefore cannot count on later ones knowing the map yet.
    each_component([map](COMPONENT *c) {
        c->map_loaded(map);
        c->reset();
    });
    server_kind = 0;
    send_player_info(true);
}

void GAME_CLIENT::full_reset() {
    // Effects play for ticks above this number. Left at an old server's high tick, it would
    // silence the predicted sounds on a new server whose ticks start low.
    effects_tick = -1;
    // Drops the pointers into the old connection's snapshots together with the rest of the state.
    snap = SNAP_STATE();
    snap.my_client_id = -1;
    for (CLIENT_SLOT &slot : clients) {
        slot.name[0] = 0;
        slot.skin_index = 0;
        slot.team = 0;
        slot.emoticon = 0;
        slot.emoticon_tick = -1;
        slot.own_look.texture = skin_table_entry(0)->tint_texture;
        slot.own_look.color_body = VEC4(1, 1, 1, 1);
        slot.own_look.color_feet = VEC4(1, 1, 1, 1);
        slot_refresh_look(&slot);
    }
    each_component([](COMPONENT *c) { c->reset(); });
}

void GAME_CLIENT::state_change(int new_state, int old_state) {
    // The connection closes the map after these: nothing may go on reading it.
    if (new_state == CLIENT_OFFLINE || new_state == CLIENT_LOADING)
        layer_index_reset();
    // The shared state is cleared before the components hear of the change, so they find empty
    // slots and no local player.
    full_reset();
    each_component([&](COMPONENT *c) { c->state_changed(new_state, old_state); });
}

// A copy of the settings that the server is told about. The memset clears padding and the unused
// string tails; leftovers there would look like a change to memcmp although no setting had
// changed.
static PLAYER_SETTINGS player_settings_now() {
    PLAYER_SETTINGS now;
    memset(&now, 0, sizeof(now));   // compared byte-wise
    sys_str_copy(now.name, client_config.player_name, sizeof(now.name));
    sys_str_copy(now.skin, game_config.player_skin, sizeof(now.skin));
    now.use_custom_color = game_config.player_use_custom_color;
    now.color_body = game_config.player_color_body;
    now.color_feet = game_config.player_color_feet;
    return now;
}

// Introduces the player with the start message after a map is loaded, and with the change message
// afterwards.
void GAME_CLIENT::send_player_info(bool start) {
    GAMEMSG_CL_STARTINFO info = {client_config.player_name, game_config.player_skin,
                                 game_config.player_use_custom_color, game_config.player_color_body,
                                 game_config.player_color_feet};
    // While the hue loop runs the server shows its colour; a new name or skin must not undo it.
    if (!start && game_config.cl_hueloop_color) {
        info.use_custom_color = 1;
        // Puts the hue in the third byte, 0xff in the second and zero in the lowest: a hue of 10
        // gives 0x0aff00.
        info.color_body = info.color_feet = hue_cycle_hue() * 65536 + 0xff00;
    }
    send_message(start ? MSGTYPE_CL_STARTINFO : MSGTYPE_CL_CHANGEINFO, &info, MSG_VITAL);
    // Records the configured settings, not the hue loop's colours, so the running loop does not
    // count as a changed setting. Both times start again here, which holds the next change back
    // for at least a second.
    info_sent = info_seen = player_settings_now();
    info_sent_time = info_seen_time = sys_time_get();
}

// Called with each new snapshot, so that is how often changes are noticed. A change is sent once
// the settings have rested for half a second and a full second has passed since the last send.
// Keys typed at 0.0, 0.2 and 0.4 s lead to one message at about 0.9 s. Settings changed back in
// time send nothing.
void GAME_CLIENT::send_changed_info() {
    if (client_connection_state() != CLIENT_ONLINE)
        return;
    PLAYER_SETTINGS now = player_settings_now();
    int64_t time = sys_time_get(), freq = sys_time_freq();
    if (memcmp(&now, &info_seen, sizeof(now)) != 0) {
        info_seen = now;
        info_seen_time = time;
    }
    // A name typed letter by letter or a dragged colour slider is one change, not dozens.
    if (memcmp(&now, &info_sent, sizeof(now)) != 0 && time - info_seen_time >= freq / 2 &&
        time - info_sent_time >= freq)
        send_player_info(false);
}

void GAME_CLIENT::message(int msg_type, MSG_UNPACKER *u) {
    counts.messages++;
    // Tuning has its own reader and is not passed on to the components. A message that fails to
    // read leaves the old tuning in force, since it is parsed into a local set first.
    if (msg_type == MSGTYPE_SV_TUNEPARAMS) {
        TUNE_SET params;
        if (tune_read_message(u, &params) == 0) {
            server_kind = 0;
            tuning = params;
        }
        return;
    }
    const void *msg = protocol_read_message(u, msg_type);
    if (!msg) {
        if (log_allowed(&weird_message_log, "client"))
            sys_log("client", "dropped weird message '%s' (%d), failed on '%s'",
                    protocol_message_name(msg_type), msg_type, protocol_read_failure());
        return;
    }
    // Components see the message before the client acts on it, so their state is up to date when
    // the game is entered below. The unpacked record is shared by all of them.
    each_component([&](COMPONENT *c) { c->handle_message(msg_type, msg); });

    if (msg_type == MSGTYPE_SV_READYTOENTER) {
        client_enter_game();
    } else if (msg_type == MSGTYPE_SV_EMOTICON) {
        const GAMEMSG_SV_EMOTICON *emoticon = (const GAMEMSG_SV_EMOTICON *)msg;
        assert(snap_client_id_ok(emoticon->cid));   // the reader rejects anything else
        // The assert disappears in builds with NDEBUG; this test still guards the array index
        // there.
        if (snap_client_id_ok(emoticon->cid)) {
            clients[emoticon->cid].emoticon = emoticon->emoticon;
            clients[emoticon->cid].emoticon_tick = client_current_tick();
        }
    } else if (msg_type == MSGTYPE_SV_SOUNDGLOBAL) {
        if (!mute_events)
            sounds->play(CHN_GLOBAL, ((const GAMEMSG_SV_SOUNDGLOBAL *)msg)->soundid, VEC2(0, 0));
    }
}

// Rebuilds the state from the new snapshot, in a fixed order: clear, validate, play events, read
// items, then derive what needs several items together. What is not in this snapshot is thereby
// gone from snap, while the client slots keep their contents.
void GAME_CLIENT::new_snapshot() {
    counts.new_snapshots++;
    fresh_snapshot = true;
    snap = SNAP_STATE();
    snap.my_client_id = -1;

    validate_items();
    if (!mute_events)
        snap_events();
    if (config.dbg_stress && client_current_tick() % 100 == 0)
        stress_chat();
    // The hue step comes before the check for changed settings, so a change sent with this
    // snapshot carries the current hue.
    hue_cycle_step();
    send_changed_info();
    read_items();

    // Without an accepted local player item there is no pib to follow or predict, so the client
    // counts as spectating.
    if (snap.my_client_id < 0) {
        snap.spectating = true;
    } else if (snap.character_states[snap.my_client_id].active) {
        const CHARACTER_STATE &me = snap.character_states[snap.my_client_id];
        // Points into snap itself, at the copies already brought forward to the snapshot ticks,
        // not at the raw items. Replacing snap invalidates both pointers, which is why they are
        // set anew here.
        snap.my_character = &me.cur;
        snap.my_prev_character = &me.prev;
        local_pos = VEC2((float)me.cur.core.x, (float)me.cur.core.y);
    }
    update_server_kind();
    // Done again for all slots now that teams, the game item and the server kind are known;
    // read_client_info may have refreshed a slot before its team was read.
    for (CLIENT_SLOT &slot : clients)
        slot_refresh_look(&slot);
}

void GAME_CLIENT::predict() { predict_ticks(client_current_tick(), client_predicted_tick()); }

// Starts from the characters of the current snapshot and simulates them up to the predicted tick.
// The whole stretch is run again on each call, so a new snapshot corrects earlier guesses by
// itself. The results are predicted_before and predicted_now, the local pib around the last tick.
void GAME_CLIENT::predict_ticks(int current_tick, int predicted_tick) {
    counts.predictions++;
    // Saved before the loop overwrites them: they are last time's result, which the check at the
    // end compares with the new one.
    PIB_CORE old_before = predicted_before, old_now = predicted_now;
    int me = snap.my_client_id;
    if (!snap_client_id_ok(me) || !snap.character_states[me].active)
        return;

    // Nothing moves while the game is paused, so the two snapshot states stand in for the
    // predicted ones and render still has a valid pair to blend.
    if (snap.game_item && snap.game_item->paused) {
        if (snap.my_character)
            pib_from_net(&predicted_now, &snap.my_character->core);
        if (snap.my_prev_character)
            pib_from_net(&predicted_before, &snap.my_prev_character->core);
        return;
    }

    PIB_WORLD world;
    world.tuning = tuning;
    // Active characters take part, not just the local one, because the cores share a world and can
    // affect each other. Inactive clients must leave a null entry in world.cores, which the loops
    // below skip.
    for (int c = 0; c < MAX_CLIENTS; c++) {
        if (!snap.character_states[c].active)
            continue;
        PIB_CORE &core = clients[c].sim_core;
        core = PIB_CORE();
        core.world = &world;
        world.cores[c] = &core;
        pib_from_net(&core, &snap.character_states[c].cur.core);
    }

    PIB_CORE *local = world.cores[me];
    // In 64 bits: hostile or wrapped ticks near the int limits must not overflow the loop.
    int64_t first = (int64_t)current_tick + 1, last = predicted_tick;
    // From tick 1000 to 1200, first becomes 1200 - 150 + 1 = 1051 and 150 ticks are run. A stretch
    // of exactly 150 ticks, 1001 to 1150, has a difference of 149 and is left alone.
    if (last - first >= PREDICT_MAX_TICKS)
        first = last - PREDICT_MAX_TICKS + 1;
    // The tick predicted last time is predicted again from a newer snapshot and compared, also
    // when the predicted tick has moved on since: frames slower than a tick must not skip the check.
    int64_t check_tick = last_predicted_tick;
    // Repeating a prediction from the same snapshot would prove nothing, so a new starting tick is
    // required. If tick 104 was predicted from 100 and the client now predicts 106 from 102, the
    // loop passes 104 again and can compare it.
    bool check = config.debug && game_config.cl_predict && current_tick != last_predicted_from &&
                 check_tick >= first && check_tick <= last;
    PIB_CORE check_before, check_now;
    for (int64_t t = first; t <= last; t++) {
        int tick = (int)t;
        if (tick == last)
            predicted_before = *local;
        if (t == check_tick)
            check_before = *local;
        // Two passes: the pibs all handle their input and tick before the first one moves. In a
        // single pass, those late in the list would react to others that had already moved.
        for (int c = 0; c < MAX_CLIENTS; c++) {
            PIB_CORE *core = world.cores[c];
            if (!core)
                continue;
            // Inputs of other players are not known here, so they tick with an empty one. The
            // local pib gets the same when no input is stored for the tick.
            core->input = OBJ_PLAYER_INPUT();
            if (c == me) {
                const int *input = client_input_for_tick(tick);
                if (input)
                    sys_copy_bytes(&core->input, input, sizeof(core->input));
                pib_tick(core, true);
            } else {
                pib_tick(core, false);
            }
        }
        for (PIB_CORE *core : world.cores) {
            if (!core)
                continue;
            pib_move(core);
            // Rounds to what the network can carry. The server's state arrives rounded as well, so
            // skipping this would let small fractions build up into prediction errors.
            pib_quantize(core);
        }
        // Ticks are predicted again frame after frame, but their sounds must play once. If 101 to
        // 104 were run before and 101 to 105 are run now, only 105 gets past this test.
        if (tick > effects_tick) {
            effects_tick = tick;
            fresh_prediction = true;
            int events = local->tick_events;
            if (events & PIB_EVENT_GROUND_JUMP)
                sounds->play_and_record(CHN_WORLD, SOUND_PLAYER_JUMP, local->pos);
            if (events & PIB_EVENT_HOOK_ATTACH_GROUND)
                sounds->play_and_record(CHN_WORLD, SOUND_HOOK_ATTACH_GROUND, local->pos);
            if (events & PIB_EVENT_HOOK_HIT_NOHOOK)
                sounds->play_and_record(CHN_WORLD, SOUND_HOOK_NOATTACH, local->pos);
        }
        if (tick == last)
            predicted_now = *local;
        if (t == check_tick)
            check_now = *local;
    }
    // The copies outlive this frame's world.
    predicted_before.world = nullptr;
    predicted_now.world = nullptr;

    if (check) {
        counts.prediction_checks++;
        log_prediction_error(old_before, old_now, check_before, check_now);
    }
    // Remembered for the check in a later call. The early returns above skip this, so the last
    // real prediction stays on record.
    last_predicted_tick = predicted_tick;
    last_predicted_from = current_tick;
}

// What the player's keys go to: the chat, a menu (or the console, which eats the releases of keys
// held when it opened, like a menu: the pib stops) or the game.
static int player_state() {
    // An open chat takes precedence over a menu or console. A console that is still sliding counts
    // as open, since anything but CONSOLE_CLOSED does.
    bool in_menu = menus_is_active() || console.console_state != CONSOLE_CLOSED;
    return chat.mode != CHAT_CLOSED ? PLAYERSTATE_CHATTING
           : in_menu                ? PLAYERSTATE_IN_MENU
                                    : PLAYERSTATE_PLAYING;
}

// Offers mouse movement first and then the events, in the order of input_components. The handlers
// are asked anew for each event, so one that opens a menu can change who gets the next event in
// the same frame.
void GAME_CLIENT::dispatch_input() {
    int mx = 0, my = 0;
    inp_mouse_relative(&mx, &my);
    if (mx != 0 || my != 0)
        for (int i = 0; i < num_input; i++)
            if (input[i]->mouse_moved((float)mx, (float)my))
                break;
    // The right stick is no event: it aims only while nothing else has the input.
    float sx, sy;
    if (inp_joystick_stick(INP_STICK_RIGHT, &sx, &sy) && player_state() == PLAYERSTATE_PLAYING)
        controls->stick_aim(sx, sy, client_frame_time());
    for (int e = 0; e < inp_num_events(); e++) {
        INPUT_EVENT event = inp_get_event(e);
        for (int i = 0; i < num_input; i++)
            if (input[i]->handle_input(event))
                break;
    }
    // Without this the same events would be offered again in the next frame.
    inp_clear_events();
}

void GAME_CLIENT::render() {
    const OBJ_CHARACTER *cur = snap.my_character, *prev = snap.my_prev_character;
    if (game_config.cl_predict && client_connection_state() != CLIENT_DEMO) {
        // For a dead pib or a finished game, the blend is skipped and local_pos keeps the position
        // new_snapshot took from the snapshot.
        if (cur && cur->health >= 0 && !(snap.game_item && snap.game_item->game_over))
            local_pos = mix(predicted_before.pos, predicted_now.pos, client_intra_pred_tick());
    } else if (cur && prev) {
        // Without prediction, or in a demo, the position lies between the last two snapshots: a
        // factor of 0.25 between x 100 and x 140 gives 110.
        local_pos = mix(VEC2((float)prev->core.x, (float)prev->core.y),
                        VEC2((float)cur->core.x, (float)cur->core.y), client_intra_tick());
    }

    each_component([](COMPONENT *c) { c->render(); });
    // Cleared after the components have drawn, so they see a new snapshot or prediction flagged
    // during one frame.
    fresh_snapshot = false;
    fresh_prediction = false;
}

// ---- the engine's table ----

namespace {

// The engine's table holds plain function pointers, which cannot point at member functions, so
// these wrappers forward the calls to game_client.
void export_register_commands() { game_client.register_commands(); }
void export_prefetch() { game_client.prefetch(); }
void export_init() { game_client.init(); }
void export_input() { game_client.dispatch_input(); }
void export_render() { game_client.render(); }
void export_save_config() {
    each_component([](COMPONENT *c) { c->save_config(); });
}
void export_shutdown() {
    host_shutdown();   // the hosted server ends with the client
    menus_shutdown();
}
void export_state_change(int new_state, int old_state) { game_client.state_change(new_state, old_state); }
void export_connected() { game_client.connected(); }
void export_message(int id, MSG_UNPACKER *u) { game_client.message(id, u); }

void export_refused() {
    menus.popup = POPUP_DISCONNECTED;   // shows client_error_string
    menus_set_active(true);
}

void export_rcon_line(const char *text) {
    GAME_HOOK_COUNTS &counts = game_client.counts;
    counts.rcon_lines++;
    // Control bytes from the server must not reach a terminal the log is echoed to.
    char line[512];
    // The text is const, so it is cleaned in a local copy of limited length. Both the stored last
    // line and the console get the cleaned copy, not the original.
    sys_str_copy(line, text, sizeof(line));
    sys_str_sanitize(line);
    sys_str_copy(counts.last_rcon_line, line, sizeof(counts.last_rcon_line));
    console.print_to(CONSOLE_REMOTE, line);
}

void export_new_snapshot() { game_client.new_snapshot(); }
void export_predict() { game_client.predict(); }

// The input goes out with what the player is doing, so controls can hold the pib still while the
// keys belong to the chat or a menu.
int export_snap_input(int *data) { return controls.snap_input(data, player_state()); }

const char *export_item_name(int type) { return protocol_object_name(type); }

// A console fully closed or fully open counts as still. In its other states it is moving and needs
// the full frame rate.
int export_screen_still() {
    // The menus' background drifts too slowly to need more than the idle rate.
    return console.console_state == CONSOLE_CLOSED || console.console_state == CONSOLE_OPEN;
}

// Filled by position, so the order must match the fields of GAME_EXPORT. Several entries have the
// same signature, and the compiler would accept two of those swapped.
const GAME_EXPORT game_exports = {
    export_register_commands, export_prefetch,     export_init,         export_input,     export_render,
    export_save_config,       export_shutdown,     export_state_change, export_connected, export_message,
    export_rcon_line,         export_refused,      export_new_snapshot, export_predict,   export_snap_input,
    export_item_name,         export_screen_still,
};

}   // namespace

const GAME_EXPORT *gameclient_export() { return &game_exports; }
