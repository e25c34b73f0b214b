/*
 * Runs the vexilla executable in a forked child whose standard output and error go to files in a
 * temporary folder, waits for it, and reads both files back with its exit code into a
 * CommandResult. Ffprobe runs ffprobe through the shell and parses its JSON output.
 */
#include "conformance/command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support.h"

namespace vx::test {
namespace {

// Reads the whole file in binary mode, so the child's output comes back byte for byte.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

CommandResult RunVexilla(const std::vector<std::string>& args) {
    TempDir dir;
    std::string outPath = dir / "out", errPath = dir / "err";
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    // In the child, 127 is the exit code whenever redirecting or starting the program fails, so
    // the parent still gets a result.
    if (child == 0) {
        if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr))
            _exit(127);
        std::vector<char*> argv;
        std::string exe = VEXILLA_EXE;
        argv.push_back(exe.data());
        // execv takes non-const char pointers, so the const arguments are copied first.
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    CommandResult result;
    // A child ended by a signal has no exit status and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

Json Ffprobe(const std::string& path, const std::string& what) {
    const std::string out =
        CommandOutput("ffprobe -v error -of json " + what + " " + ShellQuote(path));
    return out.empty() ? Json() : Json::parse(out);
}

}  // namespace vx::test
