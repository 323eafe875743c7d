// Any bytes as an automapping rules file: parsing never reads out of bounds, every rule it keeps
// is well formed, and applying the rules to a small layer keeps filled tiles filled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "game/editor/automap.h"
#include "game/editor/editor_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    AUTOMAP rules;
    int bad = automap_parse((const char *)data, size, "fuzz", &rules);
    if (bad < 0 && !rules.rules.empty())
        abort();
    if (rules.rules.size() > AUTOMAP_MAX_RULES)
        abort();
    for (const AUTOMAP_RULE &rule : rules.rules) {
        if (rule.num_variants < 1 || rule.num_variants > AUTOMAP_MAX_VARIANTS || (rule.filled & rule.empty))
            abort();
        for (int v = 0; v < rule.num_variants; v++)
            if (!rule.index[v] || !rule.weight[v])
                abort();
    }
    LAYER_TILES layer(7, 5);
    for (int i = 0; i < 35; i++)
        layer.tiles[i].index = (uint8_t)((i * 7 + size) % 3 ? 1 : 0);
    automap_apply(&rules, &layer, -2, -2, 100, 100);
    for (int i = 0; i < 35; i++)
        if ((layer.tiles[i].index != 0) != ((i * 7 + size) % 3 != 0))
            abort();
    return 0;
}
