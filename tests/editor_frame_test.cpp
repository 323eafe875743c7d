// The editor's frame with real OpenGL (SDL's offscreen driver): every panel and popup drawn at
// 800 x 600 and 1920 x 1080, checked on the pixels, saved as screenshots (kept in the folder
// PINDREL_EDITOR_SHOTS names, for a look by eye), plus the frame-level rules: asking before
// unsaved work is dropped, the popup limit, names typed into the file dialog.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "game/editor/editor.h"
#include "support/scratch_dir.h"

namespace {

FONT_SET fonts;

class EditorFrame : public ::testing::TestWithParam<std::pair<int, int>> {
  protected:
    SCRATCH_DIR dir;
    EDITOR *editor = nullptr;

    void SetUp() override {
        config_reset_defaults();
        config.gfx_fullscreen = 0;
        config.gfx_vsync = 0;
        config.snd_enable = 0;
        config.gfx_screen_width = GetParam().first;
        config.gfx_screen_height = GetParam().second;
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
        if (!keep) return;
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

    struct {
        const char *name;
        std::function<void()> open;
    } views[] = {
        {"file_menu", [&] { editor->invoke_popup(1, 0, 15, 120, 150, popup_file_menu); }},
        {"group_popup", [&] { editor->invoke_popup(0, 100, 60, 120, 200, popup_group); }},
        {"layer_popup",
         [&] {
             editor->selected_group = 1;
             editor->selected_layer = 0;
             editor->invoke_popup(0, 100, 60, 120, 150, popup_layer);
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
                 if (editor->map.groups[0]->layers[l]->type == LAYERTYPE_QUADS) editor->selected_layer = l;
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
    for (auto &v : views) {
        editor->close_popups();
        editor->dialog = DIALOG_NONE;
        if (strcmp(v.name, "image_select") != 0) editor->mode = MODE_LAYERS;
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
    EXPECT_FALSE(editor->modified());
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
    for (const char *good : {"dm1.map", "my map", "x"}) EXPECT_TRUE(editor_name_ok(good)) << good;
}

INSTANTIATE_TEST_SUITE_P(Small, EditorRules, ::testing::Values(std::make_pair(800, 600)));

}   // namespace
