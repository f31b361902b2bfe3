#include "NaturalCompare.h"

#include <QString>
#include <atomic>

namespace platform {

namespace {

std::atomic<bool> g_naturalAvailable{true};

// Case folding through Qt so accented letters fold as well.
QString folded(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size())).toCaseFolded();
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

int NaturalCompare(const std::string& sa, const std::string& sb)
{
    const QString a = folded(sa), b = folded(sb);
    int i = 0, j = 0;
    const int na = a.size(), nb = b.size();
    int tieBreak = 0;   // leading zeros: fewer zeros first, used only if all else is equal
    while (i < na && j < nb) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            int zi = i, zj = j;
            while (zi < na && a[zi] == QLatin1Char('0'))
                ++zi;
            while (zj < nb && b[zj] == QLatin1Char('0'))
                ++zj;
            int ei = zi, ej = zj;
            while (ei < na && isDigit(a[ei]))
                ++ei;
            while (ej < nb && isDigit(b[ej]))
                ++ej;
            // Longer significant run is the larger number; equal lengths compare digit by digit,
            // so runs of any length work without overflow.
            const int la = ei - zi, lb = ej - zj;
            if (la != lb)
                return la < lb ? -1 : 1;
            for (int k = 0; k < la; ++k)
                if (a[zi + k] != b[zj + k])
                    return a[zi + k] < b[zj + k] ? -1 : 1;
            if (tieBreak == 0 && (zi - i) != (zj - j))
                tieBreak = (zi - i) < (zj - j) ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    if (tieBreak)
        return tieBreak;
    // Equal apart from case: fall back to the exact text so the order is deterministic.
    return sa.compare(sb) < 0 ? -1 : (sa == sb ? 0 : 1);
}

int CompareFileNameNoCase(const std::string& sa, const std::string& sb)
{
    const int r = folded(sa).compare(folded(sb));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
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
