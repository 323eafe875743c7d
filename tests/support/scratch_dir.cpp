/*
 * Creates a uniquely named directory for a test, deletes it with its contents in the destructor,
 * and reads or writes whole files in binary.
 */
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

SCRATCH_DIR::SCRATCH_DIR() {
    std::string pattern = testing::TempDir() + "pindrel_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    name.push_back(0);
    if (mkdtemp(name.data()))
        path = name.data();
    EXPECT_FALSE(path.empty()) << "cannot create a scratch directory in " << testing::TempDir();
}

SCRATCH_DIR::~SCRATCH_DIR() {
    if (path.empty())
        return;
    // A test may leave read-only directories, whose entries rm cannot delete until write
    // permission is back.
    std::string command = "chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", path.c_str());
}

void scratch_write(const std::string &path, const std::string &content) {
    FILE *f = fopen(path.c_str(), "wb");
    // On failure this returns from the helper only; the calling test goes on.
    ASSERT_NE(f, nullptr) << path;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

std::string scratch_read(const std::string &path) {
    std::string content;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return content;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0)
        content.append(buffer, got);
    fclose(f);
    return content;
}
