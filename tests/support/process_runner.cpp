/*
 * Starts child processes for the tests and gathers their results. Both ways of starting one make a
 * temporary directory, fork, point the child's standard streams at files there and hand the pid to
 * one collector, which waits, reads the files and removes the directory. Temporary directories are
 * also recorded in a process-wide list that is emptied at exit, and a start-up initialiser uses
 * that same list before main runs.
 */
#include "process_runner.h"

#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Every directory a test asked for, removed when the test process ends so
// that repeated runs leave nothing behind.
struct TempDirs {
    std::vector<std::string> paths;
    ~TempDirs() {
        std::error_code ec;
        // The error code keeps this destructor from throwing; entries already removed by
        // collect_child do no harm.
        for (const std::string& p : paths) std::filesystem::remove_all(p, ec);
    }
};
// Must stay defined above g_private_data_home, whose initialiser already adds a directory to it.
TempDirs g_temp_dirs;

}  // namespace

std::string make_temp_dir(const std::string& tag);

namespace {

// SDL's per-user preference directory lives under XDG_DATA_HOME: every test
// process (and the programs it starts) gets a private one, so no test reads
// or rewrites the user's own front-end preferences.
const bool g_private_data_home = [] {
    const std::string dir = make_temp_dir("data-home");
    if (!dir.empty()) setenv("XDG_DATA_HOME", dir.c_str(), 1);
    return !dir.empty();
}();

// Waits for the child `pid`, which wrote into `dir`/stdout and `dir`/stderr,
// and takes its status and output; `dir` goes.
ProcessResult collect_child(pid_t pid, const std::string& dir) {
    ProcessResult result;
    int status = 0;
    // A signal in this process can interrupt the wait, so EINTR tries again; another error leaves
    // the status at -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file_text(dir + "/stdout");
    result.err = read_file_text(dir + "/stderr");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace

std::string make_temp_dir(const std::string& tag) {
    std::string templ = (std::filesystem::temp_directory_path() / ("gbtest-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    g_temp_dirs.paths.emplace_back(buf.data());
    return std::string(buf.data());
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const ProcessEnv& env,
                          const std::string& cwd) {
    ProcessResult result;
    std::string dir = make_temp_dir("proc");
    std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Failed preparation shows up as status 126, and a program that cannot be executed as 127.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Removal comes first, so a name given in both lists ends up set.
        for (const auto& name : env.unset) unsetenv(name.c_str());
        for (const auto& [name, value] : env.set) setenv(name.c_str(), value.c_str(), 1);
        // The change happens before execv, so a relative program path is looked up from `cwd`.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // A pending alarm survives exec and ends a program that hangs.
        if (env.timeout_seconds) alarm(env.timeout_seconds);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit skips static destructors; a normal exit here would delete the parent's temporary
        // directories.
        _exit(127);
    }
    return collect_child(pid, dir);
}

ProcessResult run_in_child(int (*body)(void*), void* arg, unsigned timeout_seconds) {
    ProcessResult result;
    std::string dir = make_temp_dir("child");
    std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
    // Text still buffered at the fork would otherwise be written by both processes.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        alarm(timeout_seconds);
        const int status = body(arg);
        // _exit does not flush stdio, so the body's output has to be pushed out first. Only the
        // low 8 bits of the status reach the parent: 256 arrives as 0.
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }
    return collect_child(pid, dir);
}

void limit_file_size(unsigned long bytes) {
    // The signal's default action would end the process before the write could return an error.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

std::vector<std::string> names_containing(const std::string& dir, const std::string& part) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory that cannot be opened gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos) names.push_back(name);
    }
    return names;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    // A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}
