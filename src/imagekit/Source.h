#pragma once
// Where a codec reads from: a file held open for the whole load, or a memory
// buffer. The content is read once into memory; codecs decode from there.
#include "ByteView.h"
#include "Status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace imagekit {

class Source {
public:
    // Opens the file for reading and keeps it open until the Source dies. A
    // shared advisory lock is taken so cooperating writers (our own in-place
    // rewrites) wait until the load is over.
    static Status openFile(const std::string& path, std::unique_ptr<Source>& out);
    static std::unique_ptr<Source> fromMemory(std::vector<uint8_t> bytes, std::string name = {});

    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const std::string& name() const { return name_; }
    uint64_t size() const { return size_; }

    // The first n bytes (fewer when the content is shorter).
    ByteView head(size_t n);
    // The whole content; an error when the file cannot be read completely.
    Status readAll(ByteView& out);

private:
    Source() = default;
    Status fill(size_t upTo);

    int fd_ = -1;
    std::string name_;
    uint64_t size_ = 0;
    std::vector<uint8_t> bytes_;
    bool complete_ = false;
};

} // namespace imagekit
