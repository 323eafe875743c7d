// BINDS: key bindings. Each key code 0..359 (keys, mouse, gamepad) maps to a console line that a press runs as a
// stroke, so "+" commands see both the press and the release.
//
// BINDS sits last in the input list and sees only what no window took; BINDS_SPECIAL runs the
// function keys' bindings second in the list, so the console key works over menus and the
// console itself. Bindings are saved into "settings.cfg" as "unbindall" and one "bind" line
// per key, with the command quoted so that reading the file back restores it exactly.
// Limits: commands keep at most 127 characters.
#pragma once
#include "game/client/component.h"

enum { BINDS_NUM_KEYS = 360, BINDS_MAX_COMMAND = 128 };   // the input's KEY_JOY_END

class BINDS;

class BINDS_SPECIAL : public COMPONENT {
public:
    BINDS *binds = nullptr;
    bool handle_input(const INPUT_EVENT &event) override;
};

class BINDS : public COMPONENT {
public:
    char keys[BINDS_NUM_KEYS][BINDS_MAX_COMMAND] = {};
    BINDS_SPECIAL special;

    BINDS() { special.binds = this; }
    void register_commands() override;
    void save_config() override;
    bool handle_input(const INPUT_EVENT &event) override;
};

// Keys outside 0..359 are ignored; an empty command unbinds. Both log under "binds".
void binds_bind(BINDS *binds, int key, const char *command);
void binds_unbind_all(BINDS *binds);
const char *binds_get(const BINDS *binds, int key);   // "" outside 1..359 or when unbound
// The name of the lowest key bound to exactly this command, or "".
const char *binds_get_key(const BINDS *binds, const char *command);
// "&N" with N in 1..359, else the first key whose name matches exactly; 0 when none does.
int binds_key_id(const char *name);
void binds_set_defaults(BINDS *binds);
