// A gamepad for tests: SDL's virtual joystick with a controller mapping for its GUID, set from
// the test and read by the real input pump like a plugged-in pad.
#pragma once
#include <SDL.h>

struct VIRTUAL_PAD {
    // The controller's layout: buttons in SDL's order, axes left x/y, right x/y, the triggers.
    enum { LX, LY, RX, RY, LT, RT };
    static const Sint16 FULL = 32767, TRIGGER_UP = -32768;
    int device = -1;
    SDL_Joystick *joystick = nullptr;

    // Plugged in with every control at rest; false (with SDL's reason on stderr) when SDL refuses.
    bool attach();
    void detach();   // unplugged; the pump hears of it at its next run
    void axis(int axis, Sint16 value);
    void button(int button, bool down);
    ~VIRTUAL_PAD() { detach(); }
};
