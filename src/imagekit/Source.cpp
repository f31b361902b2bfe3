/*
 * Gives codecs the bytes of a file or a memory buffer, reading a file lazily into a growing prefix
 * in bytes_. head() reads just enough to sniff and readAll() reads the rest. complete_ marks that
 * nothing more will be read, which memory sources are from the start.
 */
#include "Source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagekit {

Status Source::openFile(const std::string& path, std::unique_ptr<Source>& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::Error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    // Only regular files pass, since size_ comes from st_size and reads use pread at offsets.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::Error("not a regular file: " + path);
    }
    // Cooperative protection against our own in-place rewrites; Linux has no
    // mandatory deny-write share mode.
    ::flock(fd, LOCK_SH | LOCK_NB);
    std::unique_ptr<Source> src(new Source());
    src->fd_ = fd;
    src->name_ = path;
    src->size_ = uint64_t(st.st_size);
    out = std::move(src);
    return Status::Ok();
}

std::unique_ptr<Source> Source::fromMemory(std::vector<uint8_t> bytes, std::string name)
{
    std::unique_ptr<Source> src(new Source());
    src->name_ = std::move(name);
    src->size_ = bytes.size();
    src->bytes_ = std::move(bytes);
    src->complete_ = true;
    return src;
}

Source::~Source()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Status Source::fill(size_t upTo)
{
    if (complete_ || bytes_.size() >= upTo)
        return Status::Ok();
    // The target is clamped to the size seen at open: head(4096) on a 1000-byte file reads 1000
    // bytes and marks the source complete.
    if (upTo > size_)
        upTo = size_t(size_);
    size_t have = bytes_.size();
    try {
        // Growing bytes_ can move its storage, so a view from an earlier head() must not be used
        // after a later fill.
        bytes_.resize(upTo);
    } catch (const std::bad_alloc&) {
        bytes_.resize(have);
        return Status::Error("out of memory reading " + name_);
    }
    while (have < upTo) {
        ssize_t n = ::pread(fd_, bytes_.data() + have, upTo - have, off_t(have));
        if (n < 0 && errno == EINTR)
            continue;
        // An early end of file keeps the bytes read so far and returns Ok; a read error keeps them
        // too but returns the error. Either way, later fills return Ok at once.
        if (n <= 0) {
            bytes_.resize(have);
            complete_ = true;   // the file shrank or cannot be read further
            return n < 0 ? Status::Error("read error in " + name_ + ": " + std::strerror(errno))
                         : Status::Ok();
        }
        have += size_t(n);
    }
    if (have >= size_)
        complete_ = true;
    return Status::Ok();
}

ByteView Source::head(size_t n)
{
    (void)fill(n);
    return ByteView{bytes_.data(), std::min(n, bytes_.size())};
}

Status Source::readAll(ByteView& out)
{
    Status st = fill(size_t(size_));
    if (!st)
        return st;
    out = ByteView{bytes_.data(), bytes_.size()};
    return Status::Ok();
}

} // namespace imagekit
