#include <tolvar/SysUtils.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <langinfo.h>
#include <locale.h>

namespace tolvar {

#if TOLVAR_X87
static_assert(std::numeric_limits<long double>::digits == 64, "extended must be the 80-bit x87 type");
#endif

namespace {

std::atomic<char> g_separator{0};

// The user's separator from the locale named by the environment; C/POSIX
// and unknown locales give '.'.
char SeparatorFromEnvironment() {
    const char* names[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    for (const char* name : names) {
        const char* v = std::getenv(name);
        if (v && *v) {
            // The locale is looked up through the C library without switching
            // the process's own locale.
            locale_t loc = newlocale(LC_NUMERIC_MASK, v, nullptr);
            if (!loc) return '.';
            const char* dp = nl_langinfo_l(RADIXCHAR, loc);
            char c = (dp && dp[0] && !dp[1]) ? dp[0] : '.';
            freelocale(loc);
            return c;
        }
    }
    return '.';
}

void ApplySeparator(String& s) {
    char sep = DecimalSeparator();
    if (sep == '.') return;
    for (char& c : s)
        if (c == '.') c = sep;
}

bool IsAllZero(const String& digits) {
    for (char c : digits)
        if (c != '0' && c != '.' && c != '-' && c != ' ') return false;
    return true;
}

String NonNumber(long double v) {
    if (std::isnan(v)) return "NAN";
    return v < 0 ? "-INF" : "INF";
}

}  // namespace

char DecimalSeparator() {
    char c = g_separator.load(std::memory_order_relaxed);
    if (!c) {
        c = SeparatorFromEnvironment();
        g_separator.store(c, std::memory_order_relaxed);
    }
    return c;
}

void SetDecimalSeparator(char separator) { g_separator.store(separator, std::memory_order_relaxed); }

String IntToStr(std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return String(buf, r.ptr);
}

String FloatToStr(long double value) {
    if (!std::isfinite(value)) return NonNumber(value);
    if (value == 0) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    String s(buf, r.ptr);
    // to_chars writes "1e+15" / "1e-05"; the run-time library writes "1E15" / "1E-5".
    auto e = s.find('e');
    if (e != String::npos) {
        String mantissa = s.substr(0, e);
        bool negative = s[e + 1] == '-';
        std::size_t d = e + 2;
        while (d + 1 < s.size() && s[d] == '0') ++d;
        s = mantissa + "E" + (negative ? "-" : "") + s.substr(d);
    }
    ApplySeparator(s);
    return s;
}

String Format(const String& pattern, long double value) {
    auto pct = pattern.find('%');
    if (pct == String::npos) throw std::invalid_argument("Format: no directive in \"" + pattern + "\"");
    std::size_t i = pct + 1;
    int width = 0, precision = 6;
    while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])))
        width = width * 10 + (pattern[i++] - '0');
    if (i < pattern.size() && pattern[i] == '.') {
        ++i;
        precision = 0;
        while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])))
            precision = precision * 10 + (pattern[i++] - '0');
    }
    if (i >= pattern.size() || pattern[i] != 'f' || precision > 18 || width > 64)
        throw std::invalid_argument("Format: unsupported directive in \"" + pattern + "\"");

    String text;
    if (!std::isfinite(value)) {
        text = NonNumber(value);
    } else {
        // The largest extended value has 4933 integer digits.
        char buf[5000];
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
        text.assign(buf, r.ptr);
        if (text[0] == '-' && IsAllZero(text)) text.erase(0, 1);
        ApplySeparator(text);
    }
    if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return pattern.substr(0, pct) + text + pattern.substr(i + 1);
}

std::int64_t Round(long double value) {
    // nearbyint uses the current rounding mode, which is round-to-nearest-even by default.
    return static_cast<std::int64_t>(std::nearbyintl(value));
}

// The conversion itself truncates toward zero; going through truncl first
// gives the same integer at several times the cost.
std::int64_t Trunc(long double value) { return static_cast<std::int64_t>(value); }

}  // namespace tolvar
