/*
 * Checks three helpers: how paths are rewritten into extended-length form, conversion between
 * UTF-8 and UTF-16 with broken input repaired, and the text shown for an exception. The Win32
 * variant is tested on its own, because the general ToExtendedLengthPath leaves paths unchanged on
 * this platform. In each case the exact output string is compared.
 */
#include "plugin/ExtendedPath.h"
#include "platform/Utf16.h"
#include "viewer/Errors.h"

#include <gtest/gtest.h>

using plugin::ToExtendedLengthPath;
using plugin::ToExtendedLengthPathWin32;

// "C:\" is 3 units, so 3+252 = 255 stays unchanged, while 3+253 = 256 gets the "\\?\" prefix. A
// UNC path has its two leading backslashes replaced by "\\?\UNC\". A path that already has the
// prefix, and the empty string, come back as they went in.
TEST(ExtendedLengthPath, WindowsRule)
{
    const std::u16string dir(250, u'a');
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"C:\\" + std::u16string(252, u'x'), u"C:\\" + std::u16string(252, u'x')},           // 255: unchanged
        {u"C:\\" + std::u16string(253, u'x'), u"\\\\?\\C:\\" + std::u16string(253, u'x')},    // 256: prefixed
        {u"\\\\server\\" + std::u16string(290, u's'), u"\\\\?\\UNC\\server\\" + std::u16string(290, u's')},
        {u"\\\\?\\C:\\" + std::u16string(300, u'y'), u"\\\\?\\C:\\" + std::u16string(300, u'y')},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToExtendedLengthPathWin32(c.in), c.out) << platform::Utf16ToUtf8(c.in).size();
}

TEST(ExtendedLengthPath, LinuxPathsPassThrough)
{
    const std::u16string longPath = u"/home/" + std::u16string(400, u'z') + u"/a.jpg";
    // The result is unchanged even at over 400 units and for a path that starts with two slashes.
    EXPECT_EQ(ToExtendedLengthPath(longPath), longPath);
    EXPECT_EQ(ToExtendedLengthPath(u"//server/share/x.png"), u"//server/share/x.png");
}

TEST(Utf16, RoundTripsAndRepairs)
{
    const std::string text = "Fotos/Äpfel 🍎 über.jpg";
    EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(text)), text);
    // A four-byte UTF-8 sequence lies outside the 16-bit range and takes two UTF-16 units.
    EXPECT_EQ(platform::Utf8ToUtf16("\xF0\x9F\x8D\x8E").size(), 2u);   // surrogate pair
    // Broken input never throws; each bad byte becomes U+FFFD.
    EXPECT_EQ(platform::Utf8ToUtf16("a\xC3"), std::u16string(u"a\uFFFD"));
    // Here each of the three bytes gets its own replacement, not one for the whole sequence.
    EXPECT_EQ(platform::Utf8ToUtf16("\xED\xA0\x80"), std::u16string(u"\uFFFD\uFFFD\uFFFD"));   // encoded surrogate
    // A lone high surrogate becomes the replacement character, encoded as UTF-8.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(ErrorText, ClassNameLineBreakMessage)
{
    using viewer::FormatExceptionText;
    // The class name is shown without namespace, so std::runtime_error appears as "runtime_error".
    EXPECT_EQ(FormatExceptionText(viewer::EPixmereException("Nothing to save")), "EPixmereException\nNothing to save");
    EXPECT_EQ(FormatExceptionText(std::runtime_error("disk full")), "runtime_error\ndisk full");

    // For assertions, the message is cut at the first "(", keeping the blank before it. When the
    // kept text names a .cpp or .h file, it is replaced by "Error". "page.html" is not treated
    // that way, and a message without "(" is kept whole.
    struct Case {
        const char* message;
        const char* shown;
    } assertions[] = {
        {"Failed (MainForm.cpp, line 12)", "EAssertionFailed\nFailed "},
        {"Bad index in FilesList.cpp (FilesList.cpp, line 3)", "EAssertionFailed\nError"},
        {"check view.h (x)", "EAssertionFailed\nError"},
        {"see page.html (x)", "EAssertionFailed\nsee page.html "},
        {"no parenthesis", "EAssertionFailed\nno parenthesis"},
    };
    for (const Case& c : assertions)
        EXPECT_EQ(FormatExceptionText(viewer::EAssertionFailed(c.message)), c.shown) << c.message;
}
