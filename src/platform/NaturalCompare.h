#pragma once
// Natural ("logical") order of file names: runs of digits compare by their
// numeric value, everything else without regard to case.
#include <string>

namespace platform {

// <0, 0, >0 like strcmp. UTF-8 input; ASCII and Latin letters fold case.
int NaturalCompare(const std::string& a, const std::string& b);

// Case-insensitive file-name comparison without digit handling.
int CompareFileNameNoCase(const std::string& a, const std::string& b);

// The natural comparison can be switched off (it is a system service on some
// platforms and may be missing); then callers fall back to CompareFileNameNoCase.
bool NaturalCompareAvailable();
void SetNaturalCompareAvailable(bool available);

} // namespace platform
