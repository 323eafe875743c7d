// The weapon and pickup numbers both sides play by: fire delays, ammunition, damage, respawn
// times and the ninja power-up. The server simulates with them; the client's content table
// shows the same values, so the two can never drift apart.
// Limits: compile-time constants only; projectile paths and the laser come from the tuning.
#pragma once
#include "game/protocol.h"

struct WEAPON_STATS {
    int fire_delay;   // ms between shots
    int max_ammo;
    int ammo_regen_time;   // ms per regenerated shot; 0 none
    int damage;
};

constexpr WEAPON_STATS weapon_stats[NUM_WEAPONS] = {
    {125, 10, 0, 3},     // hammer
    {125, 10, 500, 1},   // gun
    {500, 10, 0, 1},     // shotgun, per pellet
    {500, 10, 0, 1},     // grenade
    {800, 10, 0, 5},     // rifle
    {800, 10, 0, 9},     // ninja
};

struct PICKUP_STATS {
    int respawn_seconds;
    int first_spawn_seconds;
};

constexpr PICKUP_STATS pickup_stats[NUM_PICKUPS] = {
    {15, 0},    // health
    {15, 0},    // armor
    {15, 0},    // weapon
    {90, 90},   // ninja
};

struct NINJA_STATS {
    int duration;   // ms the power-up lasts
    int movetime;   // ms of one dash
    int velocity;   // units per tick while dashing
};

constexpr NINJA_STATS ninja_stats = {15000, 200, 50};
