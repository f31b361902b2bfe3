#pragma once
// The folder's image files, in the viewer's order, each with a copy of its
// directory entry.
#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

struct DirEntry {
    std::string name;        // file name without folder
    uint64_t size = 0;
    int64_t mtimeNs = 0;     // last write time, nanoseconds since the epoch
    uint32_t mode = 0;       // st_mode
    bool valid = false;      // size and time read; otherwise only name and type are known
};

struct SortOptions {
    int SortingType = 2;     // 0 none, 1 name, 2 extension, 3 size, 4 time
    bool ReverseSort = false;
    bool Natural = true;     // natural order of names
};

// Upper-case extensions, without dot, that a folder list collects.
const std::vector<std::string>& KnownImageExtensions();
// Upper-case extension of a path, without dot ("" when none).
std::string UpperExtension(const std::string& path);
// The directory entry of one file; an entry with only the name when it cannot be read.
DirEntry ReadDirEntry(const std::string& path);

class TExtSortStrings {
public:
    struct Item {
        std::string path;   // folder + '/' + name
        DirEntry entry;
    };

    int Count() const { return int(items_.size()); }
    const std::string& operator[](int i) const { return items_[size_t(i)].path; }
    const Item& item(int i) const { return items_[size_t(i)]; }
    // The entry with size and time filled in (read on first use).
    const DirEntry& Entry(int i)
    {
        Item& it = items_[size_t(i)];
        if (!it.entry.valid)
            it.entry = ReadDirEntry(it.path);
        return it.entry;
    }
    void Append(std::string path, DirEntry entry) { items_.push_back({std::move(path), std::move(entry)}); }
    void Delete(int i) { items_.erase(items_.begin() + i); }
    void Clear() { items_.clear(); }
    // Case-insensitive look-up of a full path; -1 when absent.
    int IndexOf(const std::string& path) const;

    // Adds the folder's files whose extension is known or equals firstFileExt.
    void Populate(const std::string& folder, const std::string& firstFileExt, bool sort, const SortOptions& opt);
    void Sort(const SortOptions& opt);

    static int CompareFileListItems(const Item& a, const Item& b, const SortOptions& opt);

private:
    std::vector<Item> items_;
};

} // namespace viewer
