#pragma once
// Natural ("logical") order of file names: runs of digits compare by their
// numeric value, letters without regard to case or accents. Ties are broken
// deterministically (fewer leading zeros first, then accents, then the exact
// text), so sorting never depends on the input order.
#include <string>

namespace platform {

// A comparison key: the name case-folded, with accents removed, as UTF-16.
// Building it once per name makes sorting large folders cheap.
struct NaturalKey {
    std::u16string primary;   // folded, accents removed
    std::u16string folded;    // folded, accents kept; empty when equal to primary
    std::string raw;          // the name as given
};

NaturalKey MakeNaturalKey(const std::string& utf8);
int NaturalCompareKeys(const NaturalKey& a, const NaturalKey& b);

// <0, 0, >0 like strcmp, on UTF-8 names.
int NaturalCompare(const std::string& a, const std::string& b);

// Case-insensitive file-name comparison without digit handling.
int CompareFileNameNoCase(const std::string& a, const std::string& b);

// The natural comparison can be switched off; then callers fall back to
// CompareFileNameNoCase.
bool NaturalCompareAvailable();
void SetNaturalCompareAvailable(bool available);

} // namespace platform
