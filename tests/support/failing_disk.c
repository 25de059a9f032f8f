/* failing_disk: a FUSE file system of one read-only file, "disk", that holds
 * the bytes of an image file except that every read touching one of the
 * chosen 512-byte sectors fails with EIO, as a disk with bad sectors fails.
 * A loop device over that file (losetup -r) is a block device with bad
 * sectors, for the tests of what the program keeps of a failing disk.
 *
 *   failing_disk IMAGE MOUNTPOINT [FIRST:COUNT ...]
 *
 * The file is served with direct I/O: no page cache of its own widens a
 * failure beyond the sectors asked for, so what fails is exactly what the
 * caller's read covered. The program returns once the file system is
 * mounted, and keeps serving it in the background until it is unmounted
 * (fusermount3 -u MOUNTPOINT, or umount). */
#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define SECTOR 512u
#define MAX_RANGES 64

static int image_fd = -1;
static off_t image_size = 0;
static struct {
    uint64_t first, count;
} ranges[MAX_RANGES];
static int range_count = 0;

static const char disk_path[] = "/disk";

/* True when the bytes [offset, offset + length) touch a bad sector. */
static int touches_bad_sector(uint64_t offset, uint64_t length) {
    if (length == 0) return 0;
    const uint64_t first = offset / SECTOR, last = (offset + length - 1) / SECTOR;
    for (int i = 0; i < range_count; ++i)
        if (first < ranges[i].first + ranges[i].count && last >= ranges[i].first) return 1;
    return 0;
}

static int fd_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, disk_path) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = image_size;
    return 0;
}

static int fd_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, disk_path + 1, NULL, 0, 0);
    return 0;
}

static int fd_open(const char* path, struct fuse_file_info* fi) {
    if (strcmp(path, disk_path) != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    return 0;
}

static int fd_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    (void)fi;
    if (offset < 0) return -EINVAL;
    if (offset >= image_size) return 0;
    if ((uint64_t)size > (uint64_t)(image_size - offset)) size = (size_t)(image_size - offset);
    if (touches_bad_sector((uint64_t)offset, size)) return -EIO;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(image_fd, buf + done, size - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) break;
        done += (size_t)n;
    }
    return (int)done;
}

static const struct fuse_operations operations = {
    .getattr = fd_getattr,
    .readdir = fd_readdir,
    .open = fd_open,
    .read = fd_read,
};

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s IMAGE MOUNTPOINT [FIRST:COUNT ...]\n", argv[0]);
        return 2;
    }
    image_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (image_fd < 0 || fstat(image_fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    image_size = st.st_size;
    for (int i = 3; i < argc; ++i) {
        unsigned long long first = 0, count = 0;
        char tail = 0;
        if (range_count == MAX_RANGES || sscanf(argv[i], "%llu:%llu%c", &first, &count, &tail) != 2) {
            fprintf(stderr, "%s: bad range \"%s\" (FIRST:COUNT in 512-byte sectors, at most %d)\n", argv[0],
                    argv[i], MAX_RANGES);
            return 2;
        }
        ranges[range_count].first = first;
        ranges[range_count].count = count;
        ++range_count;
    }
    /* Single-threaded, read-only; the kernel checks no permissions of its own. */
    char* fuse_argv[] = {argv[0], argv[2], "-s", "-o", "ro,fsname=failing_disk,subtype=failing_disk", NULL};
    return fuse_main(5, fuse_argv, &operations, NULL);
}
