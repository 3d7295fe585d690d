// A slow disk for the benchmarks: a read-only view of one folder through
// FUSE in which every read request waits a fixed time before it is served,
// one request at a time (run it with -s), as on a disk whose each access
// costs a seek. It counts the read requests that reach it and their bytes:
// the view's file ".reads" holds "requests N bytes B" at any moment.
// By default, as FUSE's own default and many network mounts, each open
// drops what the page cache holds of the file; --keep-cache keeps it, as
// a local disk does.
//
//   slow_fs_tool --source=FOLDER --delay-ms=N [--keep-cache] MOUNTPOINT -s -f

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct slow_options {
    const char *source;
    int delay_ms;
    int keep_cache;
};
static struct slow_options options = {NULL, 10, 0};

static const struct fuse_opt option_spec[] = {
    {"--source=%s", offsetof(struct slow_options, source), 0},
    {"--delay-ms=%d", offsetof(struct slow_options, delay_ms), 0},
    {"--keep-cache", offsetof(struct slow_options, keep_cache), 1},
    FUSE_OPT_END,
};

static const char stats_name[] = "/.reads";
static uint64_t requests;
static uint64_t bytes;

// The path below the source folder; false when it would not fit.
static int source_path(char *to, size_t size, const char *path)
{
    const int n = snprintf(to, size, "%s%s", options.source, path);
    return n > 0 && (size_t)n < size;
}

static int stats_text(char *to, size_t size)
{
    return snprintf(to, size, "requests %llu bytes %llu\n", (unsigned long long)requests, (unsigned long long)bytes);
}

static int slow_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    if (strcmp(path, stats_name) == 0) {
        char text[64];
        memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = stats_text(text, sizeof text);
        return 0;
    }
    char real[PATH_MAX];
    if (!source_path(real, sizeof real, path))
        return -ENAMETOOLONG;
    return lstat(real, st) == 0 ? 0 : -errno;
}

static int slow_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)path;
    (void)offset;
    (void)fi;
    (void)flags;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    return 0;
}

static int slow_open(const char *path, struct fuse_file_info *fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    if (strcmp(path, stats_name) == 0) {
        // Read afresh at each open, never from the page cache.
        fi->direct_io = 1;
        fi->fh = (uint64_t)-1;
        return 0;
    }
    char real[PATH_MAX];
    if (!source_path(real, sizeof real, path))
        return -ENAMETOOLONG;
    const int fd = open(real, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    if (options.keep_cache)
        fi->keep_cache = 1;
    return 0;
}

static int slow_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    if (fi->fh == (uint64_t)-1) {
        char text[64];
        const int length = stats_text(text, sizeof text);
        if (offset >= length)
            return 0;
        const size_t n = (size_t)(length - offset) < size ? (size_t)(length - offset) : size;
        memcpy(buffer, text + offset, n);
        return (int)n;
    }
    const struct timespec wait = {options.delay_ms / 1000, (long)(options.delay_ms % 1000) * 1000000L};
    nanosleep(&wait, NULL);
    const ssize_t got = pread((int)fi->fh, buffer, size, offset);
    if (got < 0)
        return -errno;
    ++requests;
    bytes += (uint64_t)got;
    return (int)got;
}

static int slow_release(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    if (fi->fh != (uint64_t)-1)
        close((int)fi->fh);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = slow_getattr,
    .readdir = slow_readdir,
    .open = slow_open,
    .read = slow_read,
    .release = slow_release,
};

int main(int argc, char *argv[])
{
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &options, option_spec, NULL) != 0 || !options.source || options.delay_ms < 0) {
        fprintf(stderr, "usage: %s --source=FOLDER --delay-ms=N [--keep-cache] MOUNTPOINT [FUSE options]\n", argv[0]);
        return 2;
    }
    const int status = fuse_main(args.argc, args.argv, &operations, NULL);
    fuse_opt_free_args(&args);
    return status;
}
