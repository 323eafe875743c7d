// pindrel-assets: generates the data directory, or renders the contact sheet of a generated one.
//
//   pindrel-assets build DATA_DIR SOURCE_DIR [PART...]   parts: content editor skins mapres sounds maps
//   pindrel-assets sheet OUT.png [DATA_DIR]             DATA_DIR defaults to data/ beside the program
#include "art.h"

#include "base/cmdline.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

static std::set<std::string> generated;

void art_generated(const std::string &path) { generated.insert(path); }

// Files left in our folders by an older source (a renamed skin, a dropped map) would ship stale.
static void remove_stale(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            !generated.count(path)) {
            std::fprintf(stderr, "pindrel-assets: removing stale %s\n", path.c_str());
            unlink(path.c_str());
        }
    }
    closedir(d);
}

int art_make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0) {
            struct stat st;
            if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return -1;
        }
    }
    return 0;
}

int art_write_png(const ART_CONTEXT &ctx, const std::string &name, const CANVAS &c, bool alpha) {
    std::string path = ctx.data_dir + "/" + name;
    size_t slash = path.rfind('/');
    if (art_make_dirs(path.substr(0, slash)) != 0 || png_write(path, c, alpha) != 0) {
        std::fprintf(stderr, "pindrel-assets: cannot write %s\n", path.c_str());
        return -1;
    }
    art_generated(path);
    return 0;
}

static const CMDLINE_USAGE usage_text = {
    "pindrel-assets",
    "build DATA_DIR SOURCE_DIR [PART]...\nsheet OUT.png [DATA_DIR]\nicons OUT_DIR SOURCE_DIR",
    "Draw, synthesise and assemble Pindrel's data directory, its contact sheet, or its icons.",
    "  PART         content, editor, skins, mapres, sounds or maps (all when none is named)\n"
    "  DATA_DIR     for sheet: the data directory beside the program when not given\n"
    "  icons        OUT_DIR/hicolor/SIZExSIZE/apps/pindrel.png at 48, 64, 128 and 256 pixels",
    nullptr,
    0};

static int usage() {
    cmdline_usage_error(&usage_text);
    return 2;
}

int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage_text);
    if (status >= 0)
        return status;
    if (argc == 4 && std::strcmp(argv[1], "icons") == 0)
        return art_icons(ART_CONTEXT{argv[2], argv[3]}) == 0 ? 0 : 1;
    if (argc >= 3 && std::strcmp(argv[1], "sheet") == 0) {
        // By default the data directory beside the program, as the client finds it.
        std::string dir = argv[0];
        size_t slash = dir.rfind('/');
        dir = (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/data";
        return art_sheet(argc >= 4 ? argv[3] : dir, argv[2]) == 0 ? 0 : 1;
    }
    if (argc < 4 || std::strcmp(argv[1], "build") != 0)
        return usage();
    ART_CONTEXT ctx{argv[2], argv[3]};
    struct {
        const char *name;
        int (*run)(const ART_CONTEXT &);
    } parts[] = {{"content", art_content_images}, {"editor", art_editor_images}, {"skins", art_skins},
                 {"mapres", art_mapres},          {"sounds", art_sounds},        {"maps", art_maps}};
    for (int i = 4; i < argc; i++) {
        bool known = false;
        for (auto &p : parts)
            known |= std::strcmp(argv[i], p.name) == 0;
        if (!known) {
            std::fprintf(stderr, "pindrel-assets: no part named '%s'\n", argv[i]);
            return usage();
        }
    }
    int failed = 0;
    for (auto &p : parts) {
        bool wanted = argc == 4;
        for (int i = 4; i < argc; i++)
            wanted |= std::strcmp(argv[i], p.name) == 0;
        if (wanted && p.run(ctx) != 0) {
            std::fprintf(stderr, "pindrel-assets: %s failed\n", p.name);
            failed = 1;
        }
    }
    // Only a complete, successful run knows every output; fonts/ belongs to the font tool.
    if (argc == 4 && !failed)
        for (const char *dir : {"skins", "audio", "maps", "mapres", "editor"})
            remove_stale(ctx.data_dir + "/" + dir);
    return failed;
}
