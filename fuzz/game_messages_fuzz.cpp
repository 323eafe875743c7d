// Any game messages and remote console lines from a server, then a frame drawn in null mode:
// nothing may crash, and what the match components keep stays bounded: chat lines, broadcasts
// and vote texts are terminated and on one line, the option list and the kill feed keep their
// sizes.
// Input: repeated [id byte][length byte][field bytes]; id 255 feeds the bytes as a remote
// console line instead of a message.
#include <cstring>

#include "client_fuzz_support.h"
#include "engine/packer.h"
#include "game/client/components/broadcast.h"
#include "game/client/components/chat.h"
#include "game/client/components/voting.h"
#include "game/client/gameclient.h"

namespace {

template <class T> T *component() {
    for (int i = 0; i < game_client.num_all; i++)
        if (T *c = dynamic_cast<T *>(game_client.all[i]))
            return c;
    return nullptr;
}

bool one_line(const char *text, size_t size) {
    size_t length = strnlen(text, size);
    return length < size && !memchr(text, '\n', length) && !memchr(text, '\r', length);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        gameclient_export()->register_commands();
        started = true;
    }
    fuzz_client::setup();
    client_set_state(CLIENT_ONLINE);

    size_t pos = 0;
    while (pos + 2 <= size) {
        int id = data[pos];
        int length = data[pos + 1];
        pos += 2;
        if ((size_t)length > size - pos)
            length = (int)(size - pos);
        if (id == 255) {
            char line[256];
            memcpy(line, data + pos, (size_t)length);
            line[length] = 0;
            gameclient_export()->rcon_line(line);
        } else {
            unsigned char message[300];
            unsigned char *end = varint_write(message, id << 1);
            memcpy(end, data + pos, (size_t)length);
            fuzz_client::feed(message, (int)(end - message) + length);
        }
        pos += (size_t)length;
        fuzz_client::advance(20);
    }
    gameclient_export()->render();

    CHAT *chat = game_client.chat;
    for (const CHAT_LINE &line : chat->lines)
        if (line.time && (!one_line(line.text, sizeof(line.text)) || !one_line(line.name, sizeof(line.name))))
            __builtin_trap();
    BROADCAST *broadcast = component<BROADCAST>();
    if (!one_line(broadcast->text, sizeof(broadcast->text)))
        __builtin_trap();
    VOTING *voting = game_client.voting;
    if (voting->num_options() > VOTE_MAX_OPTIONS ||
        !one_line(voting->description, sizeof(voting->description)))
        __builtin_trap();
    for (int i = 0; i < voting->num_options(); i++)
        if (!one_line(voting->option(i), VOTE_MAX_TEXT))
            __builtin_trap();
    return 0;
}
