// Input: keyboard, mouse and window events turned into per-frame tables and a small queue.
//
// Key codes are a fixed numbering that stored binds depend on: 0..322 are the classic key
// symbols (ASCII for printable keys, 256.. for the keypad, arrows and function keys), mouse
// buttons and the wheel follow at 323..332, gamepad buttons at 333..359. The pump translates
// SDL2's key codes into that numbering, keeps this frame's and the previous frame's key state,
// counts events per key, and queues up to 32 events (key presses and releases, typed characters)
// for text and bindings.
// Gamepads come through SDL's game controller layout and are plugged in and out at any time.
// Their buttons, the triggers and the left stick's four directions are keys like any other, so
// bindings and menus need nothing of their own; the sticks are also read as analog values. A
// button counts as held while any pad holds it; a pad that goes away releases what it held.
// Limits: main thread only. Key repeat timing is the window system's. Events beyond 32 a frame
// are dropped from the queue (the key tables still see them). Up to 4 pads at once.
#pragma once
#include <cstdint>

enum {
    KEY_FIRST = 0,
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_CLEAR = 12,
    KEY_RETURN = 13,
    KEY_PAUSE = 19,
    KEY_ESCAPE = 27,
    KEY_SPACE = 32,
    KEY_DELETE = 127,
    KEY_WORLD_0 = 160,   // ..KEY_WORLD_0 + 95
    KEY_KP0 = 256,       // ..KEY_KP0 + 9
    KEY_KP_PERIOD = 266,
    KEY_KP_DIVIDE = 267,
    KEY_KP_MULTIPLY = 268,
    KEY_KP_MINUS = 269,
    KEY_KP_PLUS = 270,
    KEY_KP_ENTER = 271,
    KEY_KP_EQUALS = 272,
    KEY_UP = 273,
    KEY_DOWN = 274,
    KEY_RIGHT = 275,
    KEY_LEFT = 276,
    KEY_INSERT = 277,
    KEY_HOME = 278,
    KEY_END = 279,
    KEY_PAGEUP = 280,
    KEY_PAGEDOWN = 281,
    KEY_F1 = 282,   // ..KEY_F1 + 14 for F15
    KEY_NUMLOCK = 300,
    KEY_CAPSLOCK = 301,
    KEY_SCROLLOCK = 302,
    KEY_RSHIFT = 303,
    KEY_LSHIFT = 304,
    KEY_RCTRL = 305,
    KEY_LCTRL = 306,
    KEY_RALT = 307,
    KEY_LALT = 308,
    KEY_RMETA = 309,
    KEY_LMETA = 310,
    KEY_LSUPER = 311,
    KEY_RSUPER = 312,
    KEY_MODE = 313,
    KEY_COMPOSE = 314,
    KEY_HELP = 315,
    KEY_PRINT = 316,
    KEY_SYSREQ = 317,
    KEY_BREAK = 318,
    KEY_MENU = 319,
    KEY_POWER = 320,
    KEY_EURO = 321,
    KEY_UNDO = 322,
    KEY_MOUSE_1 = 323,   // left
    KEY_MOUSE_2 = 324,   // right
    KEY_MOUSE_3 = 325,   // middle
    KEY_MOUSE_4 = 326,
    KEY_MOUSE_5 = 327,
    KEY_MOUSE_6 = 328,
    KEY_MOUSE_7 = 329,
    KEY_MOUSE_8 = 330,
    KEY_MOUSE_WHEEL_UP = 331,
    KEY_MOUSE_WHEEL_DOWN = 332,
    KEY_JOY_A = 333,   // SDL's controller buttons in its order, A to the touchpad
    KEY_JOY_B = 334,
    KEY_JOY_X = 335,
    KEY_JOY_Y = 336,
    KEY_JOY_BACK = 337,
    KEY_JOY_GUIDE = 338,
    KEY_JOY_START = 339,
    KEY_JOY_LEFTSTICK = 340,
    KEY_JOY_RIGHTSTICK = 341,
    KEY_JOY_LEFTSHOULDER = 342,
    KEY_JOY_RIGHTSHOULDER = 343,
    KEY_JOY_DPAD_UP = 344,
    KEY_JOY_DPAD_DOWN = 345,
    KEY_JOY_DPAD_LEFT = 346,
    KEY_JOY_DPAD_RIGHT = 347,
    KEY_JOY_TOUCHPAD = 353,   // after misc1 and paddles 1..4
    KEY_JOY_LEFTTRIGGER = 354,
    KEY_JOY_RIGHTTRIGGER = 355,
    KEY_JOY_STICK_LEFT = 356,   // the left stick's directions, past the dead zone
    KEY_JOY_STICK_RIGHT = 357,
    KEY_JOY_STICK_UP = 358,
    KEY_JOY_STICK_DOWN = 359,
    KEY_JOY_FIRST = KEY_JOY_A,
    KEY_JOY_END = 360,      // one past the last gamepad key; bindable codes are below it
    KEY_LAST = 512,         // the key-name table
    INP_KEY_TABLE = 1024,   // the key-state tables; other codes read 0
    INP_MAX_EVENTS = 32,
};

enum { INPFLAG_PRESS = 1, INPFLAG_RELEASE = 2 };

struct INPUT_EVENT {
    int flags;          // INPFLAG_PRESS, INPFLAG_RELEASE, or 0 for a typed character
    unsigned char ch;   // the typed byte; 0 for key events
    int key;            // key code; 0 for character events
};

void inp_init();     // called by gfx_init once the window (or null mode) is up
void inp_update();   // the per-frame pump, before anything reads input

int inp_key_pressed(int key);       // state byte this frame
int inp_key_was_pressed(int key);   // state byte last frame
int inp_key_down(int key);          // 1 on the frame the key went down
int inp_key_presses(int key);       // press and release events of this frame's pump

int inp_num_events();
INPUT_EVENT inp_get_event(int index);   // all zero outside 0..count-1
void inp_clear_events();

void inp_mouse_relative(int *x, int *y);   // motion since the last call, scaled by inp_mousesens
void inp_mouse_mode_absolute();            // visible free cursor
void inp_mouse_mode_relative();            // hidden captured cursor
int inp_mouse_doubleclick();   // 1 while the last two left releases were < 250 ms apart (event times)

// Gamepads: the number connected, and a stick (INP_STICK_*) with the dead zone taken out, each
// axis -1..1 (y down) and the length rescaled from the dead zone's edge; 1 while past it. With
// several pads the one pushed furthest counts.
enum { INP_STICK_LEFT = 0, INP_STICK_RIGHT = 1 };
int inp_joystick_count();
int inp_joystick_stick(int stick, float *x, float *y);
void inp_shutdown();   // closes the pads; gfx_shutdown calls it

const char *inp_key_name(int key);   // "first" outside 0..511; "&%d" for codes without a name
// sys_time_get of the last key, button, wheel, typed character or mouse motion; 0 before any.
int64_t inp_last_activity();
// Blocks up to `milliseconds` for any event of the window system and leaves it queued; 1 when
// one is waiting. The loop's idle sleep, so that the first input is drawn at once.
int inp_wait_event(int milliseconds);

// Non-zero once the window system asked the program to close; the main loop then quits the
// normal way, so settings are saved as with the quit command.
int inp_quit_requested();
void inp_clear_quit_request();   // the request was handled (or refused) by the loop
