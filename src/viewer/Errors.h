#pragma once
// Exceptions the viewer's commands raise, and how the form words them.
#include <stdexcept>
#include <string>

namespace viewer {

// The viewer's own error messages.
class EPixmereException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed internal check; its message ends with the source position in
// parentheses, e.g. "Failed (MainForm.cpp, line 120)".
class EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

#define PIXMERE_ASSERT(cond)                                                                   \
    do {                                                                                       \
        if (!(cond))                                                                           \
            throw ::viewer::EAssertionFailed(std::string("Failed (") + __FILE__ + ", line " + \
                                             std::to_string(__LINE__) + ")");                  \
    } while (0)

// The class name shown in the error box for an exception.
std::string ExceptionClassName(const std::exception& e);

// Text of the error box: class name, line break, message. An assertion shows
// its message up to the first "(", or "Error" when that part still names one
// of our source files.
std::string FormatExceptionText(const std::string& className, const std::string& message, bool isAssertion);
std::string FormatExceptionText(const std::exception& e);

} // namespace viewer
