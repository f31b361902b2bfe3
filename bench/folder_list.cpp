// Folder list: listing and sorting a folder of 100 000 image names the way
// the viewer does (directory entries, natural order by extension then name),
// next to `ls -v` of the same folder, measured side by side in one run.
//
// Usage: folder-list [--files N] [--runs N] [FOLDER]
#include "viewer/FilesList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Only differences between two calls are used, so the steady clock's arbitrary epoch never matters
// and wall-clock adjustments cannot skew a run.
double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Takes a copy so sorting leaves the caller's samples in run order; returns the upper middle
// element, index 2 for both five and four runs.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void makeFolder(const std::string& dir, int count)
{
    mkdir(dir.c_str(), 0755);
    static const char* const kExt[] = {"jpg", "JPG", "png", "cr2", "tif", "gif", "txt"};
    // A fixed seed gives every generated folder the same names, so separate invocations time the
    // same listing.
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        char name[96];
        // Each linear congruential step picks one of four name patterns from its low two bits and
        // an extension from bits 8 and up, so case variants and non-image names such as txt are
        // mixed in.
        switch (seed % 4) {
        case 0: std::snprintf(name, sizeof name, "IMG_%04d.%s", i, kExt[(seed >> 8) % 7]); break;
        case 1: std::snprintf(name, sizeof name, "photo %d.%s", i, kExt[(seed >> 8) % 7]); break;
        case 2: std::snprintf(name, sizeof name, "Urlaub_%u_%d.%s", (seed >> 4) % 100, i, kExt[(seed >> 8) % 7]); break;
        default: std::snprintf(name, sizeof name, "scan%07d-v%u.%s", i, (seed >> 12) % 20, kExt[(seed >> 8) % 7]); break;
        }
        // Files are created empty: only their directory entries are read, so file content never
        // affects the timing.
        const int fd = open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            close(fd);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int files = 100000, runs = 5;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            dir = a;
    }
    bool made = false;
    if (dir.empty()) {
        char tmpl[] = "/tmp/pixmere-folder-list-XXXXXX";
        dir = mkdtemp(tmpl);
        dir += "/pictures";
        makeFolder(dir, files);
        made = true;
    }
    std::vector<double> ours, ls, listing;
    int listed = 0;
    for (int r = 0; r < runs; ++r) {
        double t = nowMs();
        viewer::TExtSortStrings list;
        // Reading and sorting are separate calls, so the stamp between them splits out the reading
        // time, while ours holds both.
        list.Populate(dir, "JPG", false, viewer::SortOptions{});
        const double listed_at = nowMs();
        list.Sort(viewer::SortOptions{});
        ours.push_back(nowMs() - t);
        listing.push_back(listed_at - t);
        listed = list.Count();

        // Starting the shell and ls falls inside the measured time, and sending the output to
        // /dev/null keeps terminal writing out of it.
        const std::string cmd = "ls -v '" + dir + "' > /dev/null";
        t = nowMs();
        if (std::system(cmd.c_str()) != 0)
            return 1;
        ls.push_back(nowMs() - t);
    }
    const double o = median(ours), l = median(ls);
    std::printf("folder of %s: %d image files listed and sorted, median of %d runs\n", dir.c_str(), listed, runs);
    std::printf("  Pixmere folder list  %8.1f ms (reading the folder %.1f ms)\n", o, median(listing));
    std::printf("  ls -v                %8.1f ms\n", l);
    std::printf("  ratio Pixmere / ls   %8.2f\n", o / l);
    if (made)
        std::system(("rm -rf '" + dir.substr(0, dir.rfind('/')) + "'").c_str());
    return 0;
}
