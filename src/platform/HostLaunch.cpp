/*
 * Finds the host program, either the path a test stored under the mutex or the running executable
 * from /proc/self/exe, and reads this process's own arguments from /proc/self/cmdline.
 * GoToFileCommand turns these into a program plus an argument list that makes the host show one
 * file, and StartDetached hands that list to QProcess without a shell. The usual order is
 * HostProgramPath and ProcessArguments, then GoToFileCommand, then StartDetached.
 */
#include "HostLaunch.h"

#include <QProcess>
#include <QStringList>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

// An empty override means the real executable is used; the lock lets the override be set and read
// from different threads.
std::mutex g_overrideLock;
std::string g_override;

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string HostProgramPath()
{
    {
        std::lock_guard<std::mutex> guard(g_overrideLock);
        if (!g_override.empty())
            return g_override;
    }
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned length; on failure
    // the result is empty, which StartDetached refuses.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void SetHostProgramOverride(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_override = path;
}

std::vector<std::string> ProcessArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // The file holds every argument followed by a NUL byte, so splitting at each NUL gives the
    // arguments in order.
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // The first entry is the program name, which callers do not want.
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

LaunchCommand GoToFileCommand(const std::string& hostProgram, const std::vector<std::string>& hostArgs,
                              const std::string& file)
{
    LaunchCommand cmd;
    cmd.program = hostProgram;
    // Only a base name starting with "doublecmd" takes this branch; its configuration folder is
    // copied in both the "--config-dir=X" and "--config-dir X" forms, and a final "--config-dir"
    // with no value is dropped.
    if (baseName(hostProgram).rfind("doublecmd", 0) == 0) {
        for (size_t i = 0; i < hostArgs.size(); ++i) {
            const std::string& a = hostArgs[i];
            if (a.rfind("--config-dir=", 0) == 0) {
                cmd.args.push_back(a);
            } else if (a == "--config-dir" && i + 1 < hostArgs.size()) {
                cmd.args.push_back(a);
                cmd.args.push_back(hostArgs[i + 1]);
            }
        }
        cmd.args.insert(cmd.args.end(), {"--client", "-T", "-L", file});
    } else {
        cmd.args = {"/O", "/A", "/T", "/L=" + file};
    }
    return cmd;
}

bool StartDetached(const LaunchCommand& command)
{
    if (command.program.empty())
        return false;
    QStringList args;
    for (const std::string& a : command.args)
        args << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(command.program), args);
}

} // namespace platform
