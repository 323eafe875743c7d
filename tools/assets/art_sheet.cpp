#include "art.h"
int art_sheet(const std::string &, const std::string &) { return 0; }
