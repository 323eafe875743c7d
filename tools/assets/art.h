// The asset generators: each writes its files under a data directory. 0 on success.
#pragma once
#include "canvas.h"

#include <string>

struct ART_CONTEXT {
    std::string data_dir;     // output root
    std::string source_dir;   // datasrc/ of the source tree (map texts, skin parameters)
};

// Shared palette, so every image reads as one game.
namespace pal {
const RGBA outline = rgb8(34, 26, 40);
const RGBA metal = rgb8(168, 178, 192);
const RGBA metal_dark = rgb8(98, 106, 122);
const RGBA wood = rgb8(176, 112, 62);
const RGBA gold = rgb8(250, 198, 64);
const RGBA red = rgb8(232, 72, 72);
const RGBA blue = rgb8(70, 124, 236);
const RGBA green = rgb8(112, 178, 84);
const RGBA cyan = rgb8(96, 210, 250);
const RGBA white = rgb8(255, 255, 255);
}   // namespace pal

// Moves a drawing's pieces by (dx, dy).
void parts_translate(std::vector<PART> &parts, float dx, float dy);

// Icon drawings shared by several sheets, fitted into a square (x, y, size).
void draw_heart(CANVAS &c, float x, float y, float size, RGBA colour, float outline);
void draw_shield(CANVAS &c, float x, float y, float size, RGBA colour, float outline);
void draw_star(CANVAS &c, float cx, float cy, float r_out, float r_in, int points, float turn, RGBA colour,
               float outline);

// The content sheet (game.png) as drawn, for reuse by the editor legend and the contact sheet.
CANVAS art_game_sheet();

int art_content_images(const ART_CONTEXT &ctx);   // game.png, particles.png, gui_*, emoticons, ...
int art_editor_images(const ART_CONTEXT &ctx);    // editor/*.png, debug_font.png, blob.png
int art_skins(const ART_CONTEXT &ctx);            // skins/*.png
int art_mapres(const ART_CONTEXT &ctx);           // mapres/*.png
int art_sounds(const ART_CONTEXT &ctx);           // audio/*.wv
int art_maps(const ART_CONTEXT &ctx);             // maps/*.map
int art_sheet(const std::string &data_dir, const std::string &out_png);

// Writes a PNG and logs a failure; every generator goes through it.
int art_write_png(const ART_CONTEXT &ctx, const std::string &name, const CANVAS &c, bool alpha = true);
// Makes the directories of a path under the data directory.
int art_make_dirs(const std::string &path);
