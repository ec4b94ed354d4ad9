/*
 * Finds what a restart should start and starts it with posix_spawn, handing on this process's
 * environment with no file actions or attributes.
 */
#include "shell/plugins/process/relaunch.h"

#include "common/bundle_info.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace kadenza::shell::relaunch {

namespace fs = std::filesystem;

fs::path relaunch_target(fs::path const& executable)
{
    auto macos = executable.parent_path();
    auto contents = macos.parent_path();
    // Only a path of the form …/Contents/MacOS/<exe> leads to reading the plist; any other path is
    // returned as it is.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return executable;
    auto name = bundle_info::executable_named_in(AT_FDCWD, contents / "Info.plist");
    if (!name)
        return executable;
    return macos / *name;
}

bool spawn_detached(fs::path const& program, std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    std::string program_text = program.native();
    argv.push_back(program_text.data());
    // Copies the arguments because posix_spawn takes char pointers; the copies live until the call
    // returns, so those pointers stay valid.
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, program_text.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}
