// The editor's frame with real OpenGL (SDL's offscreen driver): every panel and popup drawn at
// 800 x 600 and 1920 x 1080, checked on the pixels, saved as screenshots (kept in the folder
// PINDREL_EDITOR_SHOTS names, for a look by eye), plus the frame-level rules: asking before
// unsaved work is dropped, the popup limit, names typed into the file dialog.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "game/client/components/console.h"
#include "game/client/gameclient.h"
#include "game/editor/editor.h"
#include "game/editor/map_io.h"
#include "game/entities.h"
#include "support/scratch_dir.h"
#include "engine/client/client_config.h"

namespace {

FONT_SET fonts;

// Key and text events through the input layer's queue, as SDL delivers them.
void push_key(Uint32 type, SDL_Keycode sym) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
}

void push_text(const char *text) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_TEXTINPUT;
    strncpy(e.text.text, text, sizeof(e.text.text) - 1);
    SDL_PushEvent(&e);
}

class EditorFrame : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    SCRATCH_DIR dir;
    EDITOR *editor = nullptr;

    void SetUp() override {
        config_reset_defaults();
        client_config.gfx_fullscreen = 0;
        client_config.gfx_vsync = 0;
        client_config.snd_enable = 0;
        client_config.gfx_screen_width = GetParam().first;
        client_config.gfx_screen_height = GetParam().second;
        storage_set_user_dir(dir.path.c_str());
        storage_set_data_dir(PINDREL_DATA_DIR);
        sys_make_dir((dir / "screenshots").c_str());
        sys_make_dir((dir / "maps").c_str());
        unsetenv("PINDREL_NULL_GFX");
        ASSERT_EQ(gfx_init(), 0);
        font_set_load(&fonts, "fonts/default_font%d.tfnt", "fonts/default_font%d.png",
                      "fonts/default_font%d_b.png", 3, 8, 10, 12);
        gfx_text_set_default_font(&fonts);
        editor = new EDITOR;
        editor->init();
    }
    void TearDown() override {
        delete editor;
        editor_map_set_graphics(0);
        gfx_shutdown();
    }

    void frame() {
        inp_update();
        editor->update();
    }

    // Window pixel from the top-left corner of the frame just drawn.
    unsigned pixel(int x, int y) {
        unsigned char rgba[4];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, gfx_screen_height() - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return rgba[0] << 16 | rgba[1] << 8 | rgba[2];
    }

    // The UI point (x, y) in window pixels.
    int px(float x) { return (int)(x / ui_screen()->w * gfx_screen_width()); }
    int py(float y) { return (int)(y / ui_screen()->h * gfx_screen_height()); }

    void shot(const std::string &name) {
        gfx_screenshot();
        gfx_swap();
        const char *keep = getenv("PINDREL_EDITOR_SHOTS");
        if (!keep)
            return;
        std::string from = dir / "screenshots";
        std::string to = std::string(keep) + "/" + std::to_string(gfx_screen_width()) + "x" +
                         std::to_string(gfx_screen_height()) + "_" + name + ".png";
        std::string command = "mv \"$(ls -t '" + from + "'/*.png | head -n 1)\" '" + to + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
};

TEST_P(EditorFrame, PanelsAndPopupsDraw) {
    ASSERT_EQ(editor->load("maps/dm1.map"), 0) << editor->message;
    editor->world_offset_x = 1200;
    editor->world_offset_y = 700;
    editor->cursor_x = 400;
    editor->cursor_y = 300;
    editor->show_grid = true;
    editor->map.groups[1]->layers[0]->locked = true;
    frame();
    // The toolbox is the panel texture, darkened; the map view shows the map, not the clear colour.
    unsigned toolbox = pixel(px(40), py(500)), view = pixel(px(400), py(300));
    EXPECT_NE(toolbox, 0xff00ffu);
    EXPECT_NE(view, 0xff00ffu);
    EXPECT_NE(toolbox, view);
    shot("layers");

    struct VIEW {
        const char *name;
        std::function<void()> open;
    };
    std::vector<VIEW> views = {
        {"file_menu", [&] { editor->invoke_popup(1, 0, 15, 120, 150, popup_file_menu); }},
        {"group_popup", [&] { editor->invoke_popup(0, 100, 60, 120, 215, popup_group); }},
        {"layer_popup",
         [&] {
             editor->selected_group = 1;
             editor->selected_layer = 0;
             editor->invoke_popup(0, 100, 60, 120, 165, popup_layer);
         }},
        {"envelopes",
         [&] {
             ENVELOPE *env = editor->map.new_envelope(4);
             env->add_point(0, 1024, 0, 0, 1024);
             env->add_point(700, 0, 1024, 512, 1024);
             env->add_point(1500, 300, 300, 1024, 700);
             editor->selected_envelope = editor->map.envelopes.size() - 1;
             editor->envelope_editor_size = 2;
         }},
        {"file_dialog",
         [&] { editor->invoke_file_dialog(STORAGE_ALL, "Open Map", "Open", "maps/", "dm1.map", nullptr); }},
        {"images",
         [&] {
             editor->mode = MODE_IMAGES;
             editor->selected_image = 0;
             editor->invoke_popup(0, 60, 60, 120, 80, popup_image);
         }},
        {"image_select", [&] { popup_select_image_invoke(editor, 0, 150, 100); }},
        {"quads",
         [&] {
             editor->selected_group = 0;
             for (int l = 0; l < editor->map.groups[0]->layers.size(); l++)
                 if (editor->map.groups[0]->layers[l]->type == LAYERTYPE_QUADS)
                     editor->selected_layer = l;
             editor->selected_quad = 0;
             editor->selected_points = 1;
             editor->world_offset_x = 0;
             editor->world_offset_y = 0;
             editor->zoom_level = 300;
             editor->invoke_popup(0, 500, 100, 120, 150, popup_quad);
         }},
        {"point_popup",
         [&] {
             editor->selected_group = 0;
             editor->selected_layer = 0;
             editor->selected_quad = 0;
             editor->selected_points = 3;
             editor->invoke_popup(0, 500, 100, 120, 150, popup_point);
         }},
    };
    // The game palette, labelled, and a layer of our grass tileset painted as a solid block
    // and automapped into grass tops, edges and corners.
    views.push_back({"game_palette", [&] {
                         for (int g = 0; g < editor->map.groups.size(); g++)
                             for (int l = 0; l < editor->map.groups[g]->layers.size(); l++)
                                 if (editor->map.groups[g]->layers[l] == editor->map.game_layer) {
                                     editor->selected_group = g;
                                     editor->selected_layer = l;
                                 }
                         push_key(SDL_KEYDOWN, SDLK_SPACE);
                     }});
    views.push_back({"automapped", [&] {
                         int w, h;
                         IMAGE_PIXELS pixels = editor_decode_png("mapres/grass_main.png", &w, &h);
                         ASSERT_TRUE(pixels);
                         EDITOR_IMAGE *img = new EDITOR_IMAGE;
                         img->width = w;
                         img->height = h;
                         img->pixels = pixels;
                         img->external = true;
                         sys_str_copy(img->name, "grass_main", sizeof(img->name));
                         img->upload_texture();
                         editor->map.images.add(img);
                         LAYER_TILES *layer = new LAYER_TILES(30, 20);
                         layer->image = editor->map.images.size() - 1;
                         for (int y = 0; y < 20; y++)
                             for (int x = 0; x < 30; x++)
                                 if ((y >= 8 && x >= 3 && x < 27) || (y >= 4 && x >= 10 && x < 16) ||
                                     (y >= 12 && y < 14 && x >= 0))
                                     layer->tiles[y * 30 + x].index = 1;
                         for (int g = 0; g < editor->map.groups.size(); g++)
                             editor->map.groups[g]->visible = false;
                         LAYERGROUP *group = editor->map.new_group();
                         sys_str_copy(group->name, "Automapped", sizeof(group->name));
                         group->add_layer(layer);
                         editor->selected_group = editor->map.groups.size() - 1;
                         editor->selected_layer = 0;
                         ASSERT_EQ(editor->auto_map_selected(), 0) << editor->message;
                         editor->show_grid = true;
                         editor->world_offset_x = 480;
                         editor->world_offset_y = 320;
                         editor->zoom_level = 120;
                         editor->world_zoom = 1.2f;
                     }});
    for (auto &v : views) {
        editor->close_popups();
        editor->dialog = DIALOG_NONE;
        if (strcmp(v.name, "image_select") != 0)
            editor->mode = MODE_LAYERS;
        editor->envelope_editor_size = 0;
        v.open();
        frame();
        EXPECT_NE(pixel(px(40), py(500)), 0xff00ffu) << v.name;
        shot(v.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EditorFrame,
                         ::testing::Values(std::make_pair(800, 600), std::make_pair(1920, 1080)));

class EditorRules : public EditorFrame {};

TEST_P(EditorRules, UnsavedWorkIsAskedAboutFirst) {
    ASSERT_EQ(editor->save("maps/mine.map"), 0) << editor->message;
    editor->finish_save();
    editor->map.game_layer->tiles[0].index = 1;
    editor->changed();
    frame();   // no button is held: the change is committed
    EXPECT_TRUE(editor->modified());
    editor->request(PENDING_NEW, nullptr);
    // Nothing happened yet: a popup asks, and the map is still the changed one.
    EXPECT_EQ(editor->num_popups, 1);
    EXPECT_EQ(editor->map.game_layer->tiles[0].index, 1);
    EXPECT_EQ(editor_export()->allow_quit(), 1);   // no editor instance of the program in this test
    // Saving clears the mark; then a new map needs no question.
    editor->close_popups();
    ASSERT_EQ(editor->save(editor->file_name), 0);
    editor->finish_save();
    EXPECT_FALSE(editor->modified()) << editor->message;
    editor->request(PENDING_NEW, nullptr);
    EXPECT_EQ(editor->num_popups, 0);
    EXPECT_EQ(editor->map.game_layer->tiles[0].index, 0);

    // A load that fails keeps the map and the name it came from.
    editor->map.game_layer->tiles[3].index = 2;
    EXPECT_EQ(editor->load("maps/missing.map"), -1);
    EXPECT_EQ(editor->map.game_layer->tiles[3].index, 2);
    EXPECT_NE(std::string(editor->message).find("failed to load"), std::string::npos);
}

TEST_P(EditorRules, PopupsAndNames) {
    for (int i = 0; i < EDITOR_MAX_POPUPS; i++)
        EXPECT_EQ(editor->invoke_popup(0, 10, 10, 50, 50, popup_group), 0);
    EXPECT_EQ(editor->invoke_popup(0, 10, 10, 50, 50, popup_group), -1);
    EXPECT_EQ(editor->num_popups, EDITOR_MAX_POPUPS);
    for (const char *bad : {"../settings.cfg", "/etc/x", "a\\b", "c:x", "", "tab\tname", ".."})
        EXPECT_FALSE(editor_name_ok(bad)) << bad;
    for (const char *good : {"dm1.map", "my map", "x"})
        EXPECT_TRUE(editor_name_ok(good)) << good;
}

TEST_P(EditorRules, EditingGoesOnWhileASaveIsUnderWay) {
    editor->map.game_layer->tiles[0].index = 1;
    editor->changed();
    ASSERT_EQ(editor->save("maps/busy.map"), 0);
    // Changes made while the worker writes are not in the file and keep the map unsaved.
    editor->map.game_layer->tiles[1].index = 1;
    editor->changed();
    editor->commit();
    frame();
    editor->finish_save();
    EXPECT_FALSE(editor->save_in_progress());
    EXPECT_NE(std::string(editor->message).find("Saved maps/busy.map"), std::string::npos) << editor->message;
    EXPECT_STREQ(editor->file_name, "maps/busy.map");
    EXPECT_TRUE(editor->modified());
    EDITOR_MAP loaded;
    MAP_IO_RESULT result;
    ASSERT_EQ(editor_map_load(&loaded, (dir / "maps/busy.map").c_str(), 0, &result), 0) << result.error;
    EXPECT_EQ(loaded.game_layer->tiles[0].index, 1);
    EXPECT_EQ(loaded.game_layer->tiles[1].index, 0);
    editor->undo();   // back to what was saved
    EXPECT_FALSE(editor->modified());

    // Quitting while a save runs waits for it: the file is complete, never cut off.
    ASSERT_EQ(editor->save("maps/quit.map"), 0);
    delete editor;
    editor = nullptr;
    ASSERT_EQ(editor_map_load(&loaded, (dir / "maps/quit.map").c_str(), 0, &result), 0) << result.error;
    editor = new EDITOR;
    editor->init();

    // A save that fails says why and keeps the map unsaved.
    editor->map.game_layer->tiles[0].index = 1;
    editor->changed();
    ASSERT_EQ(editor->save("no_such_folder/x.map"), 0);
    editor->finish_save();
    EXPECT_NE(std::string(editor->message).find("failed to save"), std::string::npos) << editor->message;
    EXPECT_TRUE(editor->modified());
}

TEST_P(EditorRules, TheOldDebugKeysDoNothing) {
    ASSERT_EQ(editor->save("maps/mine.map"), 0) << editor->message;
    editor->finish_save();
    editor->map.game_layer->tiles[0].index = 1;
    editor->changed();
    frame();
    for (SDL_Keycode key : {SDLK_F5, SDLK_F6, SDLK_F8}) {
        push_key(SDL_KEYDOWN, key);
        frame();
        push_key(SDL_KEYUP, key);
        frame();
    }
    // No map written or read behind the mapper's back, nothing asked, the change still there.
    SYS_FILE written = sys_file_open((dir / "maps/debug_test2.map").c_str(), FILE_READ);
    EXPECT_EQ(written, nullptr);
    if (written)
        sys_file_close(written);
    EXPECT_STREQ(editor->file_name, "maps/mine.map");
    EXPECT_EQ(editor->num_popups, 0);
    EXPECT_EQ(editor->map.game_layer->tiles[0].index, 1);
    EXPECT_TRUE(editor->modified());
}

TEST_P(EditorRules, F1OpensTheConsoleOverTheEditorAndItTakesTheKeys) {
    CONSOLE console;
    game_client.console = &console;
    frame();
    unsigned before = pixel(px(400), py(30));
    push_key(SDL_KEYDOWN, SDLK_F1);
    frame();
    push_key(SDL_KEYUP, SDLK_F1);
    EXPECT_NE(console.console_state, CONSOLE_CLOSED);
    EXPECT_EQ(console.console_type, CONSOLE_LOCAL);
    console.state_change_end = console.time_now() - 1;   // done opening, whatever the clock did
    // Keys go to the console, not to the editor's tools.
    bool grid = editor->show_grid;
    push_key(SDL_KEYDOWN, SDLK_g);
    push_text("g");
    frame();
    push_key(SDL_KEYUP, SDLK_g);
    frame();
    EXPECT_EQ(editor->show_grid, grid);
    EXPECT_STREQ(line_input_text(&console.instances[CONSOLE_LOCAL].input), "g");
    EXPECT_EQ(console.console_state, CONSOLE_OPEN);
    EXPECT_NE(pixel(px(400), py(30)), before);   // the console covers the menu bar
    shot("console");
    push_key(SDL_KEYDOWN, SDLK_F1);
    frame();
    push_key(SDL_KEYUP, SDLK_F1);
    EXPECT_EQ(console.console_state, CONSOLE_CLOSING);
    console.state_change_end = console.time_now() - 1;
    frame();
    EXPECT_EQ(console.console_state, CONSOLE_CLOSED);
    game_client.console = nullptr;
}

TEST_P(EditorRules, TheGamePaletteIsLabelled) {
    editor->cursor_x = 400;
    editor->cursor_y = 300;
    frame();
    // Space held shows the palette of the game layer: 512 world units square in the map view.
    // (A pushed press counts as held in its frame; SDL's key state knows nothing of it.)
    push_key(SDL_KEYDOWN, SDLK_SPACE);
    frame();
    UI_RECT v = editor->map_view;
    float size = std::min(v.w, v.h), x0 = v.x + (v.w - size) / 2, y0 = v.y + (v.h - size) / 2;
    auto tile_x = [&](int index, float at) { return px(x0 + ((index % 16) + at) * size / 16); };
    auto tile_y = [&](int index, float at) { return py(y0 + ((index / 16) + at) * size / 16); };
    // Move the cursor onto tile 1 (solid): its tooltip says what it is.
    editor->cursor_x = x0 + 1.5f * size / 16;
    editor->cursor_y = y0 + 0.5f * size / 16;
    push_key(SDL_KEYDOWN, SDLK_SPACE);
    frame();
    ASSERT_NE(editor->tooltip, nullptr);
    EXPECT_NE(std::string(editor->tooltip).find("Solid"), std::string::npos) << editor->tooltip;
    // A labelled tile has a dark band with text along its bottom; an unlabelled one does not.
    auto dark_band = [&](int index) {
        int dark = 0, n = 0;
        for (int x = tile_x(index, 0.1f); x < tile_x(index, 0.9f); x++, n++) {
            unsigned p = pixel(x, tile_y(index, 0.95f));
            dark += ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) < 3 * 90;
        }
        return dark * 2 > n;
    };
    for (int labelled : {1, 2, 3, (int)ENTITY_SPAWN, (int)ENTITY_FLAGSTAND_RED})
        EXPECT_TRUE(dark_band(labelled)) << labelled;
    EXPECT_FALSE(dark_band(4 * 16 + 8));
    shot("game_palette");
    push_key(SDL_KEYUP, SDLK_SPACE);
    frame();
}

void push_button(Uint32 type, int button) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = type;
    e.button.button = (Uint8)button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
}

TEST_P(EditorRules, GroupsAndLayersAreNamedInTheirPopups) {
    struct {
        POPUP_FUNC popup;
        float h;
        std::function<char *()> name;
    } cases[] = {
        {popup_group, 215, [&] { return editor->map.groups[0]->name; }},
        {popup_layer, 165, [&] { return editor->map.game_layer->name; }},
    };
    for (auto &c : cases) {
        editor->close_popups();
        editor->invoke_popup(0, 100, 60, 120, c.h, c.popup);
        // The name's edit box: the right half of the popup's top row.
        editor->cursor_x = 190;
        editor->cursor_y = 71;
        frame();
        push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
        frame();
        push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
        frame();
        push_key(SDL_KEYDOWN, SDLK_END);
        frame();
        for (int i = 0; i < 40 && c.name()[0]; i++) {
            push_key(SDL_KEYDOWN, SDLK_BACKSPACE);
            frame();
        }
        ASSERT_STREQ(c.name(), "") << "the name's box did not take the keys";
        int steps = (int)editor->history.steps.size();
        push_text("Front");
        frame();
        push_text(" rock");
        frame();
        EXPECT_STREQ(c.name(), "Front rock");
        // Shown in the layers panel, and one undo step once the box lets go.
        editor->close_popups();
        frame();
        frame();
        EXPECT_EQ((int)editor->history.steps.size(), steps + 1);
        shot(c.popup == popup_group ? "named_group" : "named_layer");
        editor->undo();
        EXPECT_STRNE(c.name(), "Front rock");
        editor->redo();
        EXPECT_STREQ(c.name(), "Front rock");
    }
}

INSTANTIATE_TEST_SUITE_P(Small, EditorRules, ::testing::Values(std::make_pair(800, 600)));

}   // namespace
