// Host paths and files: the persistence directory, the file names formed in
// it, the lexical path rule shared by the frame dumps and the record file,
// and the battery-RAM and clock callbacks with their staged replacement.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "durable_file.h"
#include "input_file.h"
#include "platform_internal.h"

namespace fs = std::filesystem;

namespace {

std::string g_persistence_dir;
// The cartridge's own directory inside it; empty for none.
std::string g_persistence_subdir;

const char* target_word(GBPersistenceTestTarget target) {
    return target == rtc_data ? "RTC data" : "battery RAM";
}

// Whole names are kept inside the directory: an absolute one or one with a
// ".." component would reach elsewhere.
bool stays_inside(const fs::path& name) {
    if (name.has_root_path()) return false;
    for (const fs::path& part : name)
        if (part == "..") return false;
    return true;
}

std::string base_name_of(const char* name) {
    if (!name || !*name) return "game";
    try {
        const fs::path whole(name);
        const std::string last = whole.filename().string();
        if (!last.empty()) return last;
        return stays_inside(whole) ? std::string(name) : std::string("game");
    } catch (const std::exception&) {
        return name;
    }
}

bool load_persistent_file(GBContext* ctx, const char* save_id, void* dst, uint64_t size, const char* ext,
                          GBPersistenceTestTarget target) {
    char path[kPersistencePathSize];
    if (!sdl_get_persistent_path(path, sizeof path, save_id, ext)) {
        fprintf(stderr, "[TSRT] %s path for '%s' is longer than %d characters; not loaded\n", target_word(target),
                save_id ? save_id : "", kPersistencePathSize - 1);
        return false;
    }
    int status = 0, open_error = 0;
    FILE* fp = tsrt_open_input_file(path, &status, &open_error);
    if (!fp) {
        // A missing file is the normal first run. Anything else there (a
        // file that cannot be read, a FIFO, a device) must not be overwritten.
        if (status == GB_INPUT_FILE_MISSING) return false;
        if (ctx) ctx->persistence_rejected = 1;
        fprintf(stderr, "[TSRT] Rejected %s '%s': %s; automatic persistence overwrite suppressed\n",
                target_word(target), path, tsrt_input_file_reason(status, open_error));
        return false;
    }
    std::vector<uint8_t> buffer(size_t(size), 0);
    const size_t got = size ? fread(buffer.data(), 1, size_t(size), fp) : 0;
    const bool at_end = got == size && fgetc(fp) == EOF;
    const bool read_error = ferror(fp) != 0;
    const int error = errno;
    fclose(fp);
    if (at_end && !read_error) {
        if (size) memcpy(dst, buffer.data(), size_t(size));
        return true;
    }
    if (ctx) ctx->persistence_rejected = 1;
    if (read_error)
        fprintf(stderr, "[TSRT] Rejected %s '%s': %s; automatic persistence overwrite suppressed\n",
                target_word(target), path, strerror(error));
    else
        fprintf(stderr, "[TSRT] Rejected %s '%s': expected exactly %zu bytes; automatic persistence overwrite suppressed\n",
                target_word(target), path, size_t(size));
    return false;
}

bool save_persistent_file(const char* save_id, const void* src, uint64_t size, const char* ext,
                          GBPersistenceTestTarget target) {
    char path[kPersistencePathSize];
    if (!sdl_get_persistent_path(path, sizeof path, save_id, ext)) {
        fprintf(stderr, "[TSRT] %s path for '%s' is longer than %d characters; not saved\n", target_word(target),
                save_id ? save_id : "", kPersistencePathSize - 1);
        return false;
    }
    // A missing directory fails at the stage with its own line.
    sdl_prepare_persistent_dir(path);
    return write_persistence_transaction(path, src, size, target);
}

}  // namespace

std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return {};
    return fs::path(path).lexically_normal().string();
}

bool sdl_get_persistent_path(char* buf, size_t size, const char* name, const char* ext) {
    if (!buf || size == 0) return false;
    const std::string leaf = base_name_of(name) + ((ext && *ext) ? ext : ".sav");
    const std::string file = g_persistence_subdir.empty() ? leaf : g_persistence_subdir + "/" + leaf;
    std::string result;
    if (!g_persistence_dir.empty()) {
        result = (fs::path(g_persistence_dir) / file).lexically_normal().string();
    } else if (char* base = SDL_GetBasePath()) {
        result = (fs::path(base) / file).lexically_normal().string();
        SDL_free(base);
    } else {
        result = resolve_writable_path(file.c_str());
    }
    const size_t limit = size < size_t(kPersistencePathSize) ? size : size_t(kPersistencePathSize);
    snprintf(buf, limit, "%s", result.c_str());
    // A cut path names another file, and the cut .sav and .rtc names could
    // even be the same one: refuse rather than use it.
    return result.size() < limit;
}

bool write_persistence_transaction(const char* path, const void* data, uint64_t size, GBPersistenceTestTarget target) {
    const char* word = target_word(target);
    // The stage is synced before it is moved over the target in one step,
    // and the move is synced too (what _commit and MoveFileExA with
    // REPLACE_EXISTING | WRITE_THROUGH do on Windows).
    GBDurableReport report;
    if (tsrt_durable_write_file(path, data, size_t(size), &report)) return true;
    switch (report.step) {
    case GB_DURABLE_STAGE:
        fprintf(stderr, "[TSRT] %s transaction v1 could not stage '%s': %s; previous file retained\n", word,
                report.stage.c_str(), report.reason.c_str());
        break;
    case GB_DURABLE_WRITE:
        fprintf(stderr,
                "[TSRT] %s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote %zu); previous file "
                "retained\n",
                word, report.stage.c_str(), size_t(size), report.written);
        break;
    default:  // a refused target, or the move itself
        fprintf(stderr, "[TSRT] %s transaction v1 could not atomically replace '%s': %s; previous file retained\n", word,
                path, report.reason.c_str());
        break;
    }
    return false;
}

bool sdl_load_battery_ram(GBContext* ctx, const char* save_id, void* dst, uint64_t size) {
    return load_persistent_file(ctx, save_id, dst, size, ".sav", battery_ram);
}

bool sdl_save_battery_ram(GBContext*, const char* save_id, const void* src, uint64_t size) {
    return save_persistent_file(save_id, src, size, ".sav", battery_ram);
}

bool sdl_load_rtc_data(GBContext* ctx, const char* save_id, void* dst, uint64_t size) {
    return load_persistent_file(ctx, save_id, dst, size, ".rtc", rtc_data);
}

bool sdl_save_rtc_data(GBContext*, const char* save_id, const void* src, uint64_t size) {
    return save_persistent_file(save_id, src, size, ".rtc", rtc_data);
}

bool sdl_prepare_persistent_dir(const char* path) {
    if (g_persistence_subdir.empty() || !path || !*path) return true;
    const fs::path dir = fs::path(path).parent_path();
    if (dir.empty() || dir.filename() != g_persistence_subdir) return true;
    return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

extern "C" bool gb_platform_set_persistence_subdir(const char* name) {
    if (!name || !*name) {
        g_persistence_subdir.clear();
        return true;
    }
    const std::string text(name);
    if (text == "." || text == ".." || text.find('/') != std::string::npos) return false;
    g_persistence_subdir = text;
    return true;
}

extern "C" bool gb_platform_set_persistence_dir(const char* path) {
    if (!path || !*path) {
        g_persistence_dir.clear();
        return true;
    }
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    if (error) return false;
    absolute = absolute.lexically_normal();
    const bool directory = fs::is_directory(absolute, error);
    if (error || !directory) return false;
    g_persistence_dir = absolute.string();
    return true;
}
