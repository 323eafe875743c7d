/*
 * Builds a table of skins from the PNG files in the skins folder and picks from it the texture and
 * colours a client slot is drawn with. skin_table_load lists the folder through skin_load_entry,
 * which filters the name, checks the size in the header, decodes the file and has skin_make_tint
 * derive the grey variant before both textures are uploaded. slot_apply_client_info has to run
 * before slot_refresh_look, which copies own_look and relies on skin_index. The hue counter at the
 * end is separate from the table and advances with the client tick.
 */
#include "game/client/components/skins.h"

#include <cmath>
#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "game/client/gameclient.h"
#include "game/protocol.h"
#include "game/client/game_config.h"

// Entries below num_skins are complete; the slot at num_skins is scratch space for the file being
// loaded.
static LOADED_SKIN skins[SKINS_MAX];
static int num_skins;
// What skin_table_entry gives before anything was loaded.
static const LOADED_SKIN no_skin = {-1, -1, "default", {0.57735f, 0.57735f, 0.57735f}};
static int hue_counter;

// Nothing is written to rgba or body_tone when this returns -1, since both checks come first. The
// order of the steps matters: the tone needs the colours that the grey pass overwrites, and the
// histogram needs the finished grey.
int skin_make_tint(const IMAGE_INFO *image, unsigned char *rgba, float body_tone[3]) {
    if (image->format != IMG_RGB && image->format != IMG_RGBA)
        return -1;
    int w = image->width, h = image->height;
    if (w < SKIN_MIN_SIDE || h < SKIN_MIN_SIDE || w > SKIN_MAX_SIDE || h > SKIN_MAX_SIDE)
        return -1;

    // One RGBA copy with its own stride, whatever the file held.
    int in_bpp = image->format == IMG_RGBA ? 4 : 3;
    const unsigned char *in = (const unsigned char *)image->data;
    // An RGB image gets alpha 255, so the alpha tests below count all its pixels as opaque.
    for (int i = 0; i < w * h; i++) {
        rgba[i * 4 + 0] = in[i * in_bpp + 0];
        rgba[i * 4 + 1] = in[i * in_bpp + 1];
        rgba[i * 4 + 2] = in[i * in_bpp + 2];
        rgba[i * 4 + 3] = in_bpp == 4 ? in[i * 4 + 3] : 255;
    }

    int bw = w < SKIN_BODY_SIDE ? w : SKIN_BODY_SIDE;
    int bh = h < SKIN_BODY_SIDE ? h : SKIN_BODY_SIDE;

    double sum[3] = {0, 0, 0};
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) {
            const unsigned char *p = rgba + (y * w + x) * 4;
            if (p[3] > 128)
                for (int c = 0; c < 3; c++)
                    sum[c] += p[c];
        }
    // Dividing by the length removes brightness and keeps the proportions: a plain body of (200,
    // 100, 0) gives about (0.89, 0.45, 0), and one half as bright gives the same.
    double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int c = 0; c < 3; c++)
        body_tone[c] = len > 0 ? (float)(sum[c] / len) : 0.57735027f;   // a black body: neutral

    for (int i = 0; i < w * h; i++) {
        unsigned char *p = rgba + i * 4;
        p[0] = p[1] = p[2] = (unsigned char)((p[0] + p[1] + p[2]) / 3);
    }

    int histogram[256] = {0};
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) {
            const unsigned char *p = rgba + (y * w + x) * 4;
            if (p[3] > 128)
                histogram[p[0]]++;
        }
    // The strict comparison keeps the darkest value on a tie, and 0 when no body pixel is opaque
    // enough.
    int org_weight = 0;
    for (int v = 1; v < 256; v++)
        if (histogram[v] > histogram[org_weight])
            org_weight = v;

    // The body's dominant grey becomes 192; a black or empty body (weight 0) stays as it is below.
    const float new_weight = 192.0f;
    // Two straight ramps meet at 192. With org_weight 100, grey 50 becomes 96, 100 becomes 192 and
    // 255 stays 255. With org_weight 255 the upper ramp is never entered, so its divisor cannot be
    // 0. Pixels outside the body square keep their plain grey.
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) {
            unsigned char *p = rgba + (y * w + x) * 4;
            float v = p[0];
            if (v > org_weight)
                v = (v - org_weight) / (255.0f - org_weight) * (255.0f - new_weight) + new_weight;
            else
                v = org_weight > 0 ? v / org_weight * new_weight : 0.0f;
            v = clamp(v, 0.0f, 255.0f);
            p[0] = p[1] = p[2] = (unsigned char)v;
        }
    return 0;
}

// The size from the PNG header, so a huge image is refused before the decoder allocates for it.
static bool png_size_acceptable(const char *path) {
    SYS_FILE file = storage_open(path, FILE_READ);
    if (!file)
        return true;   // the decoder reports it
    unsigned char header[24];
    unsigned got = sys_file_read(file, header, sizeof(header));
    sys_file_close(file);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got < sizeof(header) || std::memcmp(header, signature, 8) != 0)
        return true;
    // PNG stores width and height big-endian at bytes 16 and 20: 0, 0, 1, 0 reads as 256. The cast
    // comes before the shift by 24 because a byte of 128 or more would overflow a signed int.
    unsigned w = (unsigned)header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19];
    unsigned h = (unsigned)header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23];
    return w <= SKIN_MAX_SIDE && h <= SKIN_MAX_SIDE;
}

// Both textures of one skin from decoded pixels; -1 when they cannot be a skin.
static int skin_from_image(LOADED_SKIN *skin, const IMAGE_INFO *image) {
    unsigned char *tint = (unsigned char *)sys_alloc_here((size_t)image->width * image->height * 4);
    if (!tint)
        return -1;
    // The tint is made before any upload, so a rejected image leaves no texture behind.
    if (skin_make_tint(image, tint, skin->body_tone) != 0) {
        sys_free(tint);
        return -1;
    }
    skin->plain_texture =
        gfx_load_texture_raw(image->width, image->height, image->format, image->data, image->format, 0);
    skin->tint_texture = gfx_load_texture_raw(image->width, image->height, IMG_RGBA, tint, IMG_RGBA, 0);
    sys_free(tint);
    return 0;
}

// The path of a directory entry that may be a skin, or false.
static bool skin_entry_path(const char *name, int is_dir, char *path, int size) {
    int len = (int)std::strlen(name);
    if (len < 4 || is_dir || std::strcmp(name + len - 4, ".png") != 0)
        return false;
    return sys_str_format(path, size, "skins/%s", name) < size - 1;
}

static void skin_load_entry(const char *name, int is_dir, void *user) {
    char path[512];
    if (num_skins >= SKINS_MAX || !skin_entry_path(name, is_dir, path, sizeof(path)))
        return;

    IMAGE_INFO image;
    if (!png_size_acceptable(path) || !gfx_load_png(&image, path)) {
        sys_log("game", "failed to load skin from %s", name);
        return;
    }
    LOADED_SKIN *skin = &skins[num_skins];
    int result = skin_from_image(skin, &image);
    sys_free(image.data);
    if (result != 0) {
        sys_log("game", "failed to load skin from %s", name);
        return;
    }
    int len = (int)std::strlen(name);
    // "abc.png" has len 7 and gives 3 characters. Longer names are cut to 31 bytes plus the
    // terminator, so two files can end up with one name; skin_table_lookup then finds the one
    // loaded first.
    int name_len = len - 4 < SKIN_NAME_SIZE - 1 ? len - 4 : SKIN_NAME_SIZE - 1;
    std::memcpy(skin->name, name, name_len);
    skin->name[name_len] = 0;
    sys_log("game", "load skin %s", skin->name);
    num_skins++;
}

// Without any skin every look would have nothing to draw: a flat grey pib stands in.
static void skin_make_fallback() {
    enum { W = 256, H = 128 };
    static unsigned char pixels[W * H * 4];
    std::memset(pixels, 160, sizeof(pixels));
    for (int i = 0; i < W * H; i++)
        pixels[i * 4 + 3] = 255;
    IMAGE_INFO image = {W, H, IMG_RGBA, pixels};
    LOADED_SKIN *skin = &skins[0];
    // The flat 160 becomes 192 in the body of the tint. If the tint buffer cannot be allocated,
    // no_skin supplies texture ids of -1 and the table still gets its one entry.
    if (skin_from_image(skin, &image) != 0)
        *skin = no_skin;
    sys_str_copy(skin->name, "default", sizeof(skin->name));
    num_skins = 1;
}

void skin_table_load() {
    // Looks computed earlier hold copies of these texture ids, so after a reload the slots need
    // slot_apply_client_info and slot_refresh_look again.
    for (int i = 0; i < num_skins; i++) {
        gfx_unload_texture(skins[i].plain_texture);
        gfx_unload_texture(skins[i].tint_texture);
    }
    num_skins = 0;
    storage_list_dir(STORAGE_ALL, "skins", skin_load_entry, nullptr);
    if (num_skins == 0) {
        sys_log("game", "no skin could be loaded, using a grey default");
        skin_make_fallback();
    }
}

// Only files skin_load_entry would decode: a huge image stays refused before any decoder sees it.
static void skin_prefetch_entry(const char *name, int is_dir, void *user) {
    int *count = (int *)user;
    char path[512];
    if (*count >= SKINS_MAX || !skin_entry_path(name, is_dir, path, sizeof(path)) ||
        !png_size_acceptable(path))
        return;
    gfx_prefetch_png(path);
    (*count)++;
}

void skin_table_prefetch() {
    int count = 0;
    storage_list_dir(STORAGE_ALL, "skins", skin_prefetch_entry, &count);
}

int skin_table_size() { return num_skins; }

const LOADED_SKIN *skin_table_entry(int index) {
    if (num_skins <= 0)
        return &no_skin;
    // The remainder keeps the sign of index: with 10 skins, -1 stays -1 and is moved to 9, while
    // 12 gives 2.
    int i = index % num_skins;
    return &skins[i < 0 ? i + num_skins : i];
}

int skin_table_lookup(const char *name) {
    for (int i = 0; i < num_skins; i++)
        if (std::strcmp(skins[i].name, name) == 0)
            return i;
    return -1;
}

// One wrap is enough for a hue of 0..1 shifted by a third. Around the circle the channel climbs
// from lo to hi until 1/6, holds hi until 1/2, falls back to lo at 2/3 and stays there.
static float hsl_channel(float t, float lo, float hi) {
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (6 * t < 1)
        return lo + (hi - lo) * 6 * t;
    if (2 * t < 1)
        return hi;
    if (3 * t < 2)
        return lo + (hi - lo) * (2.0f / 3.0f - t) * 6;
    return lo;
}

VEC4 hsl_to_rgba(float h, float s, float l, float a) {
    if (s == 0)
        return VEC4(l, l, l, a);
    float hi = l < 0.5f ? l * (1 + s) : l + s - l * s;
    float lo = 2 * l - hi;
    return VEC4(hsl_channel(h + 1.0f / 3.0f, lo, hi), hsl_channel(h, lo, hi),
                hsl_channel(h - 1.0f / 3.0f, lo, hi), a);
}

// TEAM_COLOR_RED, 65387, is 0xFF6B: hue 0, saturation 1 and lightness 107 / 255 * 0.5 + 0.5 =
// 0.71, which comes out as about (1, 0.42, 0.42). The hue is not masked, so it lies in 0..1 for
// packed values from 0 to 0xFFFFFF.
VEC4 packed_to_rgba(int packed) {
    float l = (float)(packed & 0xff) / 255.0f * 0.5f + 0.5f;
    float s = (float)((packed >> 8) & 0xff) / 255.0f;
    float h = (float)(packed >> 16) / 255.0f;
    return hsl_to_rgba(h, s, l, 1);
}

void slot_apply_client_info(CLIENT_SLOT *slot) {
    slot->own_look.color_body = packed_to_rgba(slot->color_body);
    slot->own_look.color_feet = packed_to_rgba(slot->color_feet);
    slot->own_look.size = 64;
    slot->skin_index = skin_table_lookup(slot->skin_string);
    if (slot->skin_index < 0)
        slot->skin_index = skin_table_lookup("default");
    if (slot->skin_index < 0)
        slot->skin_index = 0;
    const LOADED_SKIN *skin = skin_table_entry(slot->skin_index);
    if (slot->use_custom_color) {
        slot->own_look.texture = skin->tint_texture;
    } else {
        slot->own_look.texture = skin->plain_texture;
        // White multiplies to no change, so the plain texture shows its own colours and the packed
        // ones computed above are dropped.
        slot->own_look.color_body = VEC4(1, 1, 1, 1);
        slot->own_look.color_feet = VEC4(1, 1, 1, 1);
    }
}

void slot_refresh_look(CLIENT_SLOT *slot) {
    // Starting from a fresh copy brings the player's own colours back once the game is no longer a
    // team game or the team is neither 0 nor 1.
    slot->look = slot->own_look;
    const OBJ_GAME *game = game_client.snap.game_item;
    if (game && (game->flags & GAMEFLAG_TEAMS) && (slot->team == 0 || slot->team == 1)) {
        slot->look.texture = skin_table_entry(slot->skin_index)->tint_texture;
        VEC4 color = packed_to_rgba(slot->team == 0 ? TEAM_COLOR_RED : TEAM_COLOR_BLUE);
        slot->look.color_body = color;
        slot->look.color_feet = color;
    }
}

void hue_cycle_step() {
    if (!game_config.cl_hueloop_color)
        return;
    // The default speed of 1600 gives one step per 160 ticks, so 40960 ticks for all 256 hues. The
    // floor of 1 keeps the modulo below from dividing by zero.
    int period = game_config.cl_hueloop_color_speed / 10;
    if (period < 1)
        period = 1;
    int tick = client_current_tick();
    if (tick % period == 0) {
        hue_counter = (hue_counter + 1) % 256;
        game_client.send_player_info(false);
    }
    if (tick % 2500 == 0) {
        sys_log("hueloop", "+--------------------------------------+");
        sys_log("hueloop", "| hue loop: your colours run the wheel |");
        sys_log("hueloop", "+--------------------------------------+");
    }
}

int hue_cycle_hue() { return hue_counter; }
