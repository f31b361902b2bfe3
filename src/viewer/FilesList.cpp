#include "FilesList.h"

#include "platform/NaturalCompare.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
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
        e.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        e.mode = st.st_mode;
        e.valid = true;
    }
    return e;
}

int TExtSortStrings::IndexOf(const std::string& path) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (platform::CompareFileNameNoCase(items_[i].path, path) == 0)
            return int(i);
    return -1;
}

void TExtSortStrings::Populate(const std::string& folder, const std::string& firstFileExt, bool sort,
                               const SortOptions& opt)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (dir) {
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
        const auto& known = KnownImageExtensions();
        while (dirent* d = ::readdir(dir.get())) {
            const std::string name = d->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string ext = UpperExtension(name);
            if (ext.empty() || (ext != firstFileExt && std::find(known.begin(), known.end(), ext) == known.end()))
                continue;
            DirEntry entry = ReadDirEntry(prefix + name);
            if (entry.valid && S_ISDIR(entry.mode))
                continue;
            items_.push_back({prefix + name, std::move(entry)});
        }
    }
    if (sort)
        Sort(opt);
}

void TExtSortStrings::Sort(const SortOptions& opt)
{
    std::stable_sort(items_.begin(), items_.end(),
                     [&opt](const Item& a, const Item& b) { return CompareFileListItems(a, b, opt) < 0; });
}

int TExtSortStrings::CompareFileListItems(const Item& a, const Item& b, const SortOptions& opt)
{
    const bool natural = opt.Natural && platform::NaturalCompareAvailable();
    auto byName = [&] {
        return natural ? platform::NaturalCompare(a.path, b.path) : platform::CompareFileNameNoCase(a.path, b.path);
    };
    auto dotExt = [](const std::string& path) {
        const std::string ext = UpperExtension(path);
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
