/*
 * Lets the user pick a ROM through an external chooser program and can send both standard streams
 * to a log file. The dialog path looks for zenity, then kdialog, on PATH, runs the one found in a
 * child process and reads the chosen path from a pipe. The result is accepted only if it names an
 * existing regular file. Log redirection is independent of the dialog and reports which stream
 * failed.
 */
#include "file_dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Includes the terminating null, so the longest accepted path has 259 bytes.
constexpr size_t kPathBufferSize = 260;

bool has_display() {
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Full path of an executable found on PATH, or "".
std::string find_program(const char* name) {
    const char* path = getenv("PATH");
    if (!path) return {};
    std::string dirs(path);
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start);
        // Empty PATH entries are skipped rather than read as the current directory:
        // "/usr/bin::/bin" yields two candidates.
        if (!candidate.empty()) {
            candidate += '/';
            candidate += name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Runs a chooser and returns what it printed on standard output; false when
// it could not be run or did not exit with status 0 (cancelled).
bool run_chooser(const std::string& program, char* const argv[], std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execv(program.c_str(), argv);
        // Reached only if execv fails. _exit avoids flushing stdio buffers copied from the parent,
        // and the nonzero status makes the parent report failure.
        _exit(127);
    }
    // The parent must close its write end, or the read loop would never see end of file.
    close(fds[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting follows the reading, so a child with much output cannot block on a full pipe. A wait
    // interrupted by a signal is retried.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

extern "C" {

// Returns a string the caller must free, or null on cancellation or failure. Cancelling zenity
// does not bring up kdialog, which is tried only when zenity is absent.
char* gb_platform_open_rom_dialog(bool interactive) {
    if (!interactive || !has_display()) return nullptr;
    std::string chosen;
    bool ok = false;
    if (std::string zenity = find_program("zenity"); !zenity.empty()) {
        char a0[] = "zenity", a1[] = "--file-selection", a2[] = "--file-filter=Game Boy ROMs | *.gb *.gbc *.sgb",
             a3[] = "--file-filter=All Files | *";
        char* argv[] = {a0, a1, a2, a3, nullptr};
        ok = run_chooser(zenity, argv, &chosen);
    } else if (std::string kdialog = find_program("kdialog"); !kdialog.empty()) {
        char a0[] = "kdialog", a1[] = "--getopenfilename", a2[] = ".",
             a3[] = "*.gb *.gbc *.sgb|Game Boy ROMs\n*|All Files";
        char* argv[] = {a0, a1, a2, a3, nullptr};
        ok = run_chooser(kdialog, argv, &chosen);
    }
    if (!ok) return nullptr;
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (chosen.empty() || chosen.size() >= kPathBufferSize || chosen.find('\0') != std::string::npos) return nullptr;
    struct stat st;
    if (stat(chosen.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return strdup(chosen.c_str());
}

int gb_platform_redirect_logs(const char* path) {
    if (!freopen(path, "w", stdout)) {
        fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path);
        return GB_LOG_STDOUT_FAILED;
    }
    // Both descriptors then share one file offset, so output from the two streams follows on
    // instead of overwriting.
    if (dup2(fileno(stdout), fileno(stderr)) < 0) {
        fprintf(stdout, "Failed to open log file '%s' for stderr redirection\n", path);
        fflush(stdout);
        return GB_LOG_STDERR_FAILED;
    }
    // Without buffering, messages reach the log in the order they were written, even across the
    // two streams.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return GB_LOG_REDIRECTED;
}
}
