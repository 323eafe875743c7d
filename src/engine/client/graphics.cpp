#include "engine/client/graphics.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(PINDREL_SANITIZE)
#include <link.h>
#endif

#include "base/system.h"
#include "engine/client/image.h"
#include "engine/client/input.h"
#include "engine/client/client_config.h"
#include "engine/config.h"
#include "engine/storage.h"

namespace {

typedef GFX_VERTEX VERTEX;

struct TEXTURE_SLOT {
    GLuint tex;
    int memsize;
    int next;
    int used;   // the free list ends in -1 too, so "next == -1" alone cannot tell a used slot
};

struct CORNER {
    float u, v;
    float r, g, b, a;
};

enum { DRAW_NONE = 0, DRAW_QUADS = 1, DRAW_LINES = 2 };

struct GFX_STATE {
    int null_mode;
    int initialised;
    SDL_Window *window;
    SDL_GLContext context;
    VERTEX *vertices;
    int num_vertices;
    int drawing;
    float rotation;
    float rot_cos, rot_sin;
    CORNER corners[4];
    TEXTURE_SLOT textures[GFX_MAX_TEXTURES];
    int first_free_texture;
    int64_t memory_usage;
    int invalid_texture;
    int loading_invalid;
    float screen_x0, screen_y0, screen_x1, screen_y1;
    int screenshot_requested;
    int screenshot_counter;
    int viewport_w, viewport_h;
    int drawable_w, drawable_h;
    std::atomic<int> size_dirty;   // set by the event watch, which SDL may call on its own threads
    GFX_STATS stats;
    GFX_BATCH_OBSERVER observer;
    void *observer_user;
    int null_unfocused;   // null mode: what a test says of the absent window
};

GFX_STATE gfx;

void flush() {
    if (gfx.num_vertices == 0)
        return;
    if (!gfx.null_mode) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glVertexPointer(3, GL_FLOAT, sizeof(VERTEX), &gfx.vertices[0].x);
        glTexCoordPointer(2, GL_FLOAT, sizeof(VERTEX), &gfx.vertices[0].u);
        glColorPointer(4, GL_FLOAT, sizeof(VERTEX), &gfx.vertices[0].r);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glDrawArrays(gfx.drawing == DRAW_QUADS ? GL_QUADS : GL_LINES, 0, gfx.num_vertices);
    }
    gfx.stats.draw_calls++;
    gfx.stats.vertices += gfx.num_vertices;
    if (gfx.observer)
        gfx.observer(gfx.vertices, gfx.num_vertices, gfx.drawing == DRAW_QUADS, gfx.observer_user);
    gfx.num_vertices = 0;
}

void added_vertices(int count) {
    gfx.num_vertices += count;
    if (gfx.num_vertices + count >= GFX_MAX_VERTICES)
        flush();
}

void set_vertex(VERTEX *vertex, float x, float y, int corner) {
    const CORNER &c = gfx.corners[corner];
    vertex->x = x;
    vertex->y = y;
    vertex->u = c.u;
    vertex->v = c.v;
    vertex->r = c.r;
    vertex->g = c.g;
    vertex->b = c.b;
    vertex->a = c.a;
}

int env_flag(const char *name) {
    const char *value = getenv(name);
    return value && value[0] && strcmp(value, "0") != 0;
}

// ---- window ----

void window_position(int *x, int *y) {
    *x = 8;
    *y = 27;
    const char *pos = getenv("SDL_VIDEO_WINDOW_POS");
    if (getenv("SDL_VIDEO_CENTERED")) {
        *x = *y = SDL_WINDOWPOS_CENTERED;
    } else if (pos) {
        int px, py;
        if (sscanf(pos, "%d,%d", &px, &py) == 2) {
            *x = px;
            *y = py;
        } else {
            *x = *y = SDL_WINDOWPOS_UNDEFINED;
        }
    }
}

// Only a window system has a desktop to fit; the offscreen and dummy drivers draw anywhere.
bool on_a_desktop() {
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0;
}

// The window manager's frame comes on top of the size asked for: shrink the window until frame
// and all fit into the desktop's usable area.
void fit_frame_into(SDL_Window *window, int w, int h) {
    SDL_Rect usable;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (client_config.gfx_fullscreen || !on_a_desktop() || SDL_GetDisplayUsableBounds(0, &usable) != 0 ||
        SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        return;
    int fit_w = usable.w - left - right, fit_h = usable.h - top - bottom;
    if (fit_w <= 0 || fit_h <= 0 || (w <= fit_w && h <= fit_h))
        return;
    SDL_SetWindowSize(window, w < fit_w ? w : fit_w, h < fit_h ? h : fit_h);
    SDL_SetWindowPosition(window, usable.x + left, usable.y + top);
}

int try_open_window() {
    if (client_config.gfx_screen_width <= 0 || client_config.gfx_screen_height <= 0) {
        client_config.gfx_screen_width = 800;
        client_config.gfx_screen_height = 600;
    }
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, client_config.gfx_fsaa_samples ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, client_config.gfx_fsaa_samples);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    Uint32 flags = SDL_WINDOW_OPENGL;
    if (client_config.dbg_resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (client_config.gfx_fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN;
    int x, y;
    window_position(&x, &y);
    int w = client_config.gfx_screen_width, h = client_config.gfx_screen_height;
    SDL_Rect usable;
    if (!client_config.gfx_fullscreen && on_a_desktop() && SDL_GetDisplayUsableBounds(0, &usable) == 0 &&
        usable.w > 0 && usable.h > 0 && (w > usable.w || h > usable.h)) {
        // A window larger than the desktop hides its bottom (the editor's status bar) under
        // the panels; the size asked for stays the setting.
        w = w < usable.w ? w : usable.w;
        h = h < usable.h ? h : usable.h;
        x = y = SDL_WINDOWPOS_CENTERED;
    }
    gfx.window = SDL_CreateWindow("Pindrel", x, y, w, h, flags);
    if (gfx.window)
        fit_frame_into(gfx.window, w, h);
    if (gfx.window)
        gfx.context = SDL_GL_CreateContext(gfx.window);
    if (!gfx.window || !gfx.context) {
        sys_log("gfx", "unable to set video mode: %s", SDL_GetError());
        if (gfx.window)
            SDL_DestroyWindow(gfx.window);
        gfx.window = nullptr;
        return -1;
    }
    SDL_GL_SetSwapInterval(client_config.gfx_vsync ? 1 : 0);
    return 0;
}

// ---- losing the window system ----
// Once the X connection is gone any Xlib or GL call may fail, raise SIGPIPE or block for good
// (Xlib's own reaction is exit(), whose atexit(SDL_Quit) spins on the dead connection). Whoever
// learns of the loss first claims it: Xlib's I/O error handler, the check after each swap, or the
// watch thread blocked on the connection's socket. The claimer logs why, runs the owner's callback
// and ends the process; a deadline thread ends it regardless, so a call that never returns on
// another thread cannot keep it alive. libX11 is already loaded by SDL's X11 driver; it is looked
// up, not linked.
enum {
    LOST_GRACE_MS = 250,      // the main thread's chance to notice at its next frame
    LOST_DEADLINE_MS = 1500,  // from the claim to the end of the process, settings or not
};

GFX_LOST_CALLBACK lost_callback;
std::atomic<int> lost_claimed{0};

struct X_WATCH {
    int fd;         // the X connection's socket, -1 when not watched
    int wake[2];    // written by gfx_shutdown to end the watch thread
    std::atomic<int> running;
};
X_WATCH x_watch = {-1, {-1, -1}, {0}};

void lost_deadline(void *) {
    sys_sleep(LOST_DEADLINE_MS);
    _exit(1);
}

[[noreturn]] void window_system_lost(const char *reason) {
    int expected = 0;
    if (!lost_claimed.compare_exchange_strong(expected, 1)) {
        for (;;)   // the claimer ends the process
            sys_sleep(1000);
    }
    sys_thread_create(lost_deadline, nullptr);
    sys_log("gfx", "lost the connection to the window system (%s)", reason);
    if (lost_callback)
        lost_callback(reason);
    _exit(1);
}

int on_x_io_error(void *) { window_system_lost("the X server went away"); }

// With no events asked for, poll reports only hang-up and errors.
int x_connection_hung_up(int timeout_ms) {
    pollfd watched = {x_watch.fd, 0, 0};
    int n;
    do {
        n = poll(&watched, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void x_watch_thread(void *) {
    pollfd watched[2] = {{x_watch.fd, 0, 0}, {x_watch.wake[0], POLLIN, 0}};
    int n;
    do {
        n = poll(watched, 2, -1);
    } while (n < 0 && errno == EINTR);
    if (n > 0 && !watched[1].revents && (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        sys_sleep(LOST_GRACE_MS);
        window_system_lost("the X server closed the connection");
    }
    x_watch.running.store(0);
}

void *xlib_symbol(const char *name) {
    void *xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!xlib)
        return nullptr;
    void *symbol = dlsym(xlib, name);
    dlclose(xlib);   // only drops our reference; SDL keeps the library loaded
    return symbol;
}

int x11_driver() {
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "x11") == 0;
}

// Before SDL starts: the server may die while SDL's X11 driver sets up or creates the window, and
// Xlib's handler is process-wide, so it can be in place before any display is opened. SDL's
// driver loads the same libX11 later; our reference keeps it loaded for the handler's sake.
void catch_x_io_errors() {
    const char *driver = getenv("SDL_VIDEODRIVER");
    if ((driver && driver[0] && strcmp(driver, "x11") != 0) || !getenv("DISPLAY"))
        return;
    void *xlib = dlopen("libX11.so.6", RTLD_LAZY);
    if (!xlib)
        return;
    typedef int (*IO_ERROR_HANDLER)(void *display);
    typedef IO_ERROR_HANDLER (*SET_IO_ERROR_HANDLER)(IO_ERROR_HANDLER handler);
    SET_IO_ERROR_HANDLER set_handler = (SET_IO_ERROR_HANDLER)dlsym(xlib, "XSetIOErrorHandler");
    if (set_handler)
        set_handler(on_x_io_error);
}

void watch_x_connection() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!x11_driver() || !SDL_GetWindowWMInfo(gfx.window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    typedef int (*CONNECTION_NUMBER)(void *display);
    CONNECTION_NUMBER connection_number = (CONNECTION_NUMBER)xlib_symbol("XConnectionNumber");
    if (!connection_number)
        return;
    x_watch.fd = connection_number(info.info.x11.display);
    if (x_watch.fd < 0 || pipe(x_watch.wake) != 0) {
        x_watch.fd = -1;
        return;
    }
    x_watch.running.store(1);
    if (!sys_thread_create(x_watch_thread, nullptr))
        x_watch.running.store(0);
}

// A driver may crash on the dead connection before Xlib notices (seen in GLX while the window is
// made): a fault while the X connection's socket has hung up is that loss, not a bug of ours.
// Before the window exists its socket is not known yet: then any hung-up socket to an X server
// counts. Every other fault goes on to the handler that was there before (a sanitizer's, or the
// default crash).
struct FAULT_WATCH {
    int installed;
    struct sigaction previous[2];   // SIGSEGV, SIGBUS
};
FAULT_WATCH fault_watch;

int hung_up_x_socket(int fd) {
    pollfd watched = {fd, 0, 0};
    if (poll(&watched, 1, 0) <= 0 || !(watched.revents & (POLLHUP | POLLERR)))
        return 0;
    if (fd == x_watch.fd)
        return 1;
    sockaddr_un peer;
    socklen_t size = sizeof(peer);
    if (getpeername(fd, (sockaddr *)&peer, &size) != 0 || peer.sun_family != AF_UNIX)
        return 0;
    size_t length = size > offsetof(sockaddr_un, sun_path) ? size - offsetof(sockaddr_un, sun_path) : 0;
    // An abstract address starts with a zero byte; either form holds the server's socket path.
    return memmem(peer.sun_path, length, ".X11-unix/X", 11) != nullptr;
}

int x_connection_lost_now() {
    if (x_watch.fd >= 0)
        return hung_up_x_socket(x_watch.fd);
    for (int fd = 0; fd < 1024; fd++) {
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) && hung_up_x_socket(fd))
            return 1;
    }
    return 0;
}

void on_alarm(int) { _exit(1); }

void on_fault(int sig, siginfo_t *info, void *) {
    if (x_connection_lost_now()) {
        // The deadline thread may not start from here (the fault may have come in the allocator).
        signal(SIGALRM, on_alarm);
        alarm(2);
        window_system_lost("the X server went away while the driver was using it");
    }
    sigaction(sig, &fault_watch.previous[sig == SIGBUS], nullptr);
    // A fault repeats when the handler returns, and then meets the handler restored here; a
    // signal that was sent is sent again.
    if (info->si_code <= 0)
        raise(sig);
}

void watch_faults() {
    if (fault_watch.installed)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &fault_watch.previous[0]) != 0)
        return;
    if (sigaction(SIGBUS, &action, &fault_watch.previous[1]) != 0) {
        sigaction(SIGSEGV, &fault_watch.previous[0], nullptr);
        return;
    }
    fault_watch.installed = 1;
}

void stop_watching_faults() {
    if (!fault_watch.installed)
        return;
    sigaction(SIGSEGV, &fault_watch.previous[0], nullptr);
    sigaction(SIGBUS, &fault_watch.previous[1], nullptr);
    fault_watch.installed = 0;
}

// Before SDL closes the display (and with it the socket the thread polls).
void stop_watching_x_connection() {
    if (x_watch.fd < 0)
        return;
    if (x_watch.running.load()) {
        char byte = 0;
        if (write(x_watch.wake[1], &byte, 1) == 1)
            for (int i = 0; i < 1000 && x_watch.running.load(); i++)
                sys_sleep(1);
    }
    close(x_watch.wake[0]);
    close(x_watch.wake[1]);
    x_watch.fd = -1;
}

int open_window() {
    if (try_open_window() == 0)
        return 0;
    while (client_config.gfx_fsaa_samples) {
        client_config.gfx_fsaa_samples--;
        if (client_config.gfx_fsaa_samples)
            sys_log("gfx", "lowering FSAA to %d and trying again", client_config.gfx_fsaa_samples);
        else
            sys_log("gfx", "disabling FSAA and trying again");
        if (try_open_window() == 0)
            return 0;
    }
    if (client_config.gfx_screen_width != 640 || client_config.gfx_screen_height != 480) {
        sys_log("gfx", "setting resolution to 640x480 and trying again");
        client_config.gfx_screen_width = 640;
        client_config.gfx_screen_height = 480;
        if (try_open_window() == 0)
            return 0;
    }
    sys_log("gfx", "out of ideas. failed to init graphics");
    return -1;
}

// What SDL reports is what it asked for: a full screen the window manager did not grant (or
// with no window manager at all) leaves the X window at its old size while SDL claims the
// screen's. The X window's own geometry is the truth where there is one.
void measure_drawable() {
    SDL_GL_GetDrawableSize(gfx.window, &gfx.drawable_w, &gfx.drawable_h);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!x11_driver() || !SDL_GetWindowWMInfo(gfx.window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    typedef int (*GET_GEOMETRY)(void *display, unsigned long drawable, unsigned long *root, int *x,
                                int *y, unsigned *w, unsigned *h, unsigned *border, unsigned *depth);
    GET_GEOMETRY get_geometry = (GET_GEOMETRY)xlib_symbol("XGetGeometry");
    unsigned long root;
    int x, y;
    unsigned w, h, border, depth;
    if (get_geometry && get_geometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w,
                                     &h, &border, &depth) && w > 0 && h > 0) {
        gfx.drawable_w = (int)w;
        gfx.drawable_h = (int)h;
    }
}

int on_window_event(void *, SDL_Event *event) {
    if (event->type == SDL_WINDOWEVENT)
        gfx.size_dirty.store(1);
    return 0;
}

void drawable_size(int *w, int *h) {
    if (gfx.window) {
        if (gfx.size_dirty.exchange(0))
            measure_drawable();
        *w = gfx.drawable_w;
        *h = gfx.drawable_h;
    } else {
        *w = client_config.gfx_screen_width > 0 ? client_config.gfx_screen_width : 800;
        *h = client_config.gfx_screen_height > 0 ? client_config.gfx_screen_height : 600;
    }
}

void update_viewport() {
    int w, h;
    drawable_size(&w, &h);
    if (w != gfx.viewport_w || h != gfx.viewport_h) {
        gfx.viewport_w = w;
        gfx.viewport_h = h;
        glViewport(0, 0, w, h);
    }
}

#if defined(PINDREL_SANITIZE)
// Mesa's drivers keep a few allocations until the process ends and are unloaded before the leak
// checker runs, which leaves their reports without a module to ignore them by. Sanitizer builds
// keep the GL stack loaded; the suppressions below then name it.
int pin_library(struct dl_phdr_info *info, size_t, void *) {
    const char *name = info->dlpi_name;
    if (name && (strstr(name, "dri") || strstr(name, "mesa") || strstr(name, "gallium") ||
                 strstr(name, "LLVM") || strstr(name, "EGL") || strstr(name, "GLX") ||
                 strstr(name, "glapi")))
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

void pin_gl_libraries() {
    dl_iterate_phdr(pin_library, nullptr);
}
#else
void pin_gl_libraries() {}
#endif

// ---- textures ----

int bytes_per_pixel(int format) {
    return format == IMG_RGB ? 3 : format == IMG_ALPHA ? 1 : 4;
}

// Integer halving for low texture quality: each channel the floor of its 2×2 average.
unsigned char *halve_rgba(const unsigned char *src, int width, int height) {
    int w = width / 2, h = height / 2;
    unsigned char *dst = (unsigned char *)sys_alloc_here((size_t)w * h * 4);
    if (!dst)
        return nullptr;
    for (int y = 0; y < h; y++) {
        const unsigned char *row0 = src + (size_t)(2 * y) * width * 4;
        const unsigned char *row1 = row0 + (size_t)width * 4;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 4; c++) {
                int sum = row0[8 * x + c] + row0[8 * x + 4 + c] + row1[8 * x + c] +
                          row1[8 * x + 4 + c];
                dst[((size_t)y * w + x) * 4 + c] = (unsigned char)(sum / 4);
            }
    }
    return dst;
}

int valid_handle(int handle) {
    return handle >= 0 && handle < GFX_MAX_TEXTURES && gfx.textures[handle].used;
}

void load_invalid_texture() {
    static const unsigned char red[4] = {0xff, 0, 0, 0xff}, green[4] = {0, 0xff, 0, 0xff},
                               blue[4] = {0, 0, 0xff, 0xff}, yellow[4] = {0xff, 0xff, 0, 0xff};
    unsigned char pixels[4 * 4 * 4];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const unsigned char *c = y < 2 ? (x < 2 ? red : green) : (x < 2 ? blue : yellow);
            memcpy(pixels + (y * 4 + x) * 4, c, 4);
        }
    gfx.loading_invalid = 1;
    gfx.invalid_texture = 0;
    gfx.invalid_texture = gfx_load_texture_raw(4, 4, IMG_RGBA, pixels, IMG_RGBA,
                                               TEXLOAD_NORESAMPLE);
    gfx.loading_invalid = 0;
}

void reset_textures() {
    for (int i = 0; i < GFX_MAX_TEXTURES; i++) {
        gfx.textures[i].next = i + 1;
        gfx.textures[i].used = 0;
        gfx.textures[i].memsize = 0;
        gfx.textures[i].tex = 0;
    }
    gfx.textures[GFX_MAX_TEXTURES - 1].next = -1;
    gfx.first_free_texture = 0;
    gfx.memory_usage = 0;
}

void take_screenshot() {
    int w, h;
    drawable_size(&w, &h);
    if (gfx.null_mode)
        return;
    if (w <= 0 || h <= 0) {
        sys_log("client", "failed to save screenshot");
        return;
    }
    char name[128];
    for (; gfx.screenshot_counter < 1000; gfx.screenshot_counter++) {
        sys_str_format(name, sizeof(name), "screenshots/screenshot%04d.png",
                       gfx.screenshot_counter);
        SYS_FILE probe = storage_open(name, FILE_READ);
        if (!probe)
            break;
        sys_file_close(probe);
    }
    if (gfx.screenshot_counter >= 1000) {
        gfx.screenshot_counter = 0;   // start over next time in case names were freed
        sys_log("client", "no free screenshot name");
        return;
    }

    size_t row = (size_t)w * 4;
    unsigned char *pixels = (unsigned char *)sys_alloc_here(row * ((size_t)h + 1));
    if (!pixels) {
        sys_log("client", "failed to save screenshot");
        return;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    unsigned char *spare = pixels + row * h;
    for (int y = 0; y < h / 2; y++) {
        memcpy(spare, pixels + row * y, row);
        memcpy(pixels + row * y, pixels + row * (h - 1 - y), row);
        memcpy(pixels + row * (h - 1 - y), spare, row);
    }
    char path[STORAGE_MAX_PATH];
    if (gfx_save_png(name, w, h, pixels) == 0 && storage_user_path(name, path, sizeof(path)))
        sys_log("client", "saved screenshot to '%s'", path);
    else
        sys_log("client", "failed to save screenshot");
    sys_free(pixels);
}

}   // namespace

// ---- start-up, frame, shutdown ----

int gfx_init() {
    gfx.null_mode = env_flag("PINDREL_NULL_GFX") || config.dbg_stress;
    // The X connection is a socket: a write to a dead server must fail and be noticed, not kill us.
    signal(SIGPIPE, SIG_IGN);
    // Audio starts in snd_init: a machine without sound must still get its window.
    Uint32 flags = gfx.null_mode ? SDL_INIT_EVENTS : SDL_INIT_VIDEO;
    if (!gfx.null_mode) {
        catch_x_io_errors();
        watch_faults();
    }
    if (SDL_InitSubSystem(flags) != 0) {
        sys_log("gfx", "unable to init SDL: %s", SDL_GetError());
        stop_watching_faults();
        return -1;
    }
    static int exit_registered = 0;
    if (!exit_registered) {
        atexit(SDL_Quit);
        exit_registered = 1;
    }
    if (gfx.null_mode)
        sys_log("gfx", "null mode: no window, drawing is skipped");
    if (!gfx.null_mode && open_window() != 0) {
        SDL_QuitSubSystem(flags);
        stop_watching_faults();
        return -1;
    }
    if (!gfx.null_mode)
        watch_x_connection();
    if (!gfx.null_mode)
        pin_gl_libraries();

    sys_free(gfx.vertices);
    gfx.vertices = (VERTEX *)sys_alloc_here(sizeof(VERTEX) * GFX_MAX_VERTICES);
    if (!gfx.vertices) {
        sys_log("gfx", "out of memory for the vertex array");
        return -1;
    }
    for (int i = 0; i < GFX_MAX_VERTICES; i++)
        gfx.vertices[i].z = -5.0f;
    gfx.num_vertices = 0;
    gfx.drawing = DRAW_NONE;
    reset_textures();

    gfx.viewport_w = gfx.viewport_h = -1;
    if (!gfx.null_mode) {
        gfx.size_dirty.store(1);
        SDL_AddEventWatch(on_window_event, nullptr);
        SDL_ShowCursor(SDL_DISABLE);
        update_viewport();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    gfx_map_screen(0, 0, (float)client_config.gfx_screen_width, (float)client_config.gfx_screen_height);
    if (!gfx.null_mode) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glAlphaFunc(GL_GREATER, 0);
        glEnable(GL_ALPHA_TEST);
        glDepthMask(0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    inp_init();
    load_invalid_texture();
    gfx.initialised = 1;
    return 0;
}

void gfx_shutdown() {
    if (!gfx.initialised)
        return;
    for (int i = 0; i < GFX_MAX_TEXTURES; i++)
        if (gfx.textures[i].used && gfx.textures[i].tex && !gfx.null_mode)
            glDeleteTextures(1, &gfx.textures[i].tex);
    reset_textures();
    sys_free(gfx.vertices);
    gfx.vertices = nullptr;
    stop_watching_x_connection();
    SDL_DelEventWatch(on_window_event, nullptr);
    if (gfx.context)
        SDL_GL_DeleteContext(gfx.context);
    if (gfx.window)
        SDL_DestroyWindow(gfx.window);
    gfx.context = nullptr;
    gfx.window = nullptr;
    SDL_QuitSubSystem(gfx.null_mode ? SDL_INIT_EVENTS : SDL_INIT_VIDEO);
    stop_watching_faults();
    gfx.initialised = 0;
}

void gfx_swap() {
    if (gfx.screenshot_requested) {
        take_screenshot();
        gfx.screenshot_requested = 0;
    }
    if (gfx.null_mode)
        return;
    static PERF_SCOPE scope = {"glfwSwapBuffers"};
    perf_begin(&scope);
    SDL_GL_SwapWindow(gfx.window);
    perf_end();
    // SDL's swap reports no failure; a dead server shows on its socket.
    if (x_watch.fd >= 0 && x_connection_hung_up(0))
        window_system_lost("the X server closed the connection");
    if (client_config.gfx_finish)
        glFinish();
    update_viewport();
}

void gfx_screenshot() {
    gfx.screenshot_requested = 1;
}

void gfx_on_window_system_lost(GFX_LOST_CALLBACK callback) { lost_callback = callback; }

int gfx_null_mode() {
    return gfx.null_mode;
}

void gfx_set_batch_observer(GFX_BATCH_OBSERVER observer, void *user) {
    gfx.observer = observer;
    gfx.observer_user = user;
}

const GFX_STATS *gfx_stats() {
    return &gfx.stats;
}

// ---- queries ----

int gfx_screen_width() {
    int w, h;
    drawable_size(&w, &h);
    return w;
}

int gfx_screen_height() {
    int w, h;
    drawable_size(&w, &h);
    return h;
}

float gfx_screen_aspect() {
    int w, h;
    drawable_size(&w, &h);
    return h > 0 ? (float)w / (float)h : 1.0f;
}

int gfx_window_active() {
    if (!gfx.window)
        return !gfx.null_unfocused;
    // The offscreen driver has no window system to give focus; it behaves as a focused window.
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver && strcmp(driver, "offscreen") == 0)
        return 1;
    return (SDL_GetWindowFlags(gfx.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

int gfx_window_minimised() {
    return gfx.window && (SDL_GetWindowFlags(gfx.window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

void gfx_null_set_focus(int focused) {
    gfx.null_unfocused = !focused;
}

int gfx_display_refresh_rate() {
    if (!gfx.window)
        return 0;
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(gfx.window, &mode) != 0 || mode.refresh_rate <= 0) {
        int display = SDL_GetWindowDisplayIndex(gfx.window);
        if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0)
            return 0;
    }
    return mode.refresh_rate;
}

int gfx_vsync_enabled() {
    return gfx.window && SDL_GL_GetSwapInterval() != 0;
}

int gfx_get_video_modes(VIDEO_MODE *list, int max_count) {
    static const short sizes[28][2] = {
        {320, 240},   {400, 300},   {640, 480},   {720, 400},   {768, 576},   {800, 600},
        {1024, 600},  {1024, 768},  {1152, 864},  {1280, 768},  {1280, 800},  {1280, 960},
        {1280, 1024}, {1368, 768},  {1400, 1050}, {1440, 900},  {1440, 1050}, {1600, 1000},
        {1600, 1200}, {1680, 1050}, {1792, 1344}, {1800, 1440}, {1856, 1392}, {1920, 1080},
        {1920, 1200}, {1920, 1440}, {1920, 2400}, {2048, 1536}};
    int count = 0;
    if (client_config.gfx_display_all_modes || gfx.null_mode) {
        for (int i = 0; i < 56 && count < max_count; i++) {
            VIDEO_MODE &m = list[count++];
            m.width = sizes[i % 28][0];
            m.height = sizes[i % 28][1];
            m.red = i < 28 ? 8 : 5;
            m.green = i < 28 ? 8 : 6;
            m.blue = i < 28 ? 8 : 5;
        }
        return count;
    }
    int display = gfx.window ? SDL_GetWindowDisplayIndex(gfx.window) : 0;
    int num = SDL_GetNumDisplayModes(display < 0 ? 0 : display);
    for (int i = 0; i < num && count < max_count; i++) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display < 0 ? 0 : display, i, &mode) != 0)
            continue;
        // SDL lists a size once per refresh rate and pixel format; callers want sizes.
        int seen = 0;
        for (int j = 0; j < count; j++)
            seen |= list[j].width == mode.w && list[j].height == mode.h;
        if (seen)
            continue;
        list[count++] = VIDEO_MODE{mode.w, mode.h, 8, 8, 8};
    }
    return count;
}

int gfx_memory_usage() {
    return gfx.memory_usage > INT32_MAX ? INT32_MAX : (int)gfx.memory_usage;
}

// ---- textures ----

int gfx_load_texture_raw(int width, int height, int format, const void *data, int store_format,
                         int flags) {
    if (width <= 0 || height <= 0 || width > GFX_MAX_IMAGE_SIZE ||
        height > GFX_MAX_IMAGE_SIZE || !data) {
        sys_log("gfx", "invalid texture size %dx%d", width, height);
        return gfx.invalid_texture;
    }
    if (config.dbg_stress && !gfx.loading_invalid)
        return gfx.invalid_texture;
    if (gfx.first_free_texture < 0) {
        sys_log("gfx", "texture table full");
        return gfx.invalid_texture;
    }
    int slot = gfx.first_free_texture;
    gfx.first_free_texture = gfx.textures[slot].next;
    gfx.textures[slot].next = -1;
    gfx.textures[slot].used = 1;

    unsigned char *halved = nullptr;
    if (!(flags & TEXLOAD_NORESAMPLE) && client_config.gfx_texture_quality == 0 && width > 16 &&
        height > 16 && format == IMG_RGBA) {
        halved = halve_rgba((const unsigned char *)data, width, height);
        if (halved) {
            width /= 2;
            height /= 2;
            data = halved;
        }
    }

    if (!gfx.null_mode) {
        GLenum source = format == IMG_RGB ? GL_RGB : format == IMG_ALPHA ? GL_ALPHA : GL_RGBA;
        GLint internal;
        if (client_config.gfx_texture_compression)
            internal = store_format == IMG_RGB     ? GL_COMPRESSED_RGB
                       : store_format == IMG_ALPHA ? GL_COMPRESSED_ALPHA
                                                   : GL_COMPRESSED_RGBA;
        else
            internal = store_format == IMG_RGB ? GL_RGB : store_format == IMG_ALPHA ? GL_ALPHA : GL_RGBA;
        glGenTextures(1, &gfx.textures[slot].tex);
        glBindTexture(GL_TEXTURE_2D, gfx.textures[slot].tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        gluBuild2DMipmaps(GL_TEXTURE_2D, internal, width, height, source, GL_UNSIGNED_BYTE, data);
    }

    int bpp = bytes_per_pixel(store_format == IMG_RGB || store_format == IMG_ALPHA ? store_format
                                                                                   : IMG_RGBA);
    int64_t size = (int64_t)width * height * bpp;
    for (int w = width, h = height; w > 2 && h > 2;) {
        w >>= 1;
        h >>= 1;
        size += (int64_t)w * h * bpp;
    }
    gfx.textures[slot].memsize = (int)size;
    gfx.memory_usage += size;
    sys_free(halved);
    return slot;
}

int gfx_load_texture(const char *filename, int store_format, int flags) {
    if (strlen(filename) < 3)
        return -1;
    IMAGE_INFO image;
    if (!gfx_load_png(&image, filename))
        return gfx.invalid_texture;
    if (store_format == IMG_AUTO)
        store_format = image.format;
    int handle = gfx_load_texture_raw(image.width, image.height, image.format, image.data,
                                      store_format, flags);
    sys_free(image.data);
    return handle;
}

int gfx_invalid_texture() { return gfx.invalid_texture; }

int gfx_unload_texture(int handle) {
    if (handle == gfx.invalid_texture || !valid_handle(handle))
        return 0;
    TEXTURE_SLOT &slot = gfx.textures[handle];
    if (!gfx.null_mode && slot.tex)
        glDeleteTextures(1, &slot.tex);
    slot.tex = 0;
    slot.used = 0;
    slot.next = gfx.first_free_texture;
    gfx.first_free_texture = handle;
    gfx.memory_usage -= slot.memsize;
    slot.memsize = 0;
    return 0;
}

int gfx_load_png(IMAGE_INFO *image, const char *filename) {
    SYS_FILE file = storage_open(filename, FILE_READ);
    if (!file) {
        sys_log("game/png", "failed to open file. filename='%s'", filename);
        return 0;
    }
    int ok = image_read_png(image, file, IMG_AUTO, nullptr);
    sys_file_close(file);
    if (!ok)
        sys_log("game/png", "invalid format. filename='%s'", filename);
    return ok;
}

int gfx_decode_png(IMAGE_INFO *image, const void *data, int size, const char *name) {
    int ok = size > 0 && image_decode_png(image, data, (size_t)size, IMG_AUTO, nullptr);
    if (!ok)
        sys_log("game/png", "invalid format. filename='%s'", name);
    return ok;
}

int gfx_save_png(const char *filename, int width, int height, const void *rgba) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return -1;
    char path[STORAGE_MAX_PATH];
    if (!storage_user_path(filename, path, sizeof(path)))
        return -1;
    IMAGE_INFO image = {width, height, IMG_RGBA, (void *)rgba};
    return image_save_png(path, &image, nullptr);
}

void gfx_texture_set(int handle) {
    sys_assert(gfx.drawing == DRAW_NONE, "called gfx_texture_set within begin");
    gfx.stats.texture_binds++;
    if (gfx.null_mode)
        return;
    if (valid_handle(handle)) {
        glBindTexture(GL_TEXTURE_2D, gfx.textures[handle].tex);
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

// ---- state outside batches ----

void gfx_clear(float r, float g, float b) {
    if (gfx.null_mode)
        return;
    glClearColor(r, g, b, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void gfx_map_screen(float tl_x, float tl_y, float br_x, float br_y) {
    gfx.screen_x0 = tl_x;
    gfx.screen_y0 = tl_y;
    gfx.screen_x1 = br_x;
    gfx.screen_y1 = br_y;
    if (gfx.null_mode)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(tl_x, br_x, br_y, tl_y, 1.0, 10.0);
    glMatrixMode(GL_MODELVIEW);
}

void gfx_get_screen(float *tl_x, float *tl_y, float *br_x, float *br_y) {
    *tl_x = gfx.screen_x0;
    *tl_y = gfx.screen_y0;
    *br_x = gfx.screen_x1;
    *br_y = gfx.screen_y1;
}

void gfx_blend_normal() {
    if (gfx.null_mode)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void gfx_blend_none() {
    if (!gfx.null_mode)
        glDisable(GL_BLEND);
}

void gfx_clip_enable(int x, int y, int w, int h) {
    if (gfx.null_mode)
        return;
    glScissor(x, gfx_screen_height() - (y + h), w, h);
    glEnable(GL_SCISSOR_TEST);
}

void gfx_clip_disable() {
    if (!gfx.null_mode)
        glDisable(GL_SCISSOR_TEST);
}

// ---- quad batches ----

void gfx_quads_begin() {
    sys_assert(gfx.drawing == DRAW_NONE, "called quads_begin twice");
    gfx.drawing = DRAW_QUADS;
    gfx_quads_setsubset(0, 0, 1, 1);
    gfx_quads_setrotation(0);
    gfx_quads_setcolor(1, 1, 1, 1);
}

void gfx_quads_end() {
    sys_assert(gfx.drawing == DRAW_QUADS, "called quads_end without begin");
    flush();
    gfx.drawing = DRAW_NONE;
}

void gfx_quads_setrotation(float angle) {
    sys_assert(gfx.drawing == DRAW_QUADS, "called gfx_quads_setrotation without begin");
    gfx.rotation = angle;
    gfx.rot_cos = cosf(angle);
    gfx.rot_sin = sinf(angle);
}

void gfx_quads_setcolorvertex(int corner, float r, float g, float b, float a) {
    sys_assert(gfx.drawing != DRAW_NONE, "called gfx_quads_setcolorvertex without begin");
    if (corner < 0 || corner > 3)
        return;
    CORNER &c = gfx.corners[corner];
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
}

void gfx_quads_setcolor(float r, float g, float b, float a) {
    sys_assert(gfx.drawing != DRAW_NONE, "called gfx_quads_setcolor without begin");
    for (CORNER &c : gfx.corners) {
        c.r = r;
        c.g = g;
        c.b = b;
        c.a = a;
    }
}

void gfx_quads_setsubset(float tl_u, float tl_v, float br_u, float br_v) {
    sys_assert(gfx.drawing == DRAW_QUADS, "called gfx_quads_setsubset without begin");
    gfx_quads_setsubset_free(tl_u, tl_v, br_u, tl_v, br_u, br_v, tl_u, br_v);
}

void gfx_quads_setsubset_free(float x0, float y0, float x1, float y1, float x2, float y2,
                              float x3, float y3) {
    gfx.corners[0].u = x0;
    gfx.corners[0].v = y0;
    gfx.corners[1].u = x1;
    gfx.corners[1].v = y1;
    gfx.corners[2].u = x2;
    gfx.corners[2].v = y2;
    gfx.corners[3].u = x3;
    gfx.corners[3].v = y3;
}

void gfx_quads_draw(float x, float y, float w, float h) {
    gfx_quads_draw_topleft(x - w / 2, y - h / 2, w, h);
}

void gfx_quads_draw_topleft(float x, float y, float w, float h) {
    sys_assert(gfx.drawing == DRAW_QUADS, "called quads_draw without begin");
    float cx = x + w / 2, cy = y + h / 2;
    const float px[4] = {x, x + w, x + w, x}, py[4] = {y, y, y + h, y + h};
    VERTEX *v = &gfx.vertices[gfx.num_vertices];
    for (int i = 0; i < 4; i++) {
        float dx = px[i] - cx, dy = py[i] - cy;
        set_vertex(&v[i], dx * gfx.rot_cos - dy * gfx.rot_sin + cx,
                   dx * gfx.rot_sin + dy * gfx.rot_cos + cy, i);
    }
    added_vertices(4);
}

void gfx_quads_draw_freeform(float x0, float y0, float x1, float y1, float x2, float y2,
                             float x3, float y3) {
    sys_assert(gfx.drawing == DRAW_QUADS, "called quads_draw_freeform without begin");
    VERTEX *v = &gfx.vertices[gfx.num_vertices];
    set_vertex(&v[0], x0, y0, 0);
    set_vertex(&v[1], x1, y1, 1);
    set_vertex(&v[2], x3, y3, 3);
    set_vertex(&v[3], x2, y2, 2);
    added_vertices(4);
}

void gfx_quads_text(float x, float y, float size, float r, float g, float b, float a,
                    const char *text) {
    float start_x = x;
    gfx_quads_begin();
    gfx_quads_setcolor(r, g, b, a);
    for (; *text; text++) {
        if (*text == '\n') {
            x = start_x;
            y += size;
            continue;
        }
        int c = (signed char)*text;
        int col = c % 16, row = c / 16;
        gfx_quads_setsubset(col / 16.0f, row / 16.0f, col / 16.0f + 1.0f / 16.0f,
                            row / 16.0f + 1.0f / 16.0f);
        gfx_quads_draw_topleft(x, y, size, size);
        x += size / 2;
    }
    gfx_quads_end();
}

// ---- line batches ----

void gfx_lines_begin() {
    sys_assert(gfx.drawing == DRAW_NONE, "called begin twice");
    gfx.drawing = DRAW_LINES;
    gfx_quads_setcolor(1, 1, 1, 1);
}

void gfx_lines_end() {
    sys_assert(gfx.drawing == DRAW_LINES, "called end without begin");
    flush();
    gfx.drawing = DRAW_NONE;
}

void gfx_lines_draw(float x0, float y0, float x1, float y1) {
    sys_assert(gfx.drawing == DRAW_LINES, "called draw without begin");
    VERTEX *v = &gfx.vertices[gfx.num_vertices];
    set_vertex(&v[0], x0, y0, 0);
    set_vertex(&v[1], x1, y1, 1);
    added_vertices(2);
}

#if defined(PINDREL_SANITIZE)
// The session bus library SDL talks to under X keeps a buffer until exit.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#endif
