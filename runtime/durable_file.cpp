/*
 * Carries each save on a heap-allocated handle that open creates and that either commit or abort
 * deletes, so a handle must not be used after either call. Opening resolves the target and creates
 * the stage, writes go through a buffered FILE and remember the first failure, and commit turns
 * the result into a rename or a cleanup. The report variants do the work and accept a null report;
 * the plain functions call them with null. Because writes are buffered, only the result of commit
 * tells whether a save succeeded.
 */
#include "durable_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct GBDurableFile {
    std::string target;  // after following links
    std::string stage;
    FILE* fp = nullptr;
    // Counts bytes fwrite accepted, which may still sit in the buffer.
    size_t written = 0;
    bool failed = false;
    int error = 0;  // of the first failed write
};

namespace {

// Link chains longer than this are refused, as the system does.
constexpr int kMaxLinks = 40;

// The root needs its own case, since cutting "/a" at its slash would leave an empty string. A bare
// "a" gives ".".
std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a path finally names: links of the last component are followed
// (a dangling link names the file it would create). False with errno set
// when a link cannot be read or the chain is too long.
bool follow_links(const std::string& path, std::string* out) {
    std::string current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            // A missing file is a normal result, the target of a first save; other errors stop the
            // walk.
            if (errno != ENOENT) return false;
            *out = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *out = current;
            return true;
        }
        // One byte more than the link needs, so a completely filled buffer shows that the link may
        // have been cut. Some file systems report size 0, hence the 255.
        std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (size_t(n) >= link.size()) {  // grew in between: read it again
            // Cancels the loop's increment, so a reread does not count as another link.
            --hops;
            continue;
        }
        link.resize(size_t(n));
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        // A relative link is resolved from the directory that holds it: "/a/b" pointing to "c"
        // gives "/a/c".
        current = link[0] == '/' ? link : directory_of(current) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// Does not wait for the system's random pool. The weaker rand() is enough as a fallback, because
// the exclusive open, not this value, keeps stages apart.
uint32_t random_word() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) value = uint32_t(rand());
    return value;
}

void fail(GBDurableReport* report, int step, const std::string& reason) {
    if (!report) return;
    report->step = step;
    report->reason = reason;
}

}  // namespace

GBDurableFile* tsrt_durable_open_report(const char* path, GBDurableReport* report) {
    if (report) *report = GBDurableReport{};
    if (!path || !*path) {
        fail(report, GB_DURABLE_TARGET, strerror(ENOENT));
        return nullptr;
    }
    std::string target;
    if (!follow_links(path, &target)) {
        fail(report, GB_DURABLE_TARGET, strerror(errno));
        return nullptr;
    }
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        // Only a regular file is replaced, and only one this process may write.
        if (!S_ISREG(st.st_mode)) {
            fail(report, GB_DURABLE_TARGET, "not a regular file");
            return nullptr;
        }
        // Tested explicitly because rename needs write permission on the directory, not on the
        // file, and would replace a read-only target. AT_EACCESS checks the effective user, as an
        // open would.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            fail(report, GB_DURABLE_TARGET, strerror(errno));
            return nullptr;
        }
    }
    static uint32_t counter = 0;
    char suffix[48];
    int fd = -1;
    std::string stage;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        snprintf(suffix, sizeof suffix, ".tmp-v1-%x-%x%08x", unsigned(getpid()), unsigned(++counter), random_word());
        stage = target + suffix;
        fd = open(stage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try, with a new counter and random word; any
        // other error would come back.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (report) report->stage = stage;
    if (fd < 0) {
        fail(report, GB_DURABLE_STAGE, strerror(errno));
        return nullptr;
    }
    // The replacement keeps the permissions of the file it replaces.
    if (exists) fchmod(fd, st.st_mode & 07777);
    FILE* fp = fdopen(fd, "wb");
    if (!fp) {
        // Saved first, since close and unlink may change errno.
        const int error = errno;
        close(fd);
        unlink(stage.c_str());
        fail(report, GB_DURABLE_STAGE, strerror(error));
        return nullptr;
    }
    auto* file = new GBDurableFile;
    file->target = target;
    file->stage = stage;
    file->fp = fp;
    return file;
}

bool tsrt_durable_commit_report(GBDurableFile* file, GBDurableReport* report) {
    if (!file) return false;
    // Copied now, because every path below deletes the handle.
    if (report) {
        report->stage = file->stage;
        report->written = file->written;
    }
    int error = file->error;
    bool ok = !file->failed;
    // The order matters: fflush hands the buffer to the system, and fsync can only sync what has
    // arrived there. The first error is the one kept.
    if (ok && fflush(file->fp) != 0) ok = false, error = errno;
    if (ok && fsync(fileno(file->fp)) != 0) ok = false, error = errno;
    // Runs even after a failure, to release the descriptor; its own error counts only if nothing
    // failed before.
    if (fclose(file->fp) != 0 && ok) ok = false, error = errno;
    file->fp = nullptr;
    if (!ok) {
        unlink(file->stage.c_str());
        fail(report, GB_DURABLE_WRITE, strerror(error));
        delete file;
        return false;
    }
    if (rename(file->stage.c_str(), file->target.c_str()) != 0) {
        error = errno;
        unlink(file->stage.c_str());
        fail(report, GB_DURABLE_REPLACE, strerror(error));
        delete file;
        return false;
    }
    // Make the rename itself durable. It is done by now, so the old file is
    // gone whatever the directory sync says.
    int dir = open(directory_of(file->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed directory open or sync does not turn the result into a failure, as the new file is
    // already in place.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    delete file;
    return true;
}

bool tsrt_durable_write_file(const char* path, const void* data, size_t size, GBDurableReport* report) {
    GBDurableFile* file = tsrt_durable_open_report(path, report);
    if (!file) return false;
    // The result can be ignored: a failed write is remembered in the handle and makes the commit
    // fail.
    tsrt_durable_write(file, data, size);
    return tsrt_durable_commit_report(file, report);
}

extern "C" {

GBDurableFile* tsrt_durable_open(const char* path) { return tsrt_durable_open_report(path, nullptr); }

bool tsrt_durable_write(GBDurableFile* file, const void* data, size_t size) {
    if (!file || file->failed) return false;
    if (size) {
        const size_t n = fwrite(data, 1, size, file->fp);
        file->written += n;
        if (n != size) {
            file->failed = true;
            // EIO stands in when errno is zero, so that the report has an error to name.
            file->error = errno ? errno : EIO;
        }
    }
    return !file->failed;
}

// For a handle that was not committed; commit deletes it even when it fails.
void tsrt_durable_abort(GBDurableFile* file) {
    if (!file) return;
    if (file->fp) fclose(file->fp);
    unlink(file->stage.c_str());
    delete file;
}

bool tsrt_durable_commit(GBDurableFile* file) { return tsrt_durable_commit_report(file, nullptr); }
}
