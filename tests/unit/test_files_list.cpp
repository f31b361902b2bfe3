// The folder list's order: natural names, sorting types, the known
// extensions, and the fallback when natural order is unavailable.
#include "platform/NaturalCompare.h"
#include "viewer/FilesList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/time.h>

using platform::NaturalCompare;

namespace {

// Collapses a comparison result to -1, 0 or 1, so the table can state the expected direction
// without depending on how large a value NaturalCompare returns; for example, sign(-7) is -1.
int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// One table row: two names and the expected sign of NaturalCompare(a, b). The same row also checks
// the swapped call against the negated sign.
struct Pair {
    const char* a;
    const char* b;
    int expected;   // sign of NaturalCompare(a, b)
};

// These rows also feed the transitivity test below, so adding a row widens both tests. Digit runs
// compare by value even past 64 bits. Equal values are ordered by the number of leading zeros.
// Letters fold case and accents, and exact text breaks a tie that is left.
const Pair kPairs[] = {
    {"img2.png", "img10.png", -1},
    {"img10.png", "img2.png", 1},
    {"a.jpg", "b.jpg", -1},
    {"A.jpg", "b.jpg", -1},
    {"a.jpg", "B.jpg", -1},
    {"IMG_0001.JPG", "img_0002.jpg", -1},
    {"file9", "file10", -1},
    {"file09", "file10", -1},
    {"file010", "file9", 1},
    {"file1", "file01", -1},            // same value: fewer leading zeros first
    {"file01", "file001", -1},
    {"file001a", "file1b", -1},         // the letter decides before the zeros do
    {"x0", "x00", -1},
    {"x", "x0", -1},
    {"x1y2", "x1y10", -1},
    {"x1y10", "x2y1", -1},
    {"a1b", "a1", 1},
    {"123456789012345678901234", "123456789012345678901235", -1},   // beyond 64 bits
    {"99999999999999999999999", "100000000000000000000000", -1},
    {"0000000000000000000000001", "2", -1},
    {"v1.2.10", "v1.2.9", 1},
    {"v1.10", "v1.9", 1},
    {"photo 2", "photo 10", -1},
    {"photo-2", "photo 2", 1},           // '-' after ' ' by code
    {"", "a", -1},
    {"a", "", 1},
    {"same.jpg", "same.jpg", 0},
    {"Same.jpg", "same.jpg", -1},       // equal but for case: exact text decides
    {"same.jpg", "Same.jpg", 1},
    {"éclair.jpg", "eclair.jpg", 1},    // accent only: after the plain letter
    {"éclair.jpg", "fig.jpg", -1},      // but before the next letter
    {"Ärger", "arger", 1},
    {"Ärger", "brot", -1},
    {"ÉCLAIR", "éclair", -1},           // case of accented letters folds too
    {"straße", "strasse", 1},
    {"日本2.png", "日本10.png", -1},
    {"a😀2", "a😀10", -1},
    {"z", "Z", 1},
};

TEST(NaturalCompare, TableOfPairs)
{
    for (const Pair& p : kPairs) {
        EXPECT_EQ(sign(NaturalCompare(p.a, p.b)), p.expected) << p.a << " vs " << p.b;
        // For a row that expects 0, the swapped call must also give 0, because -0 is 0.
        EXPECT_EQ(sign(NaturalCompare(p.b, p.a)), -p.expected) << p.b << " vs " << p.a << " (antisymmetry)";
    }
}

// Only strict "less than" chains are checked; equal pairs are not. With 38 rows there are 76
// names, duplicates included, so the loops test 76^3 = 438,976 triples, each needing up to three
// calls.
TEST(NaturalCompare, OrderIsTotalAndTransitive)
{
    std::vector<std::string> names;
    for (const Pair& p : kPairs) {
        names.push_back(p.a);
        names.push_back(p.b);
    }
    for (const auto& a : names)
        for (const auto& b : names)
            for (const auto& c : names)
                if (NaturalCompare(a, b) < 0 && NaturalCompare(b, c) < 0)
                    EXPECT_LT(NaturalCompare(a, c), 0) << a << " < " << b << " < " << c;
}

// Each test gets a fresh temporary folder, which QTemporaryDir deletes when the fixture is
// destroyed. TearDown turns natural comparison back on, so a test that switches it off does not
// change the order seen by later tests.
class FolderListTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Creates or truncates the file with `size` 'x' bytes. If the open fails, ASSERT_TRUE returns
    // only from this helper and marks the test failed, while the caller carries on.
    void touch(const QString& name, int size = 0, int mtime = 0)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        f.close();
        // An mtime of 0 means the file keeps the time of the write, so the epoch itself cannot be
        // requested here.
        if (mtime) {
            // utimes takes the access time first and the modification time second, each in seconds
            // and microseconds. Both are set to the same value.
            const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
            utimes(QFile::encodeName(f.fileName()).constData(), times);
        }
    }
    // Copies the entry names in list order, so a whole ordering can be compared in one EXPECT_EQ.
    std::vector<std::string> names(const viewer::TExtSortStrings& list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i)
            out.push_back(list.item(i).entry.name);
        return out;
    }
    void TearDown() override { platform::SetNaturalCompareAvailable(true); }
};

TEST_F(FolderListTest, DefaultOrderIsExtensionThenNaturalName)
{
    for (const char* n : {"img10.png", "a.jpg", "b.gif", "img2.png", "notes.txt", "raw.CR2"})
        touch(n);
    QDir(dir.path()).mkdir("folder.jpg");   // folders are never listed
    viewer::TExtSortStrings list;
    list.Populate(dir.path().toStdString(), "JPG", true, viewer::SortOptions{});
    // By extension first, CR2, gif, jpg, png. Within png, natural order puts img2 before img10.
    // notes.txt and the folder are left out.
    EXPECT_EQ(names(list), (std::vector<std::string>{"raw.CR2", "b.gif", "a.jpg", "img2.png", "img10.png"}));

    // Without natural order, names compare as plain case-insensitive text.
    platform::SetNaturalCompareAvailable(false);
    // The entries are re-sorted without being reloaded. Plain text puts "img10" first because '1'
    // < '2' at the fourth character.
    list.Sort(viewer::SortOptions{});
    EXPECT_EQ(names(list), (std::vector<std::string>{"raw.CR2", "b.gif", "a.jpg", "img10.png", "img2.png"}));
}

TEST_F(FolderListTest, SortingTypesAndReverse)
{
    // Sizes are a=10, d=20, b=30, c=30. Times are c=1000, b=2000, d=2000, a=3000. The ties let the
    // cases check the name fallback.
    touch("c.png", 30, 1000);
    touch("a.png", 10, 3000);
    touch("b.jpg", 30, 2000);
    touch("d.png", 20, 2000);
    viewer::TExtSortStrings list;
    list.Populate(dir.path().toStdString(), "", false, viewer::SortOptions{});
    struct Case {
        int type;
        bool reverse;
        std::vector<std::string> order;
    } cases[] = {
        {1, false, {"a.png", "b.jpg", "c.png", "d.png"}},
        {2, false, {"b.jpg", "a.png", "c.png", "d.png"}},
        {3, false, {"a.png", "d.png", "b.jpg", "c.png"}},    // equal sizes fall back to names
        {4, false, {"c.png", "b.jpg", "d.png", "a.png"}},
        {3, true, {"c.png", "b.jpg", "d.png", "a.png"}},     // ties reversed too
        {1, true, {"d.png", "c.png", "b.jpg", "a.png"}},
    };
    // Each case sorts the order left by the one before it. The expectations still hold because
    // every tie falls back to the name.
    for (const Case& c : cases) {
        viewer::SortOptions opt;
        opt.SortingType = c.type;
        opt.ReverseSort = c.reverse;
        list.Sort(opt);
        EXPECT_EQ(names(list), c.order) << "type " << c.type << (c.reverse ? " reversed" : "");
    }
    // No order: the sort is stable, so the current order stays.
    const auto before = names(list);
    viewer::SortOptions none;
    none.SortingType = 0;
    list.Sort(none);
    EXPECT_EQ(names(list), before);
}

TEST_F(FolderListTest, FirstFilesUnknownExtensionIsCollected)
{
    for (const char* n : {"x.xyz", "y.XYZ", "z.abc", "p.png"})
        touch(n);
    viewer::TExtSortStrings list;
    list.Populate(dir.path().toStdString(), "XYZ", true, viewer::SortOptions{});
    // The extension passed to Populate is accepted in either case. z.abc, with another unlisted
    // extension, is left out, and png sorts before xyz.
    EXPECT_EQ(names(list), (std::vector<std::string>{"p.png", "x.xyz", "y.XYZ"}));
    // The whole path is matched without case, so "Y.xyz" finds y.XYZ at index 2.
    EXPECT_EQ(list.IndexOf(dir.filePath("Y.xyz").toStdString()), 2) << "look-up ignores case";
    // The count pins the table size, so editing the list of known extensions means updating 32
    // here.
    EXPECT_EQ(viewer::KnownImageExtensions().size(), 32u);
}

} // namespace
