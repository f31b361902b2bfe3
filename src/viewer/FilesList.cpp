/*
 * Builds and orders the list of image files in one folder. Populate reads the directory, keeps
 * names whose upper-case extension is known or matches the opened file's, skips folders, and reads
 * size and time only when the order needs them. Sort orders by name, extension, size or time, with
 * the name breaking ties, from keys built once per item. CompareFileListItems applies the same
 * order to two single items, comparing whole paths as names.
 */
#include "FilesList.h"

#include "platform/NaturalCompare.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <memory>
#include <sys/stat.h>

namespace viewer {

const std::vector<std::string>& KnownImageExtensions()
{
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        const std::string text =
            "BMP|JPG|JPE|JPEG|PNG|GIF|TIF|TIFF|PSD|JP2|J2K|AAI|TGA|PCX|PCD|WMP|WMF|EMF|DNG|RAW|CRW|CR2|NEF|ORF|"
            "ARW|JXR|WDP|DCM|DICOM|WEBP|HEIC|CR3|";
        size_t start = 0;
        // Every name ends with '|', so each bar closes one entry and nothing follows the last.
        for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
            out.push_back(text.substr(start, bar - start));
            start = bar + 1;
        }
        return out;
    }();
    return list;
}

std::string UpperExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

DirEntry ReadDirEntry(const std::string& path)
{
    DirEntry e;
    const size_t slash = path.rfind('/');
    e.name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        e.size = uint64_t(st.st_size);
        // Seconds and nanoseconds folded into one count so two times compare as single numbers.
        e.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        e.mode = st.st_mode;
        e.valid = true;
    }
    return e;
}

int TExtSortStrings::IndexOf(const std::string& path) const
{
    // Linear scan; when two paths differ only in case, the first match wins.
    for (size_t i = 0; i < items_.size(); ++i)
        if (platform::CompareFileNameNoCase(items_[i].path, path) == 0)
            return int(i);
    return -1;
}

void TExtSortStrings::Populate(const std::string& folder, const std::string& firstFileExt, bool sort,
                               const SortOptions& opt)
{
    // An empty folder reads the current directory; the unique_ptr closes the handle on every exit.
    // A folder that cannot be opened adds nothing, yet the list is still sorted below.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (dir) {
        // Adds the separator unless the folder is empty or already ends with one.
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
        const auto& known = KnownImageExtensions();
        const bool needStat = sort && (opt.SortingType == 3 || opt.SortingType == 4);
        while (dirent* d = ::readdir(dir.get())) {
            const std::string name = d->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string ext = UpperExtension(name);
            // firstFileExt admits the opened file's own type when it is not in the known list; it
            // must be upper-case without dot to match.
            if (ext.empty() || (ext != firstFileExt && std::find(known.begin(), known.end(), ext) == known.end()))
                continue;
            // Only a reported folder is skipped here; DT_UNKNOWN entries are checked after fstatat
            // below.
            if (d->d_type == DT_DIR)
                continue;
            DirEntry entry;
            entry.name = name;
            // DTTOIF turns the directory type into st_mode type bits, so the entry has a type
            // without a stat.
            entry.mode = DTTOIF(d->d_type);
            // Size and time cost a system call per file; fetch them only when
            // the order needs them or the type is unknown.
            if (needStat || d->d_type == DT_UNKNOWN) {
                struct stat st {};
                // Relative to the open directory, so the bare name suffices; flags 0 follow
                // symbolic links, so a link to a folder is also skipped here. A failed stat leaves
                // the entry invalid, to be read later by Entry or Sort.
                if (::fstatat(::dirfd(dir.get()), d->d_name, &st, 0) == 0) {
                    if (S_ISDIR(st.st_mode))
                        continue;
                    entry.size = uint64_t(st.st_size);
                    entry.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
                    entry.mode = st.st_mode;
                    entry.valid = true;
                }
            }
            items_.push_back({prefix + name, std::move(entry)});
        }
    }
    if (sort)
        Sort(opt);
}

void TExtSortStrings::Sort(const SortOptions& opt)
{
    // Keys are built once per item (a folder of 100 000 names needs about
    // 1.7 million comparisons), from the name alone: items of one folder
    // share everything before it.
    struct Keyed {
        platform::NaturalKey name;
        std::string_view folder;
        std::string ext;
    };
    // Natural order only when asked for and the platform provides it; otherwise names compare
    // case-insensitively.
    const bool natural = opt.Natural && platform::NaturalCompareAvailable();
    const size_t n = items_.size();
    // Size and time orders need every entry valid; entries Populate did not stat are read now.
    if (opt.SortingType == 3 || opt.SortingType == 4)
        for (Item& item : items_)
            if (!item.entry.valid)
                item.entry = ReadDirEntry(item.path);
    std::vector<Keyed> keys(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string& path = items_[i].path;
        const size_t slash = path.rfind('/');
        const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        // The view points into items_[i].path, which items_ keeps unchanged until the move at the
        // end.
        keys[i].folder = std::string_view(path).substr(0, nameStart);
        if (natural)
            keys[i].name = platform::MakeNaturalKey(path.substr(nameStart));
        else
            keys[i].name.raw = path.substr(nameStart);
        keys[i].ext = UpperExtension(path);
    }
    auto byName = [natural](const Keyed& a, const Keyed& b) {
        // Items from different folders are ordered by folder first; within one folder only the
        // name keys are compared.
        if (a.folder != b.folder) {
            const std::string fa(a.folder), fb(b.folder);
            return natural ? platform::NaturalCompare(fa, fb) : platform::CompareFileNameNoCase(fa, fb);
        }
        return natural ? platform::NaturalCompareKeys(a.name, b.name)
                       : platform::CompareFileNameNoCase(a.name.raw, b.name.raw);
    };
    // Type 0 or any unknown type makes every pair equal, so the stable sort keeps the read order.
    auto compare = [&](uint32_t ia, uint32_t ib) {
        const Keyed& a = keys[ia];
        const Keyed& b = keys[ib];
        const DirEntry& ea = items_[ia].entry;
        const DirEntry& eb = items_[ib].entry;
        int r = 0;
        switch (opt.SortingType) {
        case 1: r = byName(a, b); break;
        case 2:
            r = platform::CompareFileNameNoCase(a.ext, b.ext);
            if (r == 0)
                r = byName(a, b);
            break;
        case 3:
            r = ea.size < eb.size ? -1 : (ea.size > eb.size ? 1 : 0);
            if (r == 0)
                r = byName(a, b);
            break;
        case 4:
            r = ea.mtimeNs < eb.mtimeNs ? -1 : (ea.mtimeNs > eb.mtimeNs ? 1 : 0);
            if (r == 0)
                r = byName(a, b);
            break;
        default: r = 0; break;
        }
        // Negating also reverses the name tie-break: reverse size order puts larger files first
        // and, among equal sizes, names from Z to A.
        return opt.ReverseSort ? -r : r;
    };
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = uint32_t(i);
    // Sorts indexes rather than items, so each comparison reaches its prebuilt key and entry
    // without moving strings.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(n);
    for (uint32_t i : order)
        sorted.push_back(std::move(items_[i]));
    // Each item is moved once into its new place; the emptied originals go out with sorted.
    items_.swap(sorted);
}

// Builds no keys, so names compare as whole paths and the ordering work repeats on every call.
int TExtSortStrings::CompareFileListItems(const Item& a, const Item& b, const SortOptions& opt)
{
    const bool natural = opt.Natural && platform::NaturalCompareAvailable();
    auto byName = [&] {
        return natural ? platform::NaturalCompare(a.path, b.path) : platform::CompareFileNameNoCase(a.path, b.path);
    };
    auto dotExt = [](const std::string& path) {
        const std::string ext = UpperExtension(path);
        // The dot is added only to a non-empty extension, so a file without one compares as the
        // empty string.
        return ext.empty() ? std::string() : "." + ext;
    };
    int r = 0;
    switch (opt.SortingType) {
    case 1:
        r = byName();
        break;
    case 2:
        r = platform::CompareFileNameNoCase(dotExt(a.path), dotExt(b.path));
        if (r == 0)
            r = byName();
        break;
    case 3:
        r = a.entry.size < b.entry.size ? -1 : (a.entry.size > b.entry.size ? 1 : 0);
        if (r == 0)
            r = byName();
        break;
    case 4:
        r = a.entry.mtimeNs < b.entry.mtimeNs ? -1 : (a.entry.mtimeNs > b.entry.mtimeNs ? 1 : 0);
        if (r == 0)
            r = byName();
        break;
    default:
        r = 0;
        break;
    }
    return opt.ReverseSort ? -r : r;
}

} // namespace viewer
