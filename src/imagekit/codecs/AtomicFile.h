#pragma once
// Replaces a file with new content so that readers see either the old file or
// the complete new one, never a half-written file: the bytes go to a
// temporary file in the same folder, which is then renamed over the target.
#include "../Status.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagekit {

inline Status writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                                  const char* library)
{
    const auto fail = [&](const std::string& what, int err) {
        return Status::Error(std::string(library) + ": cannot write " + path + ": " + what +
                             (err ? std::string(": ") + std::strerror(err) : std::string()));
    };
    if (path.empty())
        return fail("empty file name", 0);

    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        // 0666 lets the umask decide, as for any new file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail("cannot create a temporary file", errno);
    }
    if (fd < 0)
        return fail("cannot create a temporary file", EEXIST);

    // A replaced file keeps its permissions.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::fchmod(fd, st.st_mode & 07777);

    int err = 0;
    for (size_t done = 0; done < size && !err;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += size_t(n);
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return fail("write failed", err);
    }
    return Status::Ok();
}

} // namespace imagekit
