/*
 * Keeps an INI file as a list of lines, each holding its raw text and, for section headers and key
 * lines, a trimmed name and value. Parse splits text into these lines and records a BOM, the style
 * of the first line break and whether the text ends in a newline; Text joins the raw lines back in
 * that style. Lookups scan the list from the top, and a key belongs to the nearest header above
 * it. WriteString rewrites or inserts single lines. Load reads through a descriptor with a size
 * limit, and Save writes Text through a temporary file and a rename.
 */
#include "IniFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

namespace {

// Parse strips this prefix and Text puts it back when bom_ is set.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// '\n' is not among these, so WriteString still sees a line break inside a trimmed value, while a
// trailing '\r' is trimmed away.
constexpr std::string_view kBlanks = " \t\r\v\f";
// An INI file is small; anything larger is not ours to parse.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// All blanks gives an empty view; otherwise the slice runs from the first non-blank to the last,
// so " a b \r" gives "a b".
std::string_view Trim(std::string_view s)
{
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Bytes outside 'A'..'Z', including every byte of a UTF-8 multi-byte character, come back
// unchanged, so non-ASCII names match only in their exact case.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// Gives -1 for any non-hex character, which ParseIniInteger treats as failure.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Owns one descriptor and closes it on destruction or reset; -1 means none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Close and report the error, which may be the first sign of a failed
    // write on some file systems.
    bool close()
    {
        // fd_ is cleared before the call so the destructor does not close the descriptor again,
        // whether or not close succeeds.
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A temporary file next to the target, removed unless it was renamed.
class TempFile {
public:
    // Runs on every early return from Save: it closes the descriptor if it is still open and
    // unlinks the temporary name unless the rename was committed.
    ~TempFile()
    {
        fd.reset();
        if (!path.empty() && !committed)
            ::unlink(path.c_str());
    }
    Fd fd;
    std::string path;
    bool committed = false;
};

// write may take fewer bytes than asked, so this loops on the rest; EINTR retries, and any other
// error returns false with part of the data possibly written.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

bool OpenTemp(const std::string& target, mode_t mode, TempFile& tmp)
{
    // The pid, a process-wide counter and the clock's nanoseconds keep names apart between
    // writers; O_EXCL turns a clash into EEXIST, which tries a new name up to 100 times, while any
    // other error fails at once.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::string name = target + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + "-" + std::to_string(ts.tv_nsec);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            tmp.fd.reset(fd);
            tmp.path = std::move(name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// "ini" gives ".", "/ini" gives "/", and "/a/b.ini" gives "/a".
std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

bool ParseIniInteger(const std::string& text, int32_t& out)
{
    size_t i = 0;
    const size_t n = text.size();
    // Only spaces are skipped. Nothing may trail the digits, so "12 " fails; values from
    // ReadString are already trimmed.
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits, such as "-", "$" or "0x", fails here, while "0" alone is
    // read as decimal because the "0x" test needs two characters.
    if (i == n)
        return false;

    uint32_t magnitude = 0;
    if (hex) {
        for (; i < n; ++i) {
            int d = HexDigit(text[i]);
            // A ninth significant digit would shift bits out of 32, so "$FFFFFFFF" passes and
            // "$100000000" fails; leading zeros keep magnitude at 0 and do not count.
            if (d < 0 || magnitude > 0x0FFFFFFFu)
                return false;
            magnitude = (magnitude << 4) | uint32_t(d);
        }
    } else {
        // The negative limit is one larger, so "-2147483648" parses.
        const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
        for (; i < n; ++i) {
            char c = text[i];
            if (c < '0' || c > '9')
                return false;
            uint32_t d = uint32_t(c - '0');
            // Tests before multiplying so nothing overflows. For "2147483648", the last step has
            // magnitude 214748364 against (0x7FFFFFFF-8)/10 = 214748363 and fails; with '-' the
            // bound is 214748364, so it passes.
            if (magnitude > (limit - d) / 10)
                return false;
            magnitude = magnitude * 10 + d;
        }
    }
    // Two's complement wrap: hexadecimal above 7FFFFFFF reads as negative.
    uint32_t bits = negative ? 0u - magnitude : magnitude;
    // out is written only here, after every check has passed.
    out = int32_t(bits);
    return true;
}

// Blank lines, ';' comments, lines without '=' and lines with an empty name stay Other and are
// written back verbatim. A header missing ']' takes the rest of the line as its name. The value is
// everything after the first '=', so "a = b=c" gives name "a" and value "b=c".
IniFile::Line IniFile::ParseLine(std::string_view raw)
{
    Line line;
    line.raw = std::string(raw);
    std::string_view t = Trim(raw);
    if (t.empty() || t.front() == ';')
        return line;
    if (t.front() == '[') {
        std::string_view inner = t.substr(1);
        size_t close = inner.find(']');
        if (close != std::string_view::npos)
            inner = inner.substr(0, close);
        line.kind = Kind::Section;
        line.name = std::string(Trim(inner));
        return line;
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return line;
    std::string_view name = Trim(t.substr(0, eq));
    if (name.empty())
        return line;
    line.kind = Kind::Key;
    line.name = std::string(name);
    line.value = std::string(Trim(t.substr(eq + 1)));
    return line;
}

void IniFile::Parse(std::string_view text)
{
    lines_.clear();
    bom_ = text.substr(0, kBom.size()) == kBom;
    if (bom_)
        text.remove_prefix(kBom.size());
    // Only the first line break sets the style, so a file mixing CRLF and LF is written back
    // wholly in that first style.
    size_t firstBreak = text.find('\n');
    crlf_ = firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
    // Empty text counts as newline-terminated, so a store that starts empty is written with a
    // final line break.
    finalNewline_ = text.empty() || text.back() == '\n';

    // A trailing "\n" leaves text empty and ends the loop without an extra empty line: "a\r\nb\n"
    // gives the lines "a" and "b".
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        lines_.push_back(ParseLine(raw));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

std::string IniFile::Text() const
{
    // A line break follows every line but the last, and follows the last only when finalNewline_
    // is set, so Parse followed by Text reproduces the input apart from the mixed line endings.
    const std::string_view eol = crlf_ ? "\r\n" : "\n";
    std::string out;
    if (bom_)
        out += kBom;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].raw;
        if (i + 1 < lines_.size() || finalNewline_)
            out += eol;
    }
    return out;
}

bool IniFile::Load(const std::string& path) noexcept
{
    try {
        // Clears the lines and resets the flags first, so every failing return below leaves an
        // empty store.
        Parse({});
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        // Only a missing file counts as success; any other open error fails.
        if (fd.get() < 0)
            return errno == ENOENT;
        struct stat st {};
        // Only regular files up to kMaxFileSize are read. The size test inside the loop also stops
        // a file that grows after fstat.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize)
            return false;
        std::string data;
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                break;
            data.append(buf, size_t(n));
            if (data.size() > size_t(kMaxFileSize))
                return false;
        }
        Parse(data);
        return true;
    } catch (...) {
        // An exception, such as a failed allocation, leaves no half-parsed lines behind.
        lines_.clear();
        return false;
    }
}

bool IniFile::Save(const std::string& path) const noexcept
{
    try {
        // Replace the file a symbolic link points at, not the link.
        std::string target = path;
        struct stat st {};
        // realpath resolves the whole chain of links, so the rename replaces the final file and
        // the link survives; a dangling link fails here.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(path.c_str(), resolved))
                return false;
            target = resolved;
        }
        // st now describes the target, and its mode bits are copied to the temporary below.
        const bool exists = ::stat(target.c_str(), &st) == 0;
        const std::string data = Text();

        TempFile tmp;
        // An existing file's temporary starts with owner-only bits until fchmod copies the
        // original's; a new file gets 0666 filtered by the umask.
        if (!OpenTemp(target, exists ? 0600 : 0666, tmp))
            return false;
        if (exists)
            ::fchmod(tmp.fd.get(), st.st_mode & 07777);
        // The rename runs only after the write, the fsync and the close all succeed; on any
        // failure TempFile removes the temporary.
        if (!WriteAll(tmp.fd.get(), data) || ::fsync(tmp.fd.get()) != 0 || !tmp.fd.close())
            return false;
        if (::rename(tmp.path.c_str(), target.c_str()) != 0)
            return false;
        // After the rename the temporary name no longer exists, so the destructor must skip the
        // unlink.
        tmp.committed = true;

        // Make the rename itself durable; the new file is already complete.
        Fd dir(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A failure to open or sync the directory is ignored, since the file is already in place.
        if (dir.get() >= 0)
            ::fsync(dir.get());
        return true;
    } catch (...) {
        return false;
    }
}

// Returns the first match, so later headers with the same name are never found, and keys above the
// first header are never reachable.
size_t IniFile::FindSection(std::string_view section) const
{
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Kind::Section && EqualsNoCase(lines_[i].name, section))
            return i;
    return std::string::npos;
}

size_t IniFile::FindKey(std::string_view section, std::string_view key) const
{
    size_t s = FindSection(section);
    if (s == std::string::npos)
        return s;
    // Keys under a repeated header further down are not searched.
    for (size_t i = s + 1; i < lines_.size() && lines_[i].kind != Kind::Section; ++i)
        if (lines_[i].kind == Kind::Key && EqualsNoCase(lines_[i].name, key))
            return i;
    return std::string::npos;
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const
{
    return FindKey(section, key) != std::string::npos;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& def) const
{
    size_t i = FindKey(section, key);
    if (i == std::string::npos)
        return def;
    std::string_view v = lines_[i].value;
    // The profile functions drop one pair of matching quotes around a value.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const
{
    // A missing key passes empty text to the parser, which fails, so def is returned.
    int32_t value = def;
    if (!ParseIniInteger(ReadString(section, key, {}), value))
        return def;
    return value;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const
{
    // "2" reads as true, while "yes" or "true" do not parse and give def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // Trimming matches how ParseLine reads the line back. A ']' in the section would end the
    // header early, a key starting with '[' or ';' would read as a header or comment, and a line
    // break would split the line. An '=' in the value is fine, because ParseLine splits at the
    // first one.
    section = Trim(section);
    key = Trim(key);
    value = Trim(value);
    if (section.empty() || key.empty() || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';' ||
        section.find(']') != std::string_view::npos || HasLineBreak(section) ||
        HasLineBreak(key) || HasLineBreak(value))
        return false;

    size_t k = FindKey(section, key);
    if (k != std::string::npos) {
        Line& line = lines_[k];
        // Only this line changes. Spacing around '=' and any quotes on the old value are lost, and
        // the name keeps the file's spelling.
        line.value = std::string(value);
        line.raw = line.name + "=" + line.value;
        return true;
    }

    Line entry;
    entry.kind = Kind::Key;
    entry.name = std::string(key);
    entry.value = std::string(value);
    entry.raw = entry.name + "=" + entry.value;

    size_t s = FindSection(section);
    if (s != std::string::npos) {
        // After the section's last key, so trailing blank lines and comments
        // stay in front of the next section.
        size_t at = s + 1;
        for (size_t i = s + 1; i < lines_.size() && lines_[i].kind != Kind::Section; ++i)
            if (lines_[i].kind == Kind::Key)
                at = i + 1;
        // The file then ends with a line break even if it did not before.
        if (at == lines_.size())
            finalNewline_ = true;
        lines_.insert(lines_.begin() + std::ptrdiff_t(at), std::move(entry));
        return true;
    }

    // A blank separator line goes in only when the last line is not already blank, so a file
    // ending "x=1" gains "", "[S]" and "k=v".
    if (!lines_.empty() && !Trim(lines_.back().raw).empty())
        lines_.push_back(ParseLine(""));
    lines_.push_back(ParseLine("[" + std::string(section) + "]"));
    lines_.push_back(std::move(entry));
    finalNewline_ = true;
    return true;
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value)
{
    // Decimal text, which ParseIniInteger reads back; WriteString can fail only on a bad section
    // or key here, and that result is dropped.
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    // "1" and "0" read back through ReadBool as true and false.
    WriteString(section, key, value ? "1" : "0");
}

} // namespace settings
