// Automapping rules: parsing and applying them to tile layers.
#include "game/editor/automap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/system.h"
#include "engine/storage.h"
#include "game/editor/editor_map.h"

// Newline is missing on purpose: automap_parse has already cut the text into lines. Carriage
// return counts as space, so files with CRLF line ends parse the same.
static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A whole number in [min, max] from `s` up to `end`; false for anything else.
static bool parse_number(const char *s, const char *end, int min, int max, int *out) {
    // At most six digits keeps v at 999999 or less, so the sum cannot overflow before the range
    // check. An empty range is refused too.
    if (s == end || end - s > 6)
        return false;
    int v = 0;
    for (const char *p = s; p < end; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
    }
    if (v < min || v > max)
        return false;
    *out = v;
    return true;
}

// One rule line without its comment; null when it parsed, else the reason.
static const char *parse_rule(const char *s, const char *end, AUTOMAP_RULE *rule) {
    // Words are pointer pairs into the caller's text, so nothing is copied and none of them is
    // null-terminated.
    std::vector<std::pair<const char *, const char *>> words;
    while (s < end) {
        while (s < end && is_space(*s))
            s++;
        const char *start = s;
        while (s < end && !is_space(*s))
            s++;
        if (s > start)
            words.push_back({start, s});
    }
    // The equals sign must be a word of its own, with space on both sides, as in "1*0***** = 5:3
    // 6".
    if (words.size() < 3 || words[1].second - words[1].first != 1 || *words[1].first != '=')
        return "expected NEIGHBOURS = INDEX...";
    if (words[0].second - words[0].first != 8)
        return "the neighbours need 8 characters of 1, 0 or *";
    *rule = AUTOMAP_RULE{};
    // Character i controls bit i, in the order automap_apply visits the neighbours: top row left
    // to right, then left, right, then the bottom row. A star sets neither mask, so that neighbour
    // is ignored.
    for (int i = 0; i < 8; i++) {
        char c = words[0].first[i];
        if (c == '1')
            rule->filled |= (uint8_t)(1 << i);
        else if (c == '0')
            rule->empty |= (uint8_t)(1 << i);
        else if (c != '*')
            return "the neighbours need 8 characters of 1, 0 or *";
    }
    if (words.size() - 2 > AUTOMAP_MAX_VARIANTS)
        return "too many variants (at most 16)";
    for (size_t w = 2; w < words.size(); w++) {
        // Without a colon the search returns the end of the word and the weight stays 1. "12:50"
        // is index 12 with weight 50, while "12:" is refused because its weight is empty.
        const char *colon = std::find(words[w].first, words[w].second, ':');
        int index, weight = 1;
        if (!parse_number(words[w].first, colon, 1, 255, &index))
            return "a tile index is 1 to 255";
        if (colon != words[w].second && !parse_number(colon + 1, words[w].second, 1, 1000, &weight))
            return "a weight is 1 to 1000";
        // The ranges checked above fit these narrow types. An index of at least 1 also means a
        // rule cannot erase a tile, which automap_apply relies on.
        rule->index[rule->num_variants] = (uint8_t)index;
        rule->weight[rule->num_variants] = (uint16_t)weight;
        rule->num_variants++;
    }
    return nullptr;
}

// Returns the number of skipped lines, or -1 when the whole text is refused. Refusal is decided
// before the first rule is parsed, so it leaves no rules behind.
int automap_parse(const char *text, size_t size, const char *name, AUTOMAP *out) {
    out->rules.clear();
    if (size > AUTOMAP_MAX_FILE) {
        sys_log("automap", "%s: larger than %d bytes, not used", name, AUTOMAP_MAX_FILE);
        return -1;
    }
    for (size_t i = 0; i < size; i++) {
        // Compared as unsigned, so bytes above 127, such as UTF-8 in a comment, are accepted.
        unsigned char c = (unsigned char)text[i];
        if (c < 32 && c != '\n' && c != '\r' && c != '\t') {
            sys_log("automap", "%s: not a text file, not used", name);
            return -1;
        }
    }
    int bad = 0, line = 0;
    const char *s = text, *end = text + size;
    while (s < end) {
        line++;
        const char *eol = std::find(s, end, '\n');
        const char *stop = std::find(s, eol, '#');
        const char *p = s;
        while (p < stop && is_space(*p))
            p++;
        if (p < stop) {
            AUTOMAP_RULE rule;
            const char *why = parse_rule(p, stop, &rule);
            // Checked after parsing, so a malformed line past the limit still reports its own
            // error.
            if (!why && (int)out->rules.size() >= AUTOMAP_MAX_RULES)
                why = "too many rules (at most 1024)";
            if (why) {
                sys_log("automap", "%s:%d: %s; line skipped", name, line, why);
                bad++;
            } else {
                out->rules.push_back(rule);
            }
        }
        s = eol < end ? eol + 1 : end;
    }
    return bad;
}

// Every failure leaves the rule list empty, and automap_apply does nothing with an empty list.
void automap_load(const char *image_name, AUTOMAP *out) {
    out->rules.clear();
    if (!storage_is_safe_name(image_name))
        return;
    std::string name = std::string("mapres/") + image_name + ".rules";
    SYS_FILE file = storage_open(name.c_str(), FILE_READ);
    if (!file)
        return;
    // One byte past the limit is enough to know the file is too large.
    std::vector<char> text(AUTOMAP_MAX_FILE + 1);
    size_t size = 0;
    // A read may return less than asked, so it repeats until the buffer is full or a read gives 0.
    while (size < text.size()) {
        unsigned got = sys_file_read(file, text.data() + size, (unsigned)(text.size() - size));
        if (!got)
            break;
        size += got;
    }
    sys_file_close(file);
    automap_parse(text.data(), size, name.c_str(), out);
}

// The choice depends only on the position, so applying the same rules again picks the same
// variants. Unsigned arithmetic makes the overflow wrap in a defined way.
static uint32_t position_hash(int x, int y) {
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Retiles the filled tiles in the rectangle, clipped to the layer, and returns how many changed.
// The first matching rule wins, so specific rules must come before general ones.
int automap_apply(const AUTOMAP *rules, LAYER_TILES *layer, int x, int y, int w, int h) {
    if (layer->locked || layer->readonly || rules->rules.empty())
        return 0;
    // The far edges are added in 64 bits so that a large x + w cannot overflow before clipping.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = (int)std::min<int64_t>((int64_t)x + w, layer->width),
        y1 = (int)std::min<int64_t>((int64_t)y + h, layer->height);
    auto filled = [layer](int tx, int ty) {
        // Outside the layer counts as filled, so tiles at the border are not treated as having an
        // open side.
        if (tx < 0 || ty < 0 || tx >= layer->width || ty >= layer->height)
            return true;
        return layer->tiles[ty * layer->width + tx].index != 0;
    };
    // Rules never empty a tile, so which tiles are filled does not change while writing.
    int changed = 0;
    for (int ty = y0; ty < y1; ty++)
        for (int tx = x0; tx < x1; tx++) {
            TILE &tile = layer->tiles[ty * layer->width + tx];
            if (!tile.index)
                continue;
            // The centre is skipped without using up a bit, so the eight neighbours fill bits 0 to
            // 7. Neighbours outside the rectangle are read too, though not changed.
            int around = 0, bit = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    if (!dx && !dy)
                        continue;
                    if (filled(tx + dx, ty + dy))
                        around |= 1 << bit;
                    bit++;
                }
            for (const AUTOMAP_RULE &rule : rules->rules) {
                if ((around & rule.filled) != rule.filled || (around & rule.empty))
                    continue;
                int total = 0;
                for (int v = 0; v < rule.num_variants; v++)
                    total += rule.weight[v];
                // With weights 3 and 1 the total is 4: picks 0 to 2 take the first variant and
                // pick 3 takes the second. A parsed rule has at least one variant of weight 1 or
                // more, so the total is never 0.
                int pick = (int)(position_hash(tx, ty) % (uint32_t)total), v = 0;
                while (pick >= rule.weight[v])
                    pick -= rule.weight[v++];
                // Flips are cleared along with setting the index, while other flags are kept. A
                // tile that is already right is not counted.
                if (tile.index != rule.index[v] || tile.flags & (TILEFLAG_FLIP_X | TILEFLAG_FLIP_Y)) {
                    tile.index = rule.index[v];
                    tile.flags &= (uint8_t) ~(TILEFLAG_FLIP_X | TILEFLAG_FLIP_Y);
                    changed++;
                }
                break;
            }
        }
    return changed;
}
