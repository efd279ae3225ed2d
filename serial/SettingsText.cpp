#include "SettingsText.h"

#include <cstdlib>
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
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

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
            const char e = i < text.size() ? text[i++] : 0;
            const int base = e == 'x' ? 16 : 8;
            if (const char simple = SimpleEscape(e)) {
                item += simple;
            } else if ((e == 'x' && i < text.size() && HexDigit(text[i]) >= 0) || (e >= '0' && e <= '7')) {
                unsigned unit = e == 'x' ? 0 : static_cast<unsigned>(e - '0');
                for (int digit; i < text.size() && (digit = HexDigit(text[i])) >= 0 && digit < base; ++i)
                    unit = (unit * static_cast<unsigned>(base) + static_cast<unsigned>(digit)) & 0xFFFF;
                AppendUnit(item, unit);
            }
            keep = item.size();
        } else if (c == '"') {
            itemQuoted = true;
            inQuotes = !inQuotes;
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
    items.push_back(item);
    return items;
}

// QSettings writes a string that begins with "@" with one more.
std::string UndoubledAt(const std::string &value)
{
    return value.rfind("@@", 0) == 0 ? value.substr(1) : value;
}

std::string Trimmed(const std::string &text)
{
    static const char *const kBlank = " \t";
    const size_t first = text.find_first_not_of(kBlank);
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

} // namespace

std::string UserSettingsPath(const std::string &name)
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config)
        return std::string(config) + "/" + name + ".ini";
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/" + name + ".ini";
}

IniLines RawIniSection(const std::string &iniText, const std::string &section)
{
    IniLines lines;
    bool inSection = false;
    size_t begin = 0;
    while (begin < iniText.size()) {
        size_t end = iniText.find('\n', begin);
        if (end == std::string::npos)
            end = iniText.size();
        std::string line = iniText.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = Trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            inSection = close != std::string::npos && line.substr(1, close - 1) == section;
            continue;
        }
        const size_t equals = line.find('=');
        if (inSection && equals != std::string::npos)
            lines.emplace_back(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }
    return lines;
}

std::string WholeValue(const std::string &written)
{
    if (written.rfind('"', 0) != 0 && written.find('\\') == std::string::npos)
        return UndoubledAt(written);
    const std::vector<std::string> items = DecodeIniValue(written);
    std::string whole = UndoubledAt(items.front());
    for (size_t i = 1; i < items.size(); ++i)
        whole += "," + UndoubledAt(items[i]);
    return whole;
}

PortsSection PortsFromEntries(const IniLines &entries)
{
    PortsSection section;
    std::set<int32_t> exact;
    for (const auto &[key, value] : entries) {
        const std::optional<int32_t> port = ParseComName(key);
        if (key == "Scan") {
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
