/*
 * Presents a virtual SDL game controller that tests move by setting axes and buttons. attach must
 * succeed before axis or button is used, as both act on the joystick it opens; detach closes it
 * again.
 */
#include "support/virtual_pad.h"

#include <cstdio>
#include <string>

bool VIRTUAL_PAD::attach() {
    // Our windows have no focus from a window system; a pad's presses must still arrive.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER) && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, SDL_CONTROLLER_BUTTON_MAX, 0);
    if (device < 0) {
        fprintf(stderr, "virtual joystick: %s\n", SDL_GetError());
        return false;
    }
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device), guid, sizeof(guid));
    // Each number after b or a matches SDL's own controller button and axis numbering, so those
    // constants can go straight to button and axis.
    std::string mapping = std::string(guid) +
                          ",Test Pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
                          "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,"
                          "dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,";
    joystick = SDL_JoystickOpen(device);
    // device stays set on failure, so detach still removes the joystick.
    if (SDL_GameControllerAddMapping(mapping.c_str()) < 0 || !joystick) {
        fprintf(stderr, "virtual controller: %s\n", SDL_GetError());
        return false;
    }
    // A full-range axis at 0 would read as a half-pulled trigger.
    axis(LT, TRIGGER_UP);
    axis(RT, TRIGGER_UP);
    return true;
}

void VIRTUAL_PAD::detach() {
    if (device < 0)
        return;
    if (joystick)
        SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(device);
    joystick = nullptr;
    device = -1;
}

void VIRTUAL_PAD::axis(int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick, axis, value); }

void VIRTUAL_PAD::button(int button, bool down) {
    SDL_JoystickSetVirtualButton(joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
}
