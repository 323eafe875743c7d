#include "art.h"
int art_maps(const ART_CONTEXT &) { return 0; }
