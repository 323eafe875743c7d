// Votes: the option list, calling and casting votes, counting, and running what passed.
//
// An option is one console command. When it passes it runs as exactly that one command: its
// arguments are quoted for the console, so a semicolon, quote or comment sign inside an option
// can never start a second command.
#include <cstring>

#include "engine/console.h"
#include "engine/packer.h"
#include "game/server/game.h"
#include "game/server/gameserver_config.h"

// Runs one vote at a time, from call to outcome, on the state in game.vote and on each player's
// own vote field. on_callvote checks a request, fixes who may vote and starts the clock; on_vote
// records choices, and vote_tick counts them until end_vote clears the state and carries out the
// result. A voter or a kick target may leave in between, which vote_client_drop settles. Clients
// follow along through a set message for start and end and a status message after each change. The
// options on offer come from the addvote command, which tries out the command line that a passed
// option will run.
enum {
    VOTE_SECONDS = 25,
    // Counted per player from the last call that really started a vote; a refused call does not
    // restart the wait.
    VOTE_CALL_INTERVAL_TICKS = SERVER_TICK_SPEED * 60,
};

// The kind decides what the vote's target means: a client id for a kick, the new limit for the two
// limits, and nothing for an option.
enum {
    VOTE_OPTION = 1,
    VOTE_KICK,
    VOTE_SCORELIMIT,
    VOTE_TIMELIMIT,
};

// A `to` of -1 sends to everyone, here and in the other senders below. A message that fails to
// pack is not sent.
static void send_option(int to, const char *option) {
    GAMEMSG_SV_VOTE_OPTION msg = {option};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_VOTE_OPTION, &msg) == 0)
        server_send_msg(to, &packer, MSG_VITAL);
}

// The clear message goes first, so the list replaces what the client held instead of being added
// to it.
void GAME_SERVER::send_vote_options(int to) {
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_VOTE_CLEAROPTIONS, nullptr) == 0)
        server_send_msg(to, &packer, MSG_VITAL);
    for (int i = 0; i < num_vote_options; i++)
        send_option(to, vote_options[i]);
}

// `want` is 1 for yes and -1 for no. Only players in the voters mask count, so somebody who
// entered after the call changes nothing.
static int count_votes(int want) {
    int n = 0;
    for (int i = 0; i < MAX_CLIENTS; i++)
        if ((game.vote.voters & (1u << i)) && game.players[i].vote == want)
            n++;
    return n;
}

// The mask is filled when the vote is called and afterwards only loses bits, as voters leave.
static int count_voters() {
    int n = 0;
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (game.vote.voters & (1u << i))
            n++;
    return n;
}

// The third number is those still undecided: with 5 voters, 2 yes and 1 no, it is 5 - 2 - 1 = 2.
static void send_status(int to) {
    int yes = count_votes(1), no = count_votes(-1), total = count_voters();
    GAMEMSG_SV_VOTE_STATUS msg = {yes, no, total - yes - no, total};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_VOTE_STATUS, &msg) == 0)
        server_send_msg(to, &packer, MSG_VITAL);
}

// A timeout of 0 tells clients that the vote is over; a running vote must therefore be sent with
// at least 1.
static void send_set(int to, int timeout, const char *description, const char *command) {
    GAMEMSG_SV_VOTE_SET msg = {timeout, description, command};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_VOTE_SET, &msg) == 0)
        server_send_msg(to, &packer, MSG_VITAL);
}

void GAME_SERVER::send_vote_state(int to) {
    if (!vote.running)
        return;
    // Rounded up to whole seconds, so a single remaining tick still counts as one second.
    int left = (vote.close_tick - server.tick + SERVER_TICK_SPEED - 1) / SERVER_TICK_SPEED;
    // The lower bound of 1 keeps a vote in its last tick from looking like the end message.
    send_set(to, clamp(left, 1, 60), vote.description, vote.command);
    send_status(to);
}

// The option's first word must name a command; each further parameter becomes one quoted
// argument, a rest-of-line parameter the rest as one. 0, or -1 when it cannot be built.
static int quoted_command(const char *option, char *out, int size) {
    char name[64];
    int n = 0;
    while (option[n] && option[n] != ' ' && option[n] != '\t' && n < (int)sizeof(name) - 1) {
        name[n] = option[n];
        n++;
    }
    name[n] = 0;
    CONSOLE_COMMAND *command = console_find_command(name);
    if (!n || !command)
        return -1;
    sys_str_copy(out, name, size);
    const char *p = option + n;
    // Takes one argument for each parameter letter. With parameters "ir" the text "5 being rude"
    // gives two arguments, "5" and "being rude". Words beyond the last parameter are not copied.
    for (const char *letter = command->params; *letter; letter++) {
        if (*letter == '?')
            continue;
        while (*p == ' ' || *p == '\t')
            p++;
        // Running out of text early is no error here; the line is built with the arguments there
        // are.
        if (!*p)
            break;
        // Holds the longest option con_addvote accepts, so a rest-of-line argument fits whole.
        char arg[MAX_VOTE_OPTION_LENGTH + 1];
        int len = 0;
        if (*letter == 'r') {
            sys_str_copy(arg, p, sizeof(arg));
            p += strlen(p);
        } else {
            while (p[len] && p[len] != ' ' && p[len] != '\t' && len < (int)sizeof(arg) - 1)
                len++;
            memcpy(arg, p, (size_t)len);
            arg[len] = 0;
            p += len;
        }
        size_t used = strlen(out);
        // There must be room for the space, at least one more character and the terminator before
        // anything is appended.
        if ((int)used + 2 >= size)
            return -1;
        out[used] = ' ';
        if (console_quote(out + used + 1, size - (int)used - 1, arg) < 0)
            return -1;
    }
    return 0;
}

// The vote is copied and cleared before its result is carried out. Whatever the command or kick
// sets off then finds no vote running, and vote_client_drop returns at once if the target leaves
// because of it.
static void end_vote(bool passed) {
    VOTE v = game.vote;
    game.vote = VOTE();
    for (PLAYER &p : game.players)
        p.vote = 0;
    send_set(-1, 0, "", "");
    game.chat(-1, 0, -1, passed ? "Vote passed" : "Vote failed");
    if (!passed)
        return;
    switch (v.kind) {
    case VOTE_OPTION: {
        char line[CONSOLE_MAX_LINE];
        // The line is built anew from the stored text, and nothing runs if that fails. The log
        // shows the option as it was written.
        if (quoted_command(v.command, line, sizeof(line)) == 0) {
            sys_log("server", "running vote option '%s'", v.command);
            console_run_line(line);
        }
        break;
    }
    case VOTE_KICK:
        // A ban time of 0 or less means a plain kick. A setting of 5 is handed on as 300.
        if (gameserver_config.sv_vote_kick_bantime > 0)
            server_ban_client(v.target, gameserver_config.sv_vote_kick_bantime * 60, "Banned by vote");
        else
            server_kick(v.target, "Kicked by vote");
        break;
    case VOTE_SCORELIMIT:
        // Limits are written straight into the configuration; the command text of these votes is
        // only shown to clients.
        gameserver_config.sv_scorelimit = v.target;
        break;
    case VOTE_TIMELIMIT:
        gameserver_config.sv_timelimit = v.target;
        break;
    default:
        break;
    }
}

void GAME_SERVER::vote_tick() {
    if (!vote.running)
        return;
    int total = count_voters();
    int yes = count_votes(1), no = count_votes(-1);
    // Yes needs more than half of all voters, not of those who voted; no needs half, rounded up.
    // With 5 voters either side needs 3; with 4, yes needs 3 and no needs 2, so a tie fails.
    // Without any voters the vote fails at once. When time runs out it fails too, even if yes
    // leads.
    if (yes > total / 2)
        end_vote(true);
    else if (no >= total - total / 2 || server.tick >= vote.close_tick)
        end_vote(false);
}

void GAME_SERVER::vote_client_drop(int client_id) {
    if (!vote.running)
        return;
    // The vote is cancelled without a passed or failed message. Left running, it could kick
    // whoever gets this client id next.
    if (vote.kind == VOTE_KICK && vote.target == client_id) {
        vote = VOTE();
        for (PLAYER &p : players)
            p.vote = 0;
        send_set(-1, 0, "", "");
        return;
    }
    // The electorate shrinks with the voter, so the next vote_tick may find a majority among those
    // who remain.
    vote.voters &= ~(1u << client_id);
    players[client_id].vote = 0;
    send_status(-1);
}

// Accepts digits alone, so no sign or space. Nine digits are at most 999999999, which fits an int.
// On failure `out` is left as it was.
static bool parse_number(const char *text, int *out) {
    if (!text[0] || strlen(text) > 9)
        return false;
    for (const char *c = text; *c; c++)
        if (*c < '0' || *c > '9')
            return false;
    *out = console_str_to_int(text);
    return true;
}

// The vote is put together in a local copy and stored only after all checks have passed. Each
// refusal answers the caller alone and leaves the shared state untouched.
void GAME_SERVER::on_callvote(int client_id, const char *type, const char *value) {
    PLAYER *caller = &players[client_id];
    if (vote.running) {
        chat(client_id, 0, -1, "Wait for current vote to end before calling a new one.");
        return;
    }
    // A negative tick means this player has not called a vote yet.
    if (server.tick - caller->last_vote_call_tick < VOTE_CALL_INTERVAL_TICKS &&
        caller->last_vote_call_tick >= 0) {
        char line[96];
        // The added 1 makes up for the division cutting down: with one tick left the player is
        // told 1 second, not 0.
        int wait =
            (caller->last_vote_call_tick + VOTE_CALL_INTERVAL_TICKS - server.tick) / SERVER_TICK_SPEED + 1;
        sys_str_format(line, sizeof(line), "You must wait %d seconds before making another vote", wait);
        chat(client_id, 0, -1, line);
        return;
    }
    VOTE v;
    if (strcmp(type, "option") == 0) {
        int found = -1;
        for (int i = 0; i < num_vote_options && found < 0; i++)
            if (strcmp(vote_options[i], value) == 0)
                found = i;
        if (found < 0) {
            chat(client_id, 0, -1, "No such vote option");
            return;
        }
        v.kind = VOTE_OPTION;
        // The text is copied, so the vote does not depend on the list entry once it is running.
        sys_str_copy(v.description, vote_options[found], sizeof(v.description));
        sys_str_copy(v.command, vote_options[found], sizeof(v.command));
    } else if (strcmp(type, "kick") == 0) {
        int target = -1;
        if (!gameserver_config.sv_vote_kick) {
            chat(client_id, 0, -1, "Server does not allow voting to kick players");
            return;
        }
        // The order matters: the number must parse and lie in range before it is used as an index
        // into players.
        if (!parse_number(value, &target) || !idx_ok(target, MAX_CLIENTS) || !players[target].in_game ||
            server_client_is_dummy(target)) {
            chat(client_id, 0, -1, "Invalid client id to kick");
            return;
        }
        if (target == client_id) {
            chat(client_id, 0, -1, "You can't kick yourself");
            return;
        }
        v.kind = VOTE_KICK;
        v.target = target;
        sys_str_format(v.description, sizeof(v.description), "Kick '%s'", server_client_name(target));
        sys_str_format(v.command, sizeof(v.command), "kick %d", target);
    } else if ((strcmp(type, "scorelimit") == 0 && gameserver_config.sv_vote_scorelimit) ||
               (strcmp(type, "timelimit") == 0 && gameserver_config.sv_vote_timelimit)) {
        // Only the two limit types get here, so the first letter tells them apart. A type switched
        // off in the configuration falls through to the last branch instead.
        bool score = type[0] == 's';
        int limit = 0;
        // Leaves 0 to 1000, as parse_number has already refused anything negative.
        if (!parse_number(value, &limit) || limit > 1000) {
            chat(client_id, 0, -1, "Invalid limit");
            return;
        }
        v.kind = score ? VOTE_SCORELIMIT : VOTE_TIMELIMIT;
        v.target = limit;
        sys_str_format(v.description, sizeof(v.description), "Set %s limit to %d", score ? "score" : "time",
                       limit);
        sys_str_format(v.command, sizeof(v.command), "%s %d", score ? "sv_scorelimit" : "sv_timelimit",
                       limit);
    } else {
        chat(client_id, 0, -1, "This vote type is not available");
        return;
    }
    // Old choices are wiped for every slot and the electorate is fixed: those in the game now,
    // without server-side players. One bit stands for each client id, so ids must stay below 32.
    for (int i = 0; i < MAX_CLIENTS; i++) {
        players[i].vote = 0;
        if (players[i].in_game && !server_client_is_dummy(i))
            v.voters |= 1u << i;
    }
    v.running = true;
    v.close_tick = server.tick + VOTE_SECONDS * SERVER_TICK_SPEED;
    vote = v;
    caller->last_vote_call_tick = server.tick;
    // Calling counts as voting yes. This has to follow the loop above, which resets all votes. A
    // caller who is the only voter wins at the next vote_tick.
    caller->vote = 1;
    char line[256];
    sys_str_format(line, sizeof(line), "'%s' called vote '%s'", server_client_name(client_id), v.description);
    chat(-1, 0, -1, line);
    send_set(-1, VOTE_SECONDS, v.description, v.command);
    send_status(-1);
}

// Cast once: every vote is told to everyone, so a changeable one would let a client flood them.
void GAME_SERVER::on_vote(int client_id, int value) {
    // Zero stands for "not voted yet" and cannot be cast. Players outside the mask are ignored,
    // and the caller already holds a yes.
    if (!vote.running || !(vote.voters & (1u << client_id)) || value == 0 || players[client_id].vote != 0)
        return;
    players[client_id].vote = value;
    send_status(-1);
}

// ---- commands ----

static void con_addvote(const CONSOLE_RESULT *result, void *user) {
    const char *option = console_arg_str(result, 0);
    char check[CONSOLE_MAX_LINE];
    if (strlen(option) > MAX_VOTE_OPTION_LENGTH) {
        console_print("vote option too long (at most %d characters)", MAX_VOTE_OPTION_LENGTH);
        return;
    }
    // The cast keeps bytes above 127, as in UTF-8 text, from counting as negative and being
    // refused.
    for (const char *c = option; *c; c++)
        if ((unsigned char)*c < 32) {
            console_print("vote option holds a control character");
            return;
        }
    // A trial run of what end_vote does later, so an option that cannot be built is refused now
    // rather than after it has passed.
    if (quoted_command(option, check, sizeof(check)) != 0) {
        console_print("vote option must start with a command");
        return;
    }
    if (game.num_vote_options >= MAX_VOTE_OPTIONS) {
        console_print("too many vote options");
        return;
    }
    // on_callvote finds options by their text, so a second equal entry could not be chosen.
    for (int i = 0; i < game.num_vote_options; i++)
        if (strcmp(game.vote_options[i], option) == 0) {
            console_print("vote option already exists");
            return;
        }
    sys_str_copy(game.vote_options[game.num_vote_options++], option, MAX_VOTE_OPTION_LENGTH + 1);
    console_print("added vote option '%s'", option);
    // New options go to the end of the list, so clients that add this one keep the server's order.
    send_option(-1, option);
}

// The single rest-of-line parameter lets an option with spaces arrive as one string.
static CONSOLE_COMMAND vote_commands[] = {
    {"addvote", "r", CMD_SERVER, con_addvote, nullptr, "Add a voting option", nullptr},
};

// The console is given pointers into the table, which is static and so outlives this call.
void votes_register_commands() {
    for (CONSOLE_COMMAND &command : vote_commands)
        console_add_command(&command);
}
