/*
 * Turns an exception into the error box text: its demangled, unqualified class name on one line
 * and the message below, with an assertion message cut before its source position. The exception
 * overload detects assertions by dynamic type and passes the parts to the string overload.
 */
#include "Errors.h"

#include <cctype>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace viewer {

std::string ExceptionClassName(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as deleter; when demangling fails the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    // Keeps only the part after the last "::", e.g. viewer::EAssertionFailed becomes
    // EAssertionFailed.
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

namespace {

// Lower-cases the text, then looks for a source extension followed by the end or a
// non-alphanumeric character, so "main.cpp," matches.
bool namesSourceFile(const std::string& text)
{
    std::string lower;
    for (char c : text)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kExtensions[] = {".cpp", ".h", ".cc", ".hpp"};
    for (const char* ext : kExtensions) {
        const std::string e(ext);
        for (size_t pos = lower.find(e); pos != std::string::npos; pos = lower.find(e, pos + 1)) {
            const size_t after = pos + e.size();
            // ".h" must not match the start of ".html"; a file reference ends here.
            if (after == lower.size() || !std::isalnum(static_cast<unsigned char>(lower[after])))
                return true;
        }
    }
    return false;
}

} // namespace

std::string FormatExceptionText(const std::string& className, const std::string& message, bool isAssertion)
{
    std::string text = message;
    if (isAssertion) {
        // A message without "(" is kept whole, since find returns npos and substr then takes
        // everything.
        text = message.substr(0, message.find('('));
        if (namesSourceFile(text))
            text = "Error";
    }
    return className + "\n" + text;
}

std::string FormatExceptionText(const std::exception& e)
{
    const bool assertion = dynamic_cast<const EAssertionFailed*>(&e) != nullptr;
    return FormatExceptionText(ExceptionClassName(e), e.what(), assertion);
}

} // namespace viewer
