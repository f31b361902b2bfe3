#pragma once
// Starting the file manager that hosts the viewer so it shows a file.
#include <string>
#include <vector>

namespace platform {

struct LaunchCommand {
    std::string program;
    std::vector<std::string> args;   // passed as they are: no shell ever sees them
};

// The executable of the running process (the host), unless a test set another.
std::string HostProgramPath();
void SetHostProgramOverride(const std::string& path);

// The running process's own arguments (without the program name).
std::vector<std::string> ProcessArguments();

// The command that makes the host show `file`. Double Commander takes
// "--client -T -L FILE" (a new tab in the running instance with the file
// selected) and needs the same configuration folder as the running one; other
// hosts get the Lister parameters "/O /A /T /L=FILE".
LaunchCommand GoToFileCommand(const std::string& hostProgram, const std::vector<std::string>& hostArgs,
                              const std::string& file);

// Starts the command detached; false when it could not be started.
bool StartDetached(const LaunchCommand& command);

} // namespace platform
