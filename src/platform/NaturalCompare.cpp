/*
 * Compares names in natural order by first building a NaturalKey for each name: case-folded text,
 * and for non-ASCII names also a copy with combining marks removed. NaturalCompareKeys then
 * settles the order in steps: digit runs by value on the accent-free text, then leading zeros,
 * then the accented folded text, then the raw bytes. ASCII names skip Qt completely.
 * CompareFileNameNoCase is the plain case-insensitive order, and the atomic flag records whether
 * callers should use the natural comparison.
 */
#include "NaturalCompare.h"

#include <QString>
#include <atomic>

namespace platform {

namespace {

// Starts true, so the natural order is used until SetNaturalCompareAvailable(false) is called.
std::atomic<bool> g_naturalAvailable{true};

bool isAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Only A to Z are lowered, so this matches full case folding only for ASCII input, which is the
// only input it gets.
std::u16string asciiFolded(const std::string& s)
{
    std::u16string out(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        out[i] = char16_t(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return out;
}

inline bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Digit runs by value, other characters by code; tieBreak collects the first
// difference in leading zeros.
int compareNatural(const std::u16string& a, const std::u16string& b, int& tieBreak)
{
    size_t i = 0, j = 0;
    const size_t na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // zi and zj skip leading zeros; ei and ej end the digit runs, so ei - zi is the count
            // of significant digits.
            size_t zi = i, zj = j;
            while (zi < na && a[zi] == u'0')
                ++zi;
            while (zj < nb && b[zj] == u'0')
                ++zj;
            size_t ei = zi, ej = zj;
            while (ei < na && isDigit(a[ei]))
                ++ei;
            while (ej < nb && isDigit(b[ej]))
                ++ej;
            // Longer significant run is larger; equal lengths compare digit by
            // digit, so runs of any length work without overflow.
            if (ei - zi != ej - zj)
                return ei - zi < ej - zj ? -1 : 1;
            for (size_t k = 0; k < ei - zi; ++k)
                if (a[zi + k] != b[zj + k])
                    return a[zi + k] < b[zj + k] ? -1 : 1;
            // Only the first run that differs in zeros counts: "file010" against "file10" compares
            // 10 with 10, finds 1 zero against 0, and sets tieBreak to 1, so the name with fewer
            // zeros sorts first.
            if (tieBreak == 0 && zi - i != zj - j)
                tieBreak = zi - i < zj - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // If one name is a prefix of the other, the shorter one sorts first, so "a" comes before "a1".
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    return 0;
}

} // namespace

NaturalKey MakeNaturalKey(const std::string& utf8)
{
    NaturalKey key;
    key.raw = utf8;
    if (isAscii(utf8)) {
        // Nothing to decompose: folded stays empty and means "same as primary".
        key.primary = asciiFolded(utf8);
        return key;
    }
    const QString folded = QString::fromUtf8(utf8.data(), int(utf8.size())).toCaseFolded();
    key.folded = folded.toStdU16String();
    // Decompose and drop the combining marks: "é" sorts with "e".
    const QString decomposed = folded.normalized(QString::NormalizationForm_KD);
    QString base;
    base.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const QChar::Category cat = c.category();
        if (cat != QChar::Mark_NonSpacing && cat != QChar::Mark_SpacingCombining && cat != QChar::Mark_Enclosing)
            base.append(c);
    }
    key.primary = base.toStdU16String();
    return key;
}

int NaturalCompareKeys(const NaturalKey& a, const NaturalKey& b)
{
    int zeros = 0;
    // Zeros are checked only when the primary texts are equal, so "x2" still sorts before "x010".
    if (int r = compareNatural(a.primary, b.primary, zeros))
        return r;
    if (zeros)
        return zeros;
    int ignored = 0;
    if (int r = compareNatural(a.folded.empty() ? a.primary : a.folded, b.folded.empty() ? b.primary : b.folded,
                               ignored))
        return r;
    // Names that differ only in bytes the folding removed still get a fixed order, and 0 comes
    // back only for identical names.
    return sign(a.raw.compare(b.raw));
}

int NaturalCompare(const std::string& a, const std::string& b)
{
    return NaturalCompareKeys(MakeNaturalKey(a), MakeNaturalKey(b));
}

int CompareFileNameNoCase(const std::string& sa, const std::string& sb)
{
    if (isAscii(sa) && isAscii(sb)) {
        const size_t n = std::min(sa.size(), sb.size());
        for (size_t i = 0; i < n; ++i) {
            char a = sa[i], b = sb[i];
            a = char(a >= 'A' && a <= 'Z' ? a + 32 : a);
            b = char(b >= 'A' && b <= 'Z' ? b + 32 : b);
            if (a != b)
                return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
        }
        // For equal prefixes the shorter name sorts first.
        return sa.size() == sb.size() ? 0 : (sa.size() < sb.size() ? -1 : 1);
    }
    const int r = QString::fromUtf8(sa.data(), int(sa.size()))
                      .toCaseFolded()
                      .compare(QString::fromUtf8(sb.data(), int(sb.size())).toCaseFolded());
    return sign(r);
}

bool NaturalCompareAvailable()
{
    return g_naturalAvailable;
}

void SetNaturalCompareAvailable(bool available)
{
    g_naturalAvailable = available;
}

} // namespace platform
