/* Drags files onto whatever window lies at a point of the X screen and drops them there, as a
 * file manager does (the XDND protocol, version 5, offering text/uri-list), for the window
 * test under Wine, which hands such a drop to the window below the point as WM_DROPFILES
 * when that window takes dropped files:
 *
 *   xdnd-drop X Y FILE...
 *
 * X and Y are screen coordinates; each FILE is an absolute path. Prints "accepted" or
 * "refused" (the target's answer to the position) and exits 0 when the drop was accepted and
 * the target said it had finished with it, 1 when it was refused, 2 on any other trouble.
 * Built with the host's compiler and Xlib. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static Display* display;
static Window source;
static Atom aware, selection, enter, position, status, leave, drop, finished, actionCopy, uriList,
    targets;
static char* uris; /* the text/uri-list data */

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* file:// and the path with every byte but the unreserved ones and '/' percent-encoded. */
static void AppendUri(char* out, const char* path) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char* p;
    strcat(out, "file://");
    out += strlen(out);
    for (p = (const unsigned char*)path; *p != '\0'; ++p) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
            strchr("-._~/", *p) != NULL) {
            *out++ = (char)*p;
        } else {
            *out++ = '%';
            *out++ = hex[*p >> 4];
            *out++ = hex[*p & 15];
        }
    }
    strcpy(out, "\r\n");
}

static int IsAware(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    int found = XGetWindowProperty(display, w, aware, 0, 1, False, AnyPropertyType, &type, &format,
                                   &count, &after, &data) == Success &&
                data != NULL && count > 0;
    if (data != NULL) XFree(data);
    return found;
}

/* The window that takes part in drag and drop below the point: the first from the root down
 * that says it is XDND-aware. */
static Window TargetAt(int x, int y) {
    Window root = DefaultRootWindow(display), w = root, child = None;
    int cx, cy;
    for (;;) {
        if (!XTranslateCoordinates(display, root, w, x, y, &cx, &cy, &child) || child == None)
            return None;
        w = child;
        if (IsAware(w)) return w;
    }
}

static void Send(Window target, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)source;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &e);
    XFlush(display);
}

/* Hands the data to whoever asks for the selection. */
static void Answer(const XSelectionRequestEvent* request) {
    XEvent reply;
    Atom property = request->property != None ? request->property : request->target;
    memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.time = request->time;
    reply.xselection.property = property;
    if (request->target == uriList) {
        XChangeProperty(display, request->requestor, property, uriList, 8, PropModeReplace,
                        (const unsigned char*)uris, (int)strlen(uris));
    } else if (request->target == targets) {
        Atom offered[2] = {targets, uriList};
        XChangeProperty(display, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                        (const unsigned char*)offered, 2);
    } else {
        reply.xselection.property = None;
    }
    XSendEvent(display, request->requestor, False, NoEventMask, &reply);
    XFlush(display);
}

/* Waits up to `seconds` for a client message of `type`, answering selection requests
 * meanwhile; 1 with the message in `out`, 0 on timeout. */
static int Await(Atom type, double seconds, XClientMessageEvent* out) {
    const double end = Now() + seconds;
    while (Now() < end) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == SelectionRequest) {
                Answer(&e.xselectionrequest);
            } else if (e.type == ClientMessage && e.xclient.message_type == type) {
                *out = e.xclient;
                return 1;
            }
        }
        {
            fd_set fds;
            struct timeval wait = {0, 20000};
            FD_ZERO(&fds);
            FD_SET(ConnectionNumber(display), &fds);
            select(ConnectionNumber(display) + 1, &fds, NULL, NULL, &wait);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    int x, y, i;
    size_t size = 1;
    Window target;
    XClientMessageEvent reply;
    if (argc < 4) {
        fprintf(stderr, "usage: xdnd-drop X Y FILE...\n");
        return 2;
    }
    x = atoi(argv[1]);
    y = atoi(argv[2]);
    for (i = 3; i < argc; ++i)
        size += strlen("file://") + 3 * strlen(argv[i]) + 2;
    uris = calloc(size, 1);
    for (i = 3; i < argc && uris != NULL; ++i)
        AppendUri(uris, argv[i]);
    display = XOpenDisplay(NULL);
    if (display == NULL || uris == NULL) {
        fprintf(stderr, "xdnd-drop: no display\n");
        return 2;
    }
    aware = XInternAtom(display, "XdndAware", False);
    selection = XInternAtom(display, "XdndSelection", False);
    enter = XInternAtom(display, "XdndEnter", False);
    position = XInternAtom(display, "XdndPosition", False);
    status = XInternAtom(display, "XdndStatus", False);
    leave = XInternAtom(display, "XdndLeave", False);
    drop = XInternAtom(display, "XdndDrop", False);
    finished = XInternAtom(display, "XdndFinished", False);
    actionCopy = XInternAtom(display, "XdndActionCopy", False);
    uriList = XInternAtom(display, "text/uri-list", False);
    targets = XInternAtom(display, "TARGETS", False);

    source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, source, CurrentTime);
    target = TargetAt(x, y);
    if (target == None) {
        fprintf(stderr, "xdnd-drop: no window takes part in drag and drop at %d,%d\n", x, y);
        return 2;
    }
    Send(target, enter, 5L << 24, (long)uriList, 0, 0);
    Send(target, position, 0, ((long)x << 16) | (y & 0xFFFF), CurrentTime, (long)actionCopy);
    if (!Await(status, 10, &reply)) {
        fprintf(stderr, "xdnd-drop: the target did not answer\n");
        return 2;
    }
    if ((reply.data.l[1] & 1) == 0) {
        Send(target, leave, 0, 0, 0, 0);
        printf("refused\n");
        return 1;
    }
    printf("accepted\n");
    fflush(stdout);
    Send(target, drop, 0, CurrentTime, 0, 0);
    if (!Await(finished, 20, &reply)) {
        fprintf(stderr, "xdnd-drop: the target did not finish the drop\n");
        return 2;
    }
    XCloseDisplay(display);
    free(uris);
    return 0;
}
