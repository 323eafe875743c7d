// A fresh directory per test under the test temp directory, removed again at the end, plus the
// two file helpers every file-based test wants.
#pragma once
#include <string>

struct SCRATCH_DIR {
    std::string path;
    SCRATCH_DIR();
    ~SCRATCH_DIR();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void scratch_write(const std::string &path, const std::string &content);
std::string scratch_read(const std::string &path);   // "" when missing
