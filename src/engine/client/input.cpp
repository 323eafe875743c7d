/*
 * Gathers keyboard, mouse, text and gamepad input from SDL under one key numbering. Each
 * inp_update swaps two frames of key tables, samples what is held and then drains SDL's events,
 * which add presses, counts and queue entries through key_event. Pads are merged in pad_state
 * first, so several act as one. The tables answer questions about this update and the one before,
 * while queued events pile up until inp_clear_events. Both state records are plain globals without
 * locking.
 */
#include "engine/client/input.h"

#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/client/client_config.h"

namespace {

// keys and presses hold two frames each: index `current` is the latest inp_update, `current ^ 1`
// the one before it.
struct INPUT_STATE {
    unsigned char keys[2][INP_KEY_TABLE];
    unsigned char presses[2][INP_KEY_TABLE];
    int current;
    INPUT_EVENT events[INP_MAX_EVENTS];
    int num_events;
    int mouse_captured;
    int64_t last_release;       // SDL event time in ms, -1 before the first
    int64_t release_interval;   // ms
    int quit_requested;
    int64_t last_activity;   // sys_time_get of the last key, button, wheel, text or motion
};

// INT64_MAX as the release interval keeps inp_mouse_doubleclick at 0 until two left releases have
// been seen.
INPUT_STATE inp = {{}, {}, 0, {}, 0, 0, -1, INT64_MAX, 0, 0};

enum { MAX_PADS = 4, NUM_PAD_KEYS = KEY_JOY_END - KEY_JOY_FIRST };

struct PAD {
    SDL_GameController *controller;   // null: a free slot
    SDL_JoystickID id;
    // Indexed by key code minus KEY_JOY_FIRST, as are the other pad key arrays. This one is the
    // pad's own state, before it is merged with the others.
    unsigned char held[NUM_PAD_KEYS];
    float axes[SDL_CONTROLLER_AXIS_MAX];   // -1..1 (triggers 0..1)
};

struct PAD_STATE {
    PAD pads[MAX_PADS];
    unsigned char held[NUM_PAD_KEYS];   // over all pads, as the queue last heard it
    int subsystem;                      // SDL's game controller subsystem is up
};

PAD_STATE pad_state;

char key_names[KEY_LAST][16];

void build_key_names() {
    // Entry 0 is filled by the first run, so its first character doubles as the mark that the
    // table is built.
    if (key_names[0][0])
        return;
    // Each code first gets its number as a name, so one that nothing below names still has a
    // distinct one: code 5 stays "&5". The later steps overwrite these, so this has to run first.
    for (int i = 0; i < KEY_LAST; i++)
        sys_str_format(key_names[i], sizeof(key_names[i]), "&%d", i);
    struct {
        int key;
        const char *name;
    } named[] = {
        {0, "first"},
        {8, "backspace"},
        {9, "tab"},
        {12, "clear"},
        {13, "return"},
        {19, "pause"},
        {27, "escape"},
        {32, "space"},
        {33, "exclaim"},
        {34, "quotedbl"},
        {35, "hash"},
        {36, "dollar"},
        {38, "ampersand"},
        {39, "quote"},
        {40, "leftparen"},
        {41, "rightparen"},
        {42, "asterisk"},
        {43, "plus"},
        {44, "comma"},
        {45, "minus"},
        {46, "period"},
        {47, "slash"},
        {58, "colon"},
        {59, "semicolon"},
        {60, "less"},
        {61, "equals"},
        {62, "greater"},
        {63, "question"},
        {64, "at"},
        {91, "leftbracket"},
        {92, "backslash"},
        {93, "rightbracket"},
        {94, "caret"},
        {95, "underscore"},
        {96, "backquote"},
        {127, "delete"},
        {266, "kp_period"},
        {267, "kp_divide"},
        {268, "kp_multiply"},
        {269, "kp_minus"},
        {270, "kp_plus"},
        {271, "kp_enter"},
        {272, "kp_equals"},
        {273, "up"},
        {274, "down"},
        {275, "right"},
        {276, "left"},
        {277, "insert"},
        {278, "home"},
        {279, "end"},
        {280, "pageup"},
        {281, "pagedown"},
        {300, "numlock"},
        {301, "capslock"},
        {302, "scrollock"},
        {303, "rshift"},
        {304, "lshift"},
        {305, "rctrl"},
        {306, "lctrl"},
        {307, "ralt"},
        {308, "lalt"},
        {309, "rmeta"},
        {310, "lmeta"},
        {311, "lsuper"},
        {312, "rsuper"},
        {313, "mode"},
        {314, "compose"},
        {315, "help"},
        {316, "print"},
        {317, "sysreq"},
        {318, "break"},
        {319, "menu"},
        {320, "power"},
        {321, "euro"},
        {322, "undo"},
        {323, "mouse1"},
        {324, "mouse2"},
        {325, "mouse3"},
        {326, "mouse4"},
        {327, "mouse5"},
        {328, "mouse6"},
        {329, "mouse7"},
        {330, "mouse8"},
        {331, "mousewheelup"},
        {332, "mousewheeldown"},
        {333, "joy_a"},
        {334, "joy_b"},
        {335, "joy_x"},
        {336, "joy_y"},
        {337, "joy_back"},
        {338, "joy_guide"},
        {339, "joy_start"},
        {340, "joy_lstick"},
        {341, "joy_rstick"},
        {342, "joy_lb"},
        {343, "joy_rb"},
        {344, "joy_dpad_up"},
        {345, "joy_dpad_down"},
        {346, "joy_dpad_left"},
        {347, "joy_dpad_right"},
        {348, "joy_misc1"},
        {349, "joy_paddle1"},
        {350, "joy_paddle2"},
        {351, "joy_paddle3"},
        {352, "joy_paddle4"},
        {353, "joy_touchpad"},
        {354, "joy_lt"},
        {355, "joy_rt"},
        {356, "joy_left"},
        {357, "joy_right"},
        {358, "joy_up"},
        {359, "joy_down"},
    };
    // The codes index key_names directly and have to stay below KEY_LAST.
    for (auto &n : named)
        sys_str_copy(key_names[n.key], n.name, sizeof(key_names[n.key]));
    for (int i = 0; i < 10; i++) {
        sys_str_format(key_names['0' + i], 16, "%d", i);
        sys_str_format(key_names[KEY_KP0 + i], 16, "kp%d", i);
    }
    for (int i = 0; i < 26; i++)
        sys_str_format(key_names['a' + i], 16, "%c", 'a' + i);
    for (int i = 0; i < 96; i++)
        sys_str_format(key_names[KEY_WORLD_0 + i], 16, "world_%d", i);
    for (int i = 0; i < 15; i++)
        sys_str_format(key_names[KEY_F1 + i], 16, "f%d", i + 1);
}

// SDL2 key codes onto the classic numbering, so binds stored as numbers keep their meaning.
// ASCII keys and Latin-1 layout characters (160..255, the old "world" keys) keep their value.
int translate_key(SDL_Keycode sym) {
    // SDL's code for a key that types a character is that character, letters in lower case. Keys
    // without one have bit 30 set and go on to the cases below.
    if ((sym >= 0 && sym < 128) || (sym >= 160 && sym < 256))
        return (int)sym;
    // SDL puts keypad 0 after 9, so 0 has a case of its own. Keypad 7 gives KEY_KP0 + 1 + 6.
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9)
        return KEY_KP0 + 1 + (int)(sym - SDLK_KP_1);
    if (sym >= SDLK_F1 && sym <= SDLK_F12)
        return KEY_F1 + (int)(sym - SDLK_F1);
    // SDL's codes for F13 to F15 do not follow on from F12, hence the second range. F14 gives
    // KEY_F1 + 12 + 1.
    if (sym >= SDLK_F13 && sym <= SDLK_F15)
        return KEY_F1 + 12 + (int)(sym - SDLK_F13);
    switch (sym) {
    case SDLK_KP_0:
        return KEY_KP0;
    case SDLK_KP_PERIOD:
        return KEY_KP_PERIOD;
    case SDLK_KP_DIVIDE:
        return KEY_KP_DIVIDE;
    case SDLK_KP_MULTIPLY:
        return KEY_KP_MULTIPLY;
    case SDLK_KP_MINUS:
        return KEY_KP_MINUS;
    case SDLK_KP_PLUS:
        return KEY_KP_PLUS;
    case SDLK_KP_ENTER:
        return KEY_KP_ENTER;
    case SDLK_KP_EQUALS:
        return KEY_KP_EQUALS;
    case SDLK_UP:
        return KEY_UP;
    case SDLK_DOWN:
        return KEY_DOWN;
    case SDLK_RIGHT:
        return KEY_RIGHT;
    case SDLK_LEFT:
        return KEY_LEFT;
    case SDLK_INSERT:
        return KEY_INSERT;
    case SDLK_HOME:
        return KEY_HOME;
    case SDLK_END:
        return KEY_END;
    case SDLK_PAGEUP:
        return KEY_PAGEUP;
    case SDLK_PAGEDOWN:
        return KEY_PAGEDOWN;
    case SDLK_NUMLOCKCLEAR:
        return KEY_NUMLOCK;
    case SDLK_CAPSLOCK:
        return KEY_CAPSLOCK;
    case SDLK_SCROLLLOCK:
        return KEY_SCROLLOCK;
    case SDLK_RSHIFT:
        return KEY_RSHIFT;
    case SDLK_LSHIFT:
        return KEY_LSHIFT;
    case SDLK_RCTRL:
        return KEY_RCTRL;
    case SDLK_LCTRL:
        return KEY_LCTRL;
    case SDLK_RALT:
        return KEY_RALT;
    case SDLK_LALT:
        return KEY_LALT;
    case SDLK_LGUI:
        return KEY_LSUPER;
    case SDLK_RGUI:
        return KEY_RSUPER;
    case SDLK_MODE:
        return KEY_MODE;
    case SDLK_HELP:
        return KEY_HELP;
    case SDLK_PRINTSCREEN:
        return KEY_PRINT;
    case SDLK_SYSREQ:
        return KEY_SYSREQ;
    case SDLK_PAUSE:
        return KEY_PAUSE;
    case SDLK_CLEAR:
        return KEY_CLEAR;
    case SDLK_APPLICATION:
        return KEY_MENU;
    case SDLK_MENU:
        return KEY_MENU;
    case SDLK_POWER:
        return KEY_POWER;
    case SDLK_CURRENCYUNIT:
        return KEY_EURO;
    case SDLK_UNDO:
        return KEY_UNDO;
    default:
        return -1;   // no classic code: dropped
    }
}

// SDL counts middle before right, the key codes here right before middle. The extra buttons go to
// 6 and 7, as 4 and 5 were the wheel. Unknown buttons give -1, which key_event drops.
int mouse_button_key(int button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return KEY_MOUSE_1;
    case SDL_BUTTON_RIGHT:
        return KEY_MOUSE_2;
    case SDL_BUTTON_MIDDLE:
        return KEY_MOUSE_3;
    case SDL_BUTTON_X1:
        return KEY_MOUSE_6;
    case SDL_BUTTON_X2:
        return KEY_MOUSE_7;
    default:
        return -1;
    }
}

// When the queue is full the new event is lost and the older ones stay. Key tables and counters do
// not depend on this, as key_event updates them first.
void queue_event(int flags, unsigned char ch, int key) {
    if (inp.num_events >= INP_MAX_EVENTS)
        return;
    inp.events[inp.num_events++] = INPUT_EVENT{flags, ch, key};
}

// The common path for keys, buttons, wheel and pads. Codes outside the table, including the -1 of
// the translators, are ignored here, so callers need not check.
void key_event(int key, int action) {
    if (key < 0 || key >= INP_KEY_TABLE)
        return;
    unsigned char &count = inp.presses[inp.current][key];
    // Moves on presses and releases alike, so a quick tap adds 2. It stops at 255 instead of
    // wrapping to 0.
    if (count < 255)
        count++;
    // A release does not clear the entry, so a key tapped between two updates still reads as
    // pressed for one update.
    if (action == INPFLAG_PRESS)
        inp.keys[inp.current][key] = 1;
    queue_event(action, 0, key);
}

// ---- gamepads ----

PAD *find_pad(SDL_JoystickID id) {
    // A free slot has id 0, which can also be a real instance id, so the controller has to be
    // checked too.
    for (PAD &pad : pad_state.pads)
        if (pad.controller && pad.id == id)
            return &pad;
    return nullptr;
}

// A key is held while any pad holds it; the queue hears of each change once.
void sync_pad_key(int index) {
    unsigned char held = 0;
    for (const PAD &pad : pad_state.pads)
        held |= pad.controller ? pad.held[index] : 0;
    // If two pads hold the same button and one lets go, the merged state stays 1 and no release is
    // queued.
    if (held == pad_state.held[index])
        return;
    pad_state.held[index] = held;
    key_event(KEY_JOY_FIRST + index, held ? INPFLAG_PRESS : INPFLAG_RELEASE);
}

// The key must lie in the pad range, as it becomes an array index unchecked.
void set_pad_key(PAD *pad, int key, int held) {
    pad->held[key - KEY_JOY_FIRST] = held ? 1 : 0;
    sync_pad_key(key - KEY_JOY_FIRST);
}

// Past `threshold` presses; only back under 80 % of it releases, so a stick resting on the edge
// does not chatter.
int past(float value, float threshold, int held) {
    // With a threshold of 0.5, a value of 0.45 keeps a held key held but does not press a free
    // one; at 0.4 or less the key is let go.
    return held ? value > threshold * 0.8f : value > threshold;
}

void update_axis_keys(PAD *pad) {
    // The setting is a percentage. At 100 no stick key can be pressed, since a full push of 1.0 is
    // not above 1.0.
    float dead = client_config.inp_joystick_deadzone / 100.0f;
    // Up jumps: it takes half the travel at least, so running with the stick a little tilted
    // does not jump.
    float vertical = dead > 0.5f ? dead : 0.5f;
    // SDL's y axis grows downwards, so up is tested with -y.
    float x = pad->axes[SDL_CONTROLLER_AXIS_LEFTX], y = pad->axes[SDL_CONTROLLER_AXIS_LEFTY];
    struct {
        int key;
        float value, threshold;
    } keys[] = {
        {KEY_JOY_STICK_LEFT, -x, dead},
        {KEY_JOY_STICK_RIGHT, x, dead},
        {KEY_JOY_STICK_UP, -y, vertical},
        {KEY_JOY_STICK_DOWN, y, vertical},
        {KEY_JOY_LEFTTRIGGER, pad->axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT], 0.5f},
        {KEY_JOY_RIGHTTRIGGER, pad->axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT], 0.5f},
    };
    // Each axis event tests all six keys again. That is harmless, as only a change of the merged
    // state reaches the queue.
    for (auto &k : keys)
        set_pad_key(pad, k.key, past(k.value, k.threshold, pad->held[k.key - KEY_JOY_FIRST]));
}

void open_pad(int device_index) {
    if (!SDL_IsGameController(device_index))
        return;
    // The device index can shift as devices come and go; the instance id stays with the device
    // while it is connected, so duplicates are found by id.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (find_pad(id))
        return;   // announced twice: at start-up and by the scan
    PAD *slot = nullptr;
    for (PAD &pad : pad_state.pads)
        if (!pad.controller && !slot)
            slot = &pad;
    if (!slot) {
        sys_log("input", "gamepad ignored, %d are connected already", MAX_PADS);
        return;
    }
    SDL_GameController *controller = SDL_GameControllerOpen(device_index);
    if (!controller) {
        sys_log("input", "gamepad could not be opened: %s", SDL_GetError());
        return;
    }
    *slot = PAD{};
    slot->controller = controller;
    // Later button, axis and removal events name the pad by this id.
    slot->id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    const char *name = SDL_GameControllerName(controller);
    sys_log("input", "gamepad connected: %s", name ? name : "unnamed");
}

// Everything it held is released through the queue, so no command stays pressed.
void close_pad(PAD *pad) {
    // Cleared while the pad still has its slot: each merge then sees it holding nothing, and a key
    // that another pad holds stays pressed.
    memset(pad->held, 0, sizeof(pad->held));
    for (int i = 0; i < NUM_PAD_KEYS; i++)
        sync_pad_key(i);
    // Read before the close, because the name belongs to the controller.
    const char *name = SDL_GameControllerName(pad->controller);
    sys_log("input", "gamepad removed: %s", name ? name : "unnamed");
    SDL_GameControllerClose(pad->controller);
    *pad = PAD{};
}

// The raw range is -32768 to 32767. A divisor for each side makes both ends exactly -1 and 1;
// dividing by 32767 alone would go slightly past -1.
float axis_value(Sint16 raw) { return raw < 0 ? raw / 32768.0f : raw / 32767.0f; }

// Returns 1 when the event was a gamepad's.
int pad_event(const SDL_Event &event) {
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        // For this event `which` is a device index; in the other pad events it is an instance id.
        open_pad(event.cdevice.which);
        return 1;
    case SDL_CONTROLLERDEVICEREMOVED:
        if (PAD *pad = find_pad(event.cdevice.which))
            close_pad(pad);
        // Pad events count as handled even when no slot matches, as with a pad beyond MAX_PADS, so
        // inp_update does not look at them again.
        return 1;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        PAD *pad = find_pad(event.cbutton.which);
        int button = event.cbutton.button;
        // Button numbers map straight onto the keys from KEY_JOY_FIRST. Numbers from the left
        // trigger's on would collide with the keys that update_axis_keys makes out of axes.
        if (pad && button < KEY_JOY_LEFTTRIGGER - KEY_JOY_FIRST) {
            set_pad_key(pad, KEY_JOY_FIRST + button, event.type == SDL_CONTROLLERBUTTONDOWN);
            inp.last_activity = sys_time_get();
        }
        return 1;
    }
    case SDL_CONTROLLERAXISMOTION: {
        PAD *pad = find_pad(event.caxis.which);
        if (pad && event.caxis.axis < SDL_CONTROLLER_AXIS_MAX) {
            float value = axis_value(event.caxis.value);
            pad->axes[event.caxis.axis] = value;
            // Drift inside the dead zone is stored but does not count as activity.
            if (fabsf(value) > client_config.inp_joystick_deadzone / 100.0f)
                inp.last_activity = sys_time_get();
            update_axis_keys(pad);
        }
        return 1;
    }
    default:
        return 0;
    }
}

int any_pad_active() {
    for (unsigned char held : pad_state.held)
        if (held)
            return 1;
    float x, y;
    return inp_joystick_stick(INP_STICK_LEFT, &x, &y) || inp_joystick_stick(INP_STICK_RIGHT, &x, &y);
}

// Tells whether the key may index the tables; the result is 0 or 1, not an index.
int table_index(int key) { return key >= 0 && key < INP_KEY_TABLE; }

int to_int(float value) {
    // Only NaN differs from itself. Converting it, or a float beyond int's range, to int is
    // undefined, hence this test and the limits of one thousand million.
    if (!(value == value))
        return 0;
    if (value > 1e9f)
        return 1000000000;
    if (value < -1e9f)
        return -1000000000;
    return (int)value;
}

// Null without a window or a current GL context; callers then leave the cursor, grab and text
// input alone.
SDL_Window *input_window() { return gfx_null_mode() ? nullptr : SDL_GL_GetCurrentWindow(); }

}   // namespace

void inp_init() {
    build_key_names();
    // The pads already plugged in are announced as added, like the ones plugged in later. Without
    // a window (null mode: stress runs and tests) nobody plays with a pad, and the device scans
    // have been seen to stall such runs; pads whose subsystem a test started still count.
    if (!pad_state.subsystem && !gfx_null_mode()) {
        // A failure is only logged and the game runs without pads. The flag keeps a second
        // inp_init from starting the subsystem again, as SDL counts starts against quits.
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0)
            pad_state.subsystem = 1;
        else
            sys_log("input", "no gamepads: %s", SDL_GetError());
    }
    SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
    if (input_window())
        SDL_StartTextInput();
}

void inp_update() {
    // The table filled last time becomes the previous frame; the older one is cleared and reused.
    inp.current ^= 1;
    memset(inp.keys[inp.current], 0, sizeof(inp.keys[inp.current]));
    memset(inp.presses[inp.current], 0, sizeof(inp.presses[inp.current]));

    int num_scancodes = 0;
    // Taken before the poll, so a release that only the poll brings in leaves the key held for
    // this update and shows in the next.
    const Uint8 *state = SDL_GetKeyboardState(&num_scancodes);
    for (int sc = 0; state && sc < num_scancodes; sc++) {
        if (!state[sc])
            continue;
        // The state array goes by physical key. Passing it through the layout gives the same codes
        // as the key events carry.
        int key = translate_key(SDL_GetKeyFromScancode((SDL_Scancode)sc));
        // Mouse and pad codes start at KEY_MOUSE_1 and are filled in separately below.
        if (key >= 0 && key < KEY_MOUSE_1)
            inp.keys[inp.current][key] = 1;
    }
    // The wheel has no held state; its keys are set only by the events below.
    Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    if (buttons & SDL_BUTTON_LMASK)
        inp.keys[inp.current][KEY_MOUSE_1] = 1;
    if (buttons & SDL_BUTTON_RMASK)
        inp.keys[inp.current][KEY_MOUSE_2] = 1;
    if (buttons & SDL_BUTTON_MMASK)
        inp.keys[inp.current][KEY_MOUSE_3] = 1;
    if (buttons & SDL_BUTTON_X1MASK)
        inp.keys[inp.current][KEY_MOUSE_6] = 1;
    if (buttons & SDL_BUTTON_X2MASK)
        inp.keys[inp.current][KEY_MOUSE_7] = 1;
    // The merged pad state outlasts updates, while the key table has just been cleared, so held
    // pad keys are copied in again.
    for (int i = 0; i < NUM_PAD_KEYS; i++)
        inp.keys[inp.current][KEY_JOY_FIRST + i] = pad_state.held[i];

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (pad_event(event))
            continue;
        switch (event.type) {
        case SDL_TEXTINPUT:
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEWHEEL:
            inp.last_activity = sys_time_get();
            break;
        case SDL_MOUSEMOTION:
            // Motion without distance can come from recentring the cursor and is no sign of a
            // player.
            if (event.motion.xrel || event.motion.yrel)
                inp.last_activity = sys_time_get();
            break;
        default:
            break;
        }
        switch (event.type) {
        case SDL_TEXTINPUT: {
            // SDL types UTF-8; every text field holds the fonts' one-byte characters.
            char latin1[sizeof(event.text.text)];
            int n = sys_utf8_to_latin1(latin1, sizeof(latin1), event.text.text);
            // One event for each character, with flags and key 0, which sets text apart from key
            // events. A typed é is two bytes in UTF-8 but queues the single value 233.
            for (int i = 0; i < n; i++)
                queue_event(0, (unsigned char)latin1[i], 0);
            break;
        }
        case SDL_KEYDOWN:
            // SDL's key repeat is not filtered: a held key queues more presses and raises its
            // counter, while inp_key_down stays 0 because both tables hold the key.
            key_event(translate_key(event.key.keysym.sym), INPFLAG_PRESS);
            break;
        case SDL_KEYUP:
            key_event(translate_key(event.key.keysym.sym), INPFLAG_RELEASE);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT) {
                // When the button went up, not when a frame got to it: slow frames must not split
                // a double click.
                int64_t at = event.button.timestamp;
                // Worked out before last_release is overwritten. Releases at 1000 and 1200 ms give
                // 200. A time before the last one, as when SDL's 32-bit clock wraps, gives
                // INT64_MAX and so no double click.
                inp.release_interval =
                    inp.last_release >= 0 && at >= inp.last_release ? at - inp.last_release : INT64_MAX;
                inp.last_release = at;
            }
            key_event(mouse_button_key(event.button.button), INPFLAG_RELEASE);
            break;
        case SDL_MOUSEBUTTONDOWN:
            key_event(mouse_button_key(event.button.button), INPFLAG_PRESS);
            break;
        case SDL_MOUSEWHEEL: {
            // A notch arrives as one event; the classic buttons 4 and 5 gave a press and a
            // release for it.
            int y = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
            // Sideways scrolling has no vertical part and makes no key. Otherwise only the sign
            // counts: a y of 3 is still one press and one release.
            if (y == 0)
                break;
            int key = y > 0 ? KEY_MOUSE_WHEEL_UP : KEY_MOUSE_WHEEL_DOWN;
            key_event(key, INPFLAG_PRESS);
            key_event(key, INPFLAG_RELEASE);
            break;
        }
        case SDL_QUIT:
            // Stays set over later updates until inp_clear_quit_request.
            inp.quit_requested = 1;
            break;
        default:
            break;
        }
    }
}

int inp_key_pressed(int key) { return table_index(key) ? inp.keys[inp.current][key] : 0; }

int inp_key_was_pressed(int key) { return table_index(key) ? inp.keys[inp.current ^ 1][key] : 0; }

// 1 only in the update where the key goes down. A release and new press between two updates leave
// both tables at 1 and are missed here; inp_key_presses still counts them.
int inp_key_down(int key) { return inp_key_pressed(key) && !inp_key_was_pressed(key); }

int inp_key_presses(int key) { return table_index(key) ? inp.presses[inp.current][key] : 0; }

int inp_num_events() { return inp.num_events; }

// An index outside the queue gives an empty event instead of reading past the end.
INPUT_EVENT inp_get_event(int index) {
    if (index < 0 || index >= inp.num_events)
        return INPUT_EVENT{0, 0, 0};
    return inp.events[index];
}

// inp_update does not empty the queue, so without this call it fills up and new events are
// dropped.
void inp_clear_events() { inp.num_events = 0; }

// Gives the motion since the last call, scaled by the sensitivity and cut towards zero. Both
// outputs are written each time, as 0 when the mouse is neither grabbed nor captured.
void inp_mouse_relative(int *x, int *y) {
    float sens = client_config.inp_mousesens / 100.0f;
    int dx = 0, dy = 0;
    SDL_Window *window = input_window();
    if (client_config.inp_grab) {
        SDL_GetRelativeMouseState(&dx, &dy);
    } else if (inp.mouse_captured && window) {
        // The distance from the centre is the motion, so the position is read before the warp
        // resets it. In an 800 x 600 window a cursor at (410, 295) gives (10, -5), and a
        // sensitivity of 200 doubles that.
        int w, h, mx, my;
        SDL_GetWindowSize(window, &w, &h);
        SDL_GetMouseState(&mx, &my);
        SDL_WarpMouseInWindow(window, w / 2, h / 2);
        dx = mx - w / 2;
        dy = my - h / 2;
    }
    if (dx || dy)
        inp.last_activity = sys_time_get();
    *x = to_int(dx * sens);
    *y = to_int(dy * sens);
}

void inp_mouse_mode_absolute() {
    if (input_window()) {
        SDL_ShowCursor(SDL_ENABLE);
        if (client_config.inp_grab)
            SDL_SetWindowGrab(input_window(), SDL_FALSE);
    }
    // Set even without a window, so the mode is remembered in null mode too.
    inp.mouse_captured = 0;
}

void inp_mouse_mode_relative() {
    if (input_window()) {
        SDL_ShowCursor(SDL_DISABLE);
        if (client_config.inp_grab)
            SDL_SetWindowGrab(input_window(), SDL_TRUE);
    }
    inp.mouse_captured = 1;
}

// Under 250 ms between the last two left releases. The answer holds until the next left release,
// so it says nothing about when the click happened.
int inp_mouse_doubleclick() { return inp.release_interval < 250; }

const char *inp_key_name(int key) {
    // Built on demand, so names work before inp_init. A code out of range gets the name of key 0,
    // and the pointer stays valid because the table is static.
    build_key_names();
    if (key < 0 || key >= KEY_LAST)
        key = 0;
    return key_names[key];
}

int inp_quit_requested() { return inp.quit_requested; }

void inp_clear_quit_request() { inp.quit_requested = 0; }

int64_t inp_last_activity() {
    // A held pad button or a pushed stick sends no further events but still steers.
    return any_pad_active() ? sys_time_get() : inp.last_activity;
}

int inp_joystick_count() {
    int count = 0;
    for (const PAD &pad : pad_state.pads)
        count += pad.controller ? 1 : 0;
    return count;
}

int inp_joystick_stick(int stick, float *x, float *y) {
    // In SDL's numbering each stick's y axis follows its x axis, which `ax + 1` relies on. Any
    // value but INP_STICK_RIGHT means the left stick.
    int ax = stick == INP_STICK_RIGHT ? SDL_CONTROLLER_AXIS_RIGHTX : SDL_CONTROLLER_AXIS_LEFTX;
    float dead = client_config.inp_joystick_deadzone / 100.0f;
    float best = 0, bx = 0, by = 0;
    for (const PAD &pad : pad_state.pads) {
        if (!pad.controller)
            continue;
        float px = pad.axes[ax], py = pad.axes[ax + 1];
        float len = sqrtf(px * px + py * py);
        // The pad pushed furthest wins; pads are not added together.
        if (len > best) {
            best = len;
            bx = px;
            by = py;
        }
    }
    *x = *y = 0;
    // Also guards the divisions below: a dead zone of 1 would make 1 - dead zero, and a centred
    // stick would make best zero.
    if (best <= dead || dead >= 1)
        return 0;
    // The length starts again at 0 on the dead zone's edge, so small pushes give small values.
    float len = best > 1 ? 1 : best;
    // With a dead zone of 0.2, a push of (0.6, 0) gives 0.4 / 0.8 = 0.5. A corner push of (1, 1)
    // is limited to length 1 and gives about 0.71 on each axis.
    float scale = (len - dead) / (1 - dead) / best;
    *x = bx * scale;
    *y = by * scale;
    return 1;
}

void inp_shutdown() {
    // Controllers are closed before their subsystem goes down. close_pad queues releases for the
    // keys they held.
    for (PAD &pad : pad_state.pads)
        if (pad.controller)
            close_pad(&pad);
    memset(pad_state.held, 0, sizeof(pad_state.held));
    if (pad_state.subsystem)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    pad_state.subsystem = 0;
}

namespace {
// Warping the captured cursor back to the centre reports motion that went nowhere. The poll
// sentinel a wait leaves in the queue would end the next inp_update before the events behind it.
int SDLCALL keep_event(void *, SDL_Event *event) {
    if (event->type == SDL_POLLSENTINEL)
        return 0;
    // A result of 0 makes SDL_FilterEvents remove the event; other kinds are kept whatever they
    // hold.
    return event->type != SDL_MOUSEMOTION || event->motion.xrel || event->motion.yrel;
}
}   // namespace

// Returns 1 once something worth an inp_update is queued, 0 when the time runs out. A wait of 0
// returns 0 even if events are queued already.
int inp_wait_event(int milliseconds) {
    Uint32 end = SDL_GetTicks() + (Uint32)milliseconds;
    for (;;) {
        // The unsigned difference read as signed survives the wrap of the 32-bit clock: an end of
        // 5 seen from 4294967290 leaves 11 ms.
        int left = (int)(end - SDL_GetTicks());
        // Peeks only: what is waiting stays queued for the next inp_update.
        int woke = left > 0 && SDL_WaitEventTimeout(nullptr, left) == 1;
        SDL_FilterEvents(keep_event, nullptr);
        if (!woke)
            return 0;
        // If only filtered events ended the wait, the queue is empty now and the loop waits for
        // the time that is left.
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
            return 1;
    }
}
