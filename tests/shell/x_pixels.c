/* Test tool: what an X display shows, for window tests that must see what
 * was painted rather than what a program says it did.
 *   x_pixels region <x> <y> <width> <height>
 *       prints a hash of the root window's pixels in that rectangle;
 *   x_pixels popups
 *       prints how many viewable override-redirect windows (menus, tooltips,
 *       popovers: the windows the toolkit places itself) the root holds,
 *       leaving out the toolkits' tiny helper windows. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int region_hash(Display* display, int x, int y, int width, int height)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, (unsigned)width, (unsigned)height, AllPlanes,
                              ZPixmap);
    if (!image) {
        fprintf(stderr, "cannot read the region\n");
        return 1;
    }
    unsigned long long hash = 1469598103934665603ull; /* FNV-1a */
    for (int row = 0; row < image->height; ++row)
        for (int column = 0; column < image->width; ++column) {
            unsigned long pixel = XGetPixel(image, column, row) & 0xffffffu;
            for (int byte = 0; byte < 3; ++byte) {
                hash ^= (pixel >> (8 * byte)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    XDestroyImage(image);
    printf("%016llx\n", hash);
    return 0;
}

static int popups(Display* display)
{
    Window root, parent, *children = NULL;
    unsigned int count = 0, shown = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 1;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect
            && attributes.map_state == IsViewable && attributes.width > 16 && attributes.height > 16)
            ++shown;
    }
    if (children)
        XFree(children);
    printf("%u\n", shown);
    return 0;
}

/* A window that vanishes while we look is simply skipped. */
static int ignore_errors(Display* display, XErrorEvent* event)
{
    (void)display;
    (void)event;
    return 0;
}

int main(int argc, char** argv)
{
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    int status = 2;
    if (argc == 6 && strcmp(argv[1], "region") == 0)
        status = region_hash(display, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    else if (argc == 2 && strcmp(argv[1], "popups") == 0)
        status = popups(display);
    else
        fprintf(stderr, "usage: %s region <x> <y> <width> <height> | popups\n", argv[0]);
    XCloseDisplay(display);
    return status;
}
