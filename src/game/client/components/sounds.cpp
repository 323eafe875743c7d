/*
 * Plays sound sets by their number in the content table and keeps the listener at the camera's
 * centre. play_and_record first writes the set to the demo, then goes through play like any other
 * sound.
 */
#include "game/client/components/sounds.h"

#include <cstdlib>

#include "engine/client/client.h"
#include "engine/client/sound.h"
#include "engine/packer.h"
#include "game/client/components/camera.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/protocol.h"

void SOUNDS::init() {
    snd_set_channel(CHN_GUI, 1.0f, 0.0f);
    snd_set_channel(CHN_MUSIC, 1.0f, 0.0f);
    snd_set_channel(CHN_WORLD, 0.9f, 1.0f);
    snd_set_channel(CHN_GLOBAL, 1.0f, 0.0f);
    snd_set_listener_pos(0.0f, 0.0f);
}

void SOUNDS::render() {
    if (game_client.camera)
        snd_set_listener_pos(game_client.camera->center.x, game_client.camera->center.y);
}

void SOUNDS::play(int channel, int set, VEC2 pos) {
    if (!idx_ok(set, content_data.num_sound_sets))
        return;
    CONTENT_SOUND_SET *s = &content_data.sound_sets[set];
    if (s->num_sounds <= 0)
        return;
    int index = 0;
    // A set with one file must skip the loop: index 0 would equal last_played from the second play
    // on and the loop would never end.
    if (s->num_sounds > 1) {
        do
            index = (rand() & 0x7fff) % s->num_sounds;
        while (index == s->last_played);
        s->last_played = index;
    }
    int id = s->sounds[index].id;
    // The id is -1 in the content table until a file has been loaded.
    if (id >= 0)
        snd_play_at(channel, id, 0, pos.x, pos.y);
}

void SOUNDS::play_and_record(int channel, int set, VEC2 pos) {
    GAMEMSG_SV_SOUNDGLOBAL msg = {set};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_SOUNDGLOBAL, &msg) == 0)
        client_send_msg(&packer, MSG_RECORD | MSG_NOSEND);
    play(channel, set, pos);
}
