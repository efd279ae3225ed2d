/*
 * Reads and edits INI text held in strings; no file is touched here. SplitLines cuts the text into
 * lines with their offsets and KindOf sorts each one into header, key or other, and both the
 * readers and the editor WithValues rest on this pair, so they agree on where a section begins.
 * Values stay as written until WholeValue decodes them, and WrittenValue is its inverse for new
 * ones. ReadPortsText runs the whole chain: lines of the section, decoded values, then port
 * entries.
 */
#include "SettingsText.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <strings.h>

namespace {

// UTF-8 of one UTF-16 code unit, as QString::toStdString gives it: a lone
// surrogate becomes U+FFFD.
void AppendUnit(std::string &out, unsigned unit)
{
    if (unit >= 0xD800 && unit <= 0xDFFF)
        unit = 0xFFFD;
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        // U+00E9 takes this branch: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        // U+20AC takes three bytes: 2 gives E2, the middle six bits 2 give 82, the low six 0x2C
        // give AC.
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// Returns 0 for a character that is no one-letter escape. No such escape stands for a NUL, so
// DecodeIniValue can take 0 as "try hex or octal next".
char SimpleEscape(char c)
{
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '"':
    case '?':
    case '\'':
    case '\\': return c;
    default: return 0;
    }
}

// 0..15 for a hex digit of either case, -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 folds A..F onto a..f; nothing else lands in that range.
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

// QSettings' reading of a value: quotes group, backslash escapes (\xHH... and
// octal give one UTF-16 unit, an unknown escape is dropped), a comma outside
// quotes separates list items, blanks around unquoted items go, and a
// semicolon outside quotes starts a comment.
std::vector<std::string> DecodeIniValue(const std::string &text)
{
    std::vector<std::string> items;
    std::string item;
    bool inQuotes = false;
    bool itemQuoted = false;
    size_t keep = 0; // trailing blanks before here stay
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && Blank(text[i]))
            ++i;
    };
    // Cuts the blanks at the end of an item, but none of a quoted item and none before `keep`. For
    // `a\x20` followed by a plain blank, the escaped blank sets keep to 2, so only the plain one
    // goes.
    const auto chop = [&] {
        size_t end = item.size();
        while (!itemQuoted && end > keep && Blank(item[end - 1]))
            --end;
        item.resize(end);
    };
    skipBlanks();
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '\\') {
            // A backslash at the very end gives 0 here, which matches no branch below, so it
            // vanishes like an unknown escape.
            const char e = i < text.size() ? text[i++] : 0;
            const int base = e == 'x' ? 16 : 8;
            if (const char simple = SimpleEscape(e)) {
                item += simple;
            } else if ((e == 'x' && i < text.size() && HexDigit(text[i]) >= 0) || (e >= '0' && e <= '7')) {
                // The first octal digit is already in `e`, while for hex `e` is only the x. `\101`
                // runs 1, 8, 65 and gives "A".
                unsigned unit = e == 'x' ? 0 : static_cast<unsigned>(e - '0');
                // Takes as many digits as follow, not a fixed two or three, and keeps the low 16
                // bits. `\x41B` is therefore the single unit 0x41B; WrittenValue has to allow for
                // this.
                for (int digit; i < text.size() && (digit = HexDigit(text[i])) >= 0 && digit < base; ++i)
                    unit = (unit * static_cast<unsigned>(base) + static_cast<unsigned>(digit)) & 0xFFFF;
                AppendUnit(item, unit);
            }
            keep = item.size();
        } else if (c == '"') {
            itemQuoted = true;
            inQuotes = !inQuotes;
            // Blanks after a closing quote are skipped here because chop leaves a quoted item
            // alone.
            if (!inQuotes)
                skipBlanks();
        } else if (c == ',' && !inQuotes) {
            chop();
            items.push_back(item);
            item.clear();
            keep = 0;
            itemQuoted = false;
            skipBlanks();
        } else if (c == ';' && !inQuotes) {
            break;
        } else {
            item += c;
        }
    }
    chop();
    // The last item is added even when empty, so the result has at least one element; WholeValue
    // calls front() without a check.
    items.push_back(item);
    return items;
}

// QSettings writes a string that begins with "@" with one more.
std::string UndoubledAt(const std::string &value)
{
    // Takes off one "@" only if there are two: "@@x" gives "@x", while "@x" stays.
    return value.rfind("@@", 0) == 0 ? value.substr(1) : value;
}

std::string Trimmed(const std::string &text)
{
    static const char *const kBlank = " \t";
    const size_t first = text.find_first_not_of(kBlank);
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// One line of the text: where it starts, its text without the line end, and
// its length with it.
struct TextLine {
    size_t begin;
    std::string text;
    size_t length;
};

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// A line's text without the byte-order mark that may open the text's first line.
std::string WithoutByteOrderMark(const TextLine &line)
{
    return line.begin == 0 && line.text.rfind(kByteOrderMark, 0) == 0
               ? line.text.substr(kByteOrderMark.size())
               : line.text;
}

// The pieces cover the text without gap or overlap, so WithValues can copy untouched lines by
// begin and length. "a=1\r\nb" gives {0, "a=1", 5} and {5, "b", 1}. A final line end opens no
// further empty line.
std::vector<TextLine> SplitLines(const std::string &iniText)
{
    std::vector<TextLine> lines;
    size_t begin = 0;
    while (begin < iniText.size()) {
        size_t end = iniText.find('\n', begin);
        const size_t next = end == std::string::npos ? iniText.size() : end + 1;
        if (end == std::string::npos)
            end = iniText.size();
        std::string text = iniText.substr(begin, end - begin);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        lines.push_back({begin, std::move(text), next - begin});
        begin = next;
    }
    return lines;
}

// What a line holds: a section header and its name, or a key and its value
// (both trimmed), or neither (blank, comment, no "=": then `other` holds the
// line's text unless it is blank or a comment).
struct LineKind {
    bool header = false;
    std::string name;
    std::string value;
    std::string other;
};

LineKind KindOf(const std::string &lineText)
{
    const std::string line = Trimmed(lineText);
    LineKind kind;
    if (line.empty() || line[0] == ';' || line[0] == '#')
        return kind;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        kind.header = true;
        // An unclosed header ends the section before it all the same.
        kind.name = close == std::string::npos ? std::string("\n") : line.substr(1, close - 1);
        return kind;
    }
    // Only the first "=" divides, so a value may hold more of them.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
        kind.name = Trimmed(line.substr(0, equals));
        kind.value = Trimmed(line.substr(equals + 1));
    }
    // A line such as "=5" has no key and is kept whole in `other`; KeyValueLines then lists it as
    // a line without "=".
    if (kind.name.empty())
        kind.other = line;
    return kind;
}

// True when the value would not come back from a plain line: KindOf trims blanks at the ends, a
// line feed would end the line, and a leading quote or a backslash anywhere makes WholeValue
// decode. A quote further in is harmless, and bytes from 0x80 up (UTF-8) pass unquoted.
bool NeedsQuotes(const std::string &value)
{
    if (value.empty())
        return false;
    if (Blank(value.front()) || Blank(value.back()) || value.front() == '"')
        return true;
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}
} // namespace

std::vector<KeyValueLine> KeyValueLines(const std::string &text)
{
    // Without this the mark would stand before a "[" on the first line, and KindOf would not see
    // the header.
    const bool marked = text.rfind(kByteOrderMark, 0) == 0;
    std::vector<KeyValueLine> lines;
    int number = 0;
    for (const TextLine &line : SplitLines(marked ? text.substr(kByteOrderMark.size()) : text)) {
        // Counted before sorting, so skipped blank and comment lines keep their numbers.
        ++number;
        const LineKind kind = KindOf(line.text);
        if (kind.header)
            lines.push_back({number, "[" + kind.name + "]", std::string(), true, false});
        else if (!kind.name.empty())
            lines.push_back({number, kind.name, kind.value, false, true});
        else if (!kind.other.empty())
            lines.push_back({number, kind.other, std::string(), false, false});
    }
    return lines;
}

// Lines before the first header belong to the section with the empty name, as `current` starts
// empty.
IniLines RawIniSection(const std::string &iniText, const std::string &section)
{
    IniLines lines;
    std::string current;
    for (const KeyValueLine &line : KeyValueLines(iniText)) {
        // Takes off the brackets KeyValueLines put round the name: "[Ports]" has 7 characters, 5
        // of them from position 1.
        if (line.header)
            current = line.key.substr(1, line.key.size() - 2);
        else if (line.hasEquals && current == section)
            lines.emplace_back(line.key, line.value);
    }
    return lines;
}

std::string WholeValue(const std::string &written)
{
    if (written.rfind('"', 0) != 0 && written.find('\\') == std::string::npos)
        return UndoubledAt(written);
    // `"a", b` decodes to two items and comes back as `a,b`, without the blank; `"a, b"` is one
    // item and keeps it. Each item loses its own doubled "@".
    const std::vector<std::string> items = DecodeIniValue(written);
    std::string whole = UndoubledAt(items.front());
    for (size_t i = 1; i < items.size(); ++i)
        whole += "," + UndoubledAt(items[i]);
    return whole;
}

std::string WrittenValue(const std::string &value)
{
    // In a quoted value the extra "@" goes inside the quotes, because WholeValue removes it after
    // decoding.
    const std::string at = value.rfind('@', 0) == 0 ? "@" : "";
    if (!NeedsQuotes(value))
        return at + value;
    std::string written = "\"" + at;
    bool hexBefore = false; // a hex escape goes on through the hex digits after it
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Byte 0x01 followed by "B" must become `\x01\x42`: written as `\x01B` it would be read
        // back as the one unit 0x1B. The bytes escaped here are all below 0x80, so each decodes to
        // the same single byte.
        const bool hexEscape = byte < 0x20 || byte == 0x7F || (hexBefore && HexDigit(c) >= 0);
        hexBefore = false;
        if (c == '\\' || c == '"') {
            written += '\\';
            written += c;
        } else if (c == '\n') {
            written += "\\n";
        } else if (c == '\r') {
            written += "\\r";
        } else if (c == '\t') {
            written += "\\t";
        } else if (hexEscape) {
            // Room for backslash, x, two digits and the closing NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            written += hex;
            hexBefore = true;
        } else {
            written += c;
        }
    }
    return written + "\"";
}

std::string WithValues(const std::string &iniText, const std::vector<IniChange> &changes)
{
    std::string text = iniText;
    for (const IniChange &change : changes) {
        // Split again for each change, since the one before may have shifted the offsets.
        const std::vector<TextLine> lines = SplitLines(text);
        const std::string eol =
            !lines.empty() && text.compare(lines[0].text.size(), 2, "\r\n") == 0 ? "\r\n" : "\n";
        const std::string line = change.key + "=" + WrittenValue(change.value);
        std::string current;
        std::string edited;
        bool set = false;
        // An offset in `edited`, not in `text`. It moves past each line of the section that is not
        // blank, header and comments included, so a new key lands before the blank lines that part
        // it from the next section.
        size_t sectionEnd = std::string::npos; // where a new key of the section goes
        for (const TextLine &l : lines) {
            const LineKind kind = KindOf(WithoutByteOrderMark(l));
            if (kind.header)
                current = kind.name;
            const bool ours = current == change.section;
            if (ours && !kind.header && kind.name == change.key) {
                // The new line takes over the old one's own ending: for "a=1\r\n" the tail is
                // length 5 less text 3, the two bytes "\r\n".
                if (!change.remove)
                    edited += line + text.substr(l.begin + l.text.size(), l.length - l.text.size());
                set = true;
            } else {
                edited += text.substr(l.begin, l.length);
            }
            if (ours && !Trimmed(l.text).empty())
                sectionEnd = edited.size();
        }
        const bool add = !set && !change.remove;
        if (add && sectionEnd != std::string::npos) {
            // sectionEnd is at least 1 here, as a line that is not blank has been copied. If the
            // text stops without a line end, "[S]\na=1" becomes "[S]\na=1\nb=2": the break goes
            // before the new line and none after it.
            const bool ended = edited.compare(sectionEnd - 1, 1, "\n") == 0;
            edited.insert(sectionEnd, (ended ? "" : eol) + line + (ended ? eol : ""));
        } else if (add) {
            // The first eol completes an unfinished last line, the second leaves a blank line
            // before the new section. An empty text starts straight with the header.
            if (!edited.empty() && edited.back() != '\n')
                edited += eol;
            if (!edited.empty())
                edited += eol;
            edited += "[" + change.section + "]" + eol + line + eol;
        }
        text = std::move(edited);
    }
    return text;
}

PortsSection PortsFromEntries(const IniLines &entries)
{
    PortsSection section;
    // Ports already set by a key in the exact form ComName gives; other spellings may no longer
    // replace them. With com1=a, COM1=b, com1=c the result is b.
    std::set<int32_t> exact;
    for (const auto &[key, value] : entries) {
        const std::optional<int32_t> port = ParseComName(key);
        if (key == "Scan") {
            // Only "false" switches the scan off; "0" or "no" leave it on.
            section.scan = strcasecmp(value.c_str(), "false") != 0;
        } else if (port && !value.empty()) {
            const bool exactKey = key == ComName(*port);
            if (exactKey || !exact.count(*port))
                section.entries[*port] = value;
            if (exactKey)
                exact.insert(*port);
        }
    }
    return section;
}

PortsSection ReadPortsText(const std::string &iniText)
{
    IniLines entries;
    for (const auto &[key, written] : RawIniSection(iniText, "Ports"))
        entries.emplace_back(key, WholeValue(written));
    return PortsFromEntries(entries);
}
