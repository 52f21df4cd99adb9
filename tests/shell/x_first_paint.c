/* Measuring tool: waits for the application's main window (a viewable
 * window named "Quillmere" of class app.quillmere.desktop, larger than 100
 * pixels) and for its first painted content (more than one colour in the
 * window), then prints the milliseconds since this tool started. Start it
 * together with the application.
 * With --stages it prints instead the wall-clock times (seconds since the
 * epoch) at which the window was first seen viewable and first painted, for
 * a caller that lines them up with times of its own.
 * Usage: x_first_paint [timeout seconds] [--stages] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static double wall_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static Window find_main(Display* display, Window window)
{
    XClassHint hint;
    char* name = NULL;
    XWindowAttributes attributes;
    if (XFetchName(display, window, &name) && name) {
        int named = strcmp(name, "Quillmere") == 0;
        XFree(name);
        if (named && XGetClassHint(display, window, &hint)) {
            int ours = hint.res_name && strcmp(hint.res_name, "app.quillmere.desktop") == 0;
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (ours && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
                && attributes.width > 100)
                return window;
        }
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = find_main(display, children[i]);
        if (children)
            XFree(children);
    }
    return found;
}

static int painted(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return 0;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    unsigned long first = XGetPixel(image, 0, 0);
    int differs = 0;
    for (int y = 0; y < image->height && !differs; y += 2)
        for (int x = 0; x < image->width && !differs; x += 2)
            differs = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return differs;
}

/* Windows come and go while we look; a vanished one is simply skipped. */
static int ignore_errors(Display* display, XErrorEvent* event)
{
    (void)display;
    (void)event;
    return 0;
}

int main(int argc, char** argv)
{
    XSetErrorHandler(ignore_errors);
    double start = now_ms();
    double limit = (argc > 1 ? atof(argv[1]) : 30) * 1000.0;
    int stages = argc > 2 && strcmp(argv[2], "--stages") == 0;
    double mapped_at = 0;
    Display* display = NULL;
    while (!display && now_ms() - start < limit) {
        display = XOpenDisplay(NULL);
        if (!display)
            usleep(10000);
    }
    if (!display)
        return 1;
    Window window = 0;
    while (now_ms() - start < limit) {
        if (!window) {
            window = find_main(display, DefaultRootWindow(display));
            if (window)
                mapped_at = wall_seconds();
        }
        if (window && painted(display, window)) {
            if (stages)
                printf("%.6f %.6f\n", mapped_at, wall_seconds());
            else
                printf("%.0f\n", now_ms() - start);
            return 0;
        }
        usleep(10000);
    }
    return 1;
}
