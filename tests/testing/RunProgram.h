// Test support: runs a program as a child process through the shell, with standard input taken
// from a text and standard output and error captured through files in a sandbox root, and reads
// whole files.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/TempRoot.h"

namespace Lodestar::Testing {

struct ProgramOutcome {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `program` with `args`; `input` is its standard input. The capture files live in `root`.
inline ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& input, const TempRoot& root) {
    std::string command = ShellQuote(program);
    for (const auto& a : args) command += " " + ShellQuote(a);
    const auto in = root.Write("stdin.txt", input);
    const auto out = root.Path() / "stdout.txt";
    const auto err = root.Path() / "stderr.txt";
    command += " <" + ShellQuote(in.string()) + " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
    ProgramOutcome o;
    const int raw = std::system(command.c_str());
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = ReadWholeFile(out);
    o.err = ReadWholeFile(err);
    return o;
}

}  // namespace Lodestar::Testing
