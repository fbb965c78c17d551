/* Starts a program and watches the screen while it starts: when does the photo first appear?
 * Grabs the whole X screen through MIT-SHM as fast as it can for DURATION ms after the fork,
 * keeps a grid of samples per grab, and reports the first grab from which the photo's own area
 * (the samples colourful at the end: the photo is colourful, every viewer's frame is grey) is
 * about as colourful as at the end, counted from the fork; the same rule for every program
 * compared, whatever the size of its window. With SERIES_MS > 0 it also writes one full grab every 25 ms of
 * the first SERIES_MS ms as OUTDIR/shot-<ms>.ppm. The program then gets SIGTERM (SIGKILL a
 * second later); its stdout and stderr go to OUTDIR/program.out.
 *
 *   screen_watch OUTDIR DURATION_MS SERIES_MS program [args...]
 *
 * Output lines: "shown_ms N" (or "shown_ms none"), "grabs N", "mean_grab_ms X".
 * Built by bench/open_photo.sh: cc -O2 screen_watch.c -lX11 -lXext. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kGridX = 96, kGridY = 54, kMaxGrabs = 200000, kCells = kGridX * kGridY, kMaskBytes = (kCells + 7) / 8 };

/* Fewer colourful samples than this at the end: no photo on screen at all. */
enum { kMinPhotoSamples = 16 };

static int CountCommon(const uint8_t* a, const uint8_t* b)
{
    int n = 0;
    for (int i = 0; i < kMaskBytes; ++i)
        n += __builtin_popcount((unsigned)(a[i] & b[i]));
    return n;
}

static int64_t NowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void WritePpm(const char* path, const XImage* image)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return;
    fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    unsigned char* row = malloc((size_t)image->width * 3);
    for (int y = 0; y < image->height; ++y) {
        const uint32_t* src = (const uint32_t*)(image->data + (size_t)y * image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) {
            row[x * 3] = (unsigned char)(src[x] >> 16);
            row[x * 3 + 1] = (unsigned char)(src[x] >> 8);
            row[x * 3 + 2] = (unsigned char)src[x];
        }
        fwrite(row, 1, (size_t)image->width * 3, f);
    }
    free(row);
    fclose(f);
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: screen_watch OUTDIR DURATION_MS SERIES_MS program [args...]\n");
        return 2;
    }
    const char* outdir = argv[1];
    const int64_t duration = atoll(argv[2]) * 1000000LL;
    const int64_t series = atoll(argv[3]) * 1000000LL;
    Display* display = XOpenDisplay(NULL);
    if (!display || !XShmQueryExtension(display)) {
        fprintf(stderr, "screen_watch: no display with MIT-SHM\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XShmSegmentInfo shm;
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                    NULL, &shm, width, height);
    shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * image->height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
    shm.readOnly = False;
    XShmAttach(display, &shm);
    shmctl(shm.shmid, IPC_RMID, NULL);

    static int64_t at[kMaxGrabs];
    uint8_t* masks = NULL; /* one bit per sample and grab: colourful or not */
    size_t maskGrabs = 0;
    int grabs = 0;
    int64_t grabTime = 0;

    char path[4096];
    snprintf(path, sizeof path, "%s/program.out", outdir);
    const int64_t start = NowNs();
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    int64_t nextShot = 0;
    for (;;) {
        const int64_t before = NowNs();
        const int64_t t = before - start;
        if (t > duration || grabs >= kMaxGrabs)
            break;
        XShmGetImage(display, root, image, 0, 0, AllPlanes);
        grabTime += NowNs() - before;
        at[grabs] = t;
        if ((size_t)grabs >= maskGrabs) {
            maskGrabs = maskGrabs ? maskGrabs * 2 : 4096;
            masks = realloc(masks, maskGrabs * kMaskBytes);
            if (!masks) {
                fprintf(stderr, "out of memory\n");
                return 1;
            }
        }
        uint8_t* mask = masks + (size_t)grabs * kMaskBytes;
        memset(mask, 0, kMaskBytes);
        for (int gy = 0; gy < kGridY; ++gy)
            for (int gx = 0; gx < kGridX; ++gx) {
                const int x = gx * width / kGridX + width / kGridX / 2;
                const int y = gy * height / kGridY + height / kGridY / 2;
                const uint32_t v = ((const uint32_t*)(image->data + (size_t)y * image->bytes_per_line))[x];
                const int r = (int)((v >> 16) & 255), g = (int)((v >> 8) & 255), b = (int)(v & 255);
                const int hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
                const int lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
                if (hi - lo > 40) {
                    const int cell = gy * kGridX + gx;
                    mask[cell >> 3] |= (uint8_t)(1u << (cell & 7));
                }
            }
        if (t < series && t >= nextShot) {
            snprintf(path, sizeof path, "%s/shot-%03lld.ppm", outdir, (long long)(t / 1000000));
            WritePpm(path, image);
            while (nextShot <= t)
                nextShot += 25000000LL;
        }
        ++grabs;
    }
    kill(child, SIGTERM);
    for (int i = 0; i < 100 && waitpid(child, NULL, WNOHANG) == 0; ++i)
        usleep(10000);
    if (waitpid(child, NULL, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
    }

    // The photo is the colourful part of the last grab (window frames and panels are grey),
    // however small the viewer's window: it is shown from the first grab on which, like on every
    // later one, at least half of those samples are colourful.
    const uint8_t* lastMask = grabs ? masks + (size_t)(grabs - 1) * kMaskBytes : NULL;
    const int last = lastMask ? CountCommon(lastMask, lastMask) : 0;
    int first = -1;
    for (int i = grabs - 1; i >= 0 && CountCommon(masks + (size_t)i * kMaskBytes, lastMask) * 2 >= last; --i)
        first = i;
    if (grabs && last >= kMinPhotoSamples && first > 0)
        printf("shown_ms %lld\n", (long long)(at[first] / 1000000));
    else
        printf("shown_ms none\n");
    printf("grabs %d\nmean_grab_ms %.2f\n", grabs, grabs ? (double)grabTime / grabs / 1e6 : 0.0);
    free(masks);
    XShmDetach(display, &shm);
    XDestroyImage(image);
    shmdt(shm.shmaddr);
    XCloseDisplay(display);
    return 0;
}
