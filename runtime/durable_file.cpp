#include "durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

struct GBDurableFile {
    std::string target;
    std::string stage;
    FILE* fp = nullptr;
    bool failed = false;
};

static std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

extern "C" {

GBDurableFile* tsrt_durable_open(const char* path) {
    if (!path || !*path) return nullptr;
    auto* file = new GBDurableFile;
    file->target = path;
    file->stage = file->target + ".tmp";
    file->fp = fopen(file->stage.c_str(), "wb");
    if (!file->fp) {
        delete file;
        return nullptr;
    }
    return file;
}

bool tsrt_durable_write(GBDurableFile* file, const void* data, size_t size) {
    if (!file || file->failed) return false;
    if (size && fwrite(data, 1, size, file->fp) != size) file->failed = true;
    return !file->failed;
}

void tsrt_durable_abort(GBDurableFile* file) {
    if (!file) return;
    if (file->fp) fclose(file->fp);
    remove(file->stage.c_str());
    delete file;
}

bool tsrt_durable_commit(GBDurableFile* file) {
    if (!file) return false;
    bool ok = !file->failed;
    if (ok && fflush(file->fp) != 0) ok = false;
    if (ok && fsync(fileno(file->fp)) != 0) ok = false;
    if (fclose(file->fp) != 0) ok = false;
    file->fp = nullptr;
    if (ok && rename(file->stage.c_str(), file->target.c_str()) != 0) ok = false;
    if (!ok) {
        remove(file->stage.c_str());
        delete file;
        return false;
    }
    // Make the rename itself durable.
    int dir = open(directory_of(file->target).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    delete file;
    return true;
}
}
