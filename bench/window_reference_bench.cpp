// The reference the whole-program figures are divided by: a program that opens an OpenGL window
// as the client does (SDL, double-buffered, no vsync), clears it and swaps. "once" exits after the
// first swap (the reference for launch to the first menus frame); "frames N" prints the rate of N
// clear-and-swap frames (the reference for frames per second). Size from WIDTH and HEIGHT.
#include <SDL.h>
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    int width = getenv("WIDTH") ? atoi(getenv("WIDTH")) : 1280;
    int height = getenv("HEIGHT") ? atoi(getenv("HEIGHT")) : 720;
    int frames = argc > 2 && strcmp(argv[1], "frames") == 0 ? atoi(argv[2]) : 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window *window = SDL_CreateWindow("reference", 8, 27, width, height, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context)
        return 1;
    SDL_GL_SetSwapInterval(0);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (frames > 1)
        printf("%.1f frames/s\n", frames / seconds);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
