/*
 * Turns a path into a stdio stream for binary reading. The type is tested on the path first and
 * again on the opened descriptor, which fdopen then takes over. Each refusal leaves through one
 * lambda that fills the optional outputs and yields null. A second function turns the resulting
 * status and error into text.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {

FILE* tsrt_open_input_file(const char* path, int* status, int* error) {
    auto fail = [&](int s, int e) -> FILE* {
        if (status) *status = s;
        if (error) *error = e;
        return nullptr;
    };
    if (!path || !*path) return fail(GB_INPUT_FILE_MISSING, ENOENT);
    struct stat st;
    if (stat(path, &st) != 0) return fail(errno == ENOENT ? GB_INPUT_FILE_MISSING : GB_INPUT_FILE_UNREADABLE, errno);
    if (!S_ISREG(st.st_mode)) return fail(GB_INPUT_FILE_NOT_REGULAR, 0);
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errno == ENOENT ? GB_INPUT_FILE_MISSING : GB_INPUT_FILE_UNREADABLE, errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(GB_INPUT_FILE_NOT_REGULAR, 0);
    }
    // Reads of a regular file do not wait anyway; the flag only guarded the open.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        // close may overwrite errno, so the error is saved first.
        const int e = errno;
        close(fd);
        return fail(GB_INPUT_FILE_UNREADABLE, e);
    }
    if (status) *status = GB_INPUT_FILE_OK;
    if (error) *error = 0;
    return file;
}

const char* tsrt_input_file_reason(int status, int error) {
    if (status == GB_INPUT_FILE_NOT_REGULAR) return "not a regular file";
    // An error of 0 would read as success, so EIO replaces it.
    return strerror(error ? error : EIO);
}
}
