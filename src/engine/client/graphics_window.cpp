#include "engine/client/graphics.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <GL/gl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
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
#include "engine/client/graphics_internal.h"
#include "engine/client/input.h"
#include "engine/client/prefetch.h"
#include "engine/client/client_config.h"
#include "engine/config.h"

namespace {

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

void *xlib_symbol(const char *name);
int x11_driver();

// Whether an EWMH window manager runs on the X display. Only one can grant full screen; SDL asks
// regardless and then waits 100 ms for an answer, on opening and again on closing the window.
bool window_manager_running() {
    typedef void *(*OPEN_DISPLAY)(const char *name);
    typedef int (*CLOSE_DISPLAY)(void *display);
    typedef unsigned long (*INTERN_ATOM)(void *display, const char *name, int only_if_exists);
    typedef unsigned long (*DEFAULT_ROOT)(void *display);
    typedef int (*GET_PROPERTY)(void *display, unsigned long window, unsigned long property, long offset,
                                long length, int remove, unsigned long type, unsigned long *actual_type,
                                int *actual_format, unsigned long *items, unsigned long *bytes_after,
                                unsigned char **data);
    typedef int (*FREE)(void *data);
    OPEN_DISPLAY open_display = (OPEN_DISPLAY)xlib_symbol("XOpenDisplay");
    CLOSE_DISPLAY close_display = (CLOSE_DISPLAY)xlib_symbol("XCloseDisplay");
    INTERN_ATOM intern_atom = (INTERN_ATOM)xlib_symbol("XInternAtom");
    DEFAULT_ROOT default_root = (DEFAULT_ROOT)xlib_symbol("XDefaultRootWindow");
    GET_PROPERTY get_property = (GET_PROPERTY)xlib_symbol("XGetWindowProperty");
    FREE xfree = (FREE)xlib_symbol("XFree");
    if (!open_display || !close_display || !intern_atom || !default_root || !get_property || !xfree)
        return true;   // cannot tell: let SDL ask
    void *display = open_display(nullptr);
    if (!display)
        return true;
    bool running = false;
    unsigned long check = intern_atom(display, "_NET_SUPPORTING_WM_CHECK", 1);
    if (check) {
        enum { ANY_PROPERTY_TYPE = 0, SUCCESS = 0 };
        unsigned long type = 0, items = 0, after = 0;
        int format = 0;
        unsigned char *data = nullptr;
        running = get_property(display, default_root(display), check, 0, 1, 0, ANY_PROPERTY_TYPE, &type,
                               &format, &items, &after, &data) != SUCCESS ||
                  items > 0;
        if (data)
            xfree(data);
    }
    close_display(display);
    return running;
}

// Full screen changes nothing on an X display without a window manager when the display has no
// mode nearer the window's size than the one it shows: the window keeps its size and place. Not
// asking for it then spares SDL's two futile waits.
bool full_screen_is_futile(int w, int h) {
    if (!x11_driver() || window_manager_running())
        return false;
    SDL_DisplayMode wanted = {}, closest, desktop;
    wanted.w = w;
    wanted.h = h;
    return SDL_GetClosestDisplayMode(0, &wanted, &closest) && SDL_GetDesktopDisplayMode(0, &desktop) == 0 &&
           closest.w == desktop.w && closest.h == desktop.h;
}

enum { MIN_WINDOW_W = 320, MIN_WINDOW_H = 200 };

// The windowed size last measured, -1 before the first measure of a new window.
int seen_w = -1, seen_h = -1;

int try_open_window() {
    if (client_config.gfx_screen_width <= 0 || client_config.gfx_screen_height <= 0) {
        client_config.gfx_screen_width = 800;
        client_config.gfx_screen_height = 600;
    }
    if (client_config.gfx_screen_width < MIN_WINDOW_W || client_config.gfx_screen_height < MIN_WINDOW_H) {
        // A slip in settings.cfg must not leave a window too small to reach the settings in.
        int w = client_config.gfx_screen_width < MIN_WINDOW_W ? MIN_WINDOW_W : client_config.gfx_screen_width;
        int h =
            client_config.gfx_screen_height < MIN_WINDOW_H ? MIN_WINDOW_H : client_config.gfx_screen_height;
        sys_log("gfx", "a window of %dx%d is too small, opening %dx%d", client_config.gfx_screen_width,
                client_config.gfx_screen_height, w, h);
        client_config.gfx_screen_width = w;
        client_config.gfx_screen_height = h;
    }
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, client_config.gfx_fsaa_samples ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, client_config.gfx_fsaa_samples);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Nothing is depth-tested, and without a depth buffer a software rasteriser drops whatever an
    // opaque draw covers whole.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    int x, y;
    window_position(&x, &y);
    int w = client_config.gfx_screen_width, h = client_config.gfx_screen_height;
    Uint32 flags = SDL_WINDOW_OPENGL;
    if (!client_config.gfx_fullscreen)
        flags |= SDL_WINDOW_RESIZABLE;
    else if (!full_screen_is_futile(w, h))
        flags |= SDL_WINDOW_FULLSCREEN;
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
    SDL_SetWindowMinimumSize(gfx.window, MIN_WINDOW_W, MIN_WINDOW_H);
    seen_w = seen_h = -1;
    SDL_GL_SetSwapInterval(client_config.gfx_vsync ? 1 : 0);
    return 0;
}

// A window the player resized or maximised opens at that size next time. The size it opened at
// is not taken: a setting the desktop could not hold stays what was asked for.
void keep_resized_size() {
    if (client_config.gfx_fullscreen || gfx.drawable_w <= 0 || gfx.drawable_h <= 0)
        return;
    if (seen_w >= 0 && (gfx.drawable_w != seen_w || gfx.drawable_h != seen_h)) {
        client_config.gfx_screen_width = gfx.drawable_w;
        client_config.gfx_screen_height = gfx.drawable_h;
    }
    seen_w = gfx.drawable_w;
    seen_h = gfx.drawable_h;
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
    LOST_GRACE_MS = 250,       // the main thread's chance to notice at its next frame
    LOST_DEADLINE_MS = 1500,   // from the claim to the end of the process, settings or not
};

GFX_LOST_CALLBACK lost_callback;
std::atomic<int> lost_claimed{0};

struct X_WATCH {
    int fd;        // the X connection's socket, -1 when not watched
    int wake[2];   // written by gfx_shutdown to end the watch thread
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
    typedef int (*GET_GEOMETRY)(void *display, unsigned long drawable, unsigned long *root, int *x, int *y,
                                unsigned *w, unsigned *h, unsigned *border, unsigned *depth);
    GET_GEOMETRY get_geometry = (GET_GEOMETRY)xlib_symbol("XGetGeometry");
    unsigned long root;
    int x, y;
    unsigned w, h, border, depth;
    if (get_geometry &&
        get_geometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w, &h, &border, &depth) &&
        w > 0 && h > 0) {
        gfx.drawable_w = (int)w;
        gfx.drawable_h = (int)h;
    }
}

int on_window_event(void *, SDL_Event *event) {
    if (event->type == SDL_WINDOWEVENT)
        gfx.size_dirty.store(1);
    return 0;
}

void update_viewport() {
    int w, h;
    gfx_drawable_size(&w, &h);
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
                 strstr(name, "LLVM") || strstr(name, "EGL") || strstr(name, "GLX") || strstr(name, "glapi")))
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

void pin_gl_libraries() { dl_iterate_phdr(pin_library, nullptr); }
#else
void pin_gl_libraries() {}
#endif

}   // namespace

void gfx_drawable_size(int *w, int *h) {
    if (gfx.window) {
        if (gfx.size_dirty.exchange(0)) {
            measure_drawable();
            keep_resized_size();
        }
        *w = gfx.drawable_w;
        *h = gfx.drawable_h;
    } else {
        *w = client_config.gfx_screen_width > 0 ? client_config.gfx_screen_width : 800;
        *h = client_config.gfx_screen_height > 0 ? client_config.gfx_screen_height : 600;
    }
}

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
    // Only now: SDL's video start may fork a session bus launcher, and a child forked while a
    // worker holds an allocator's lock can hang on it (seen with the sanitizers' allocator).
    prefetch_start(config.dbg_stress ? 0 : prefetch_default_workers());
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

    if (gfx_batch_init() != 0)
        return -1;
    gfx_textures_reset();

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
        gfx.alpha_test_off = 0;
        glDepthMask(0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    inp_init();
    gfx_textures_load_invalid();
    gfx.initialised = 1;
    return 0;
}

void gfx_shutdown() {
    if (!gfx.initialised)
        return;
    gfx_textures_release_all();
    gfx_batch_shutdown();
    inp_shutdown();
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
    gfx.stats.swaps++;
    if (gfx.screenshot_requested) {
        gfx_take_screenshot();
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

void gfx_on_window_system_lost(GFX_LOST_CALLBACK callback) { lost_callback = callback; }

int gfx_null_mode() { return gfx.null_mode; }

// ---- queries ----

int gfx_screen_width() {
    int w, h;
    gfx_drawable_size(&w, &h);
    return w;
}

int gfx_screen_height() {
    int w, h;
    gfx_drawable_size(&w, &h);
    return h;
}

float gfx_screen_aspect() {
    int w, h;
    gfx_drawable_size(&w, &h);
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
    if (!gfx.window)
        return gfx.null_hidden;
    return (SDL_GetWindowFlags(gfx.window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

void gfx_null_set_focus(int focused) { gfx.null_unfocused = !focused; }
void gfx_null_set_hidden(int hidden) { gfx.null_hidden = hidden; }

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

int gfx_vsync_enabled() { return gfx.window && SDL_GL_GetSwapInterval() != 0; }

int gfx_get_video_modes(VIDEO_MODE *list, int max_count) {
    static const short sizes[28][2] = {
        {320, 240},   {400, 300},   {640, 480},   {720, 400},   {768, 576},   {800, 600},   {1024, 600},
        {1024, 768},  {1152, 864},  {1280, 768},  {1280, 800},  {1280, 960},  {1280, 1024}, {1368, 768},
        {1400, 1050}, {1440, 900},  {1440, 1050}, {1600, 1000}, {1600, 1200}, {1680, 1050}, {1792, 1344},
        {1800, 1440}, {1856, 1392}, {1920, 1080}, {1920, 1200}, {1920, 1440}, {1920, 2400}, {2048, 1536}};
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

#if defined(PINDREL_SANITIZE)
// The session bus library SDL talks to under X keeps a buffer until exit.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
