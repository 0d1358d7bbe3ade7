// Page policy: the configured Content-Security-Policy extended with the script hash sources,
// and its delivery as a meta element for backends that cannot set response headers.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "assets.h"

namespace vessa {
namespace {

// One directive of a policy: its name as written and its sources in order. "img-src 'self' data:"
// gives img-src with two sources.
struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// ASCII case-insensitive equality. The cast to unsigned char keeps tolower defined for bytes above
// 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Splits on runs of whitespace and never yields an empty token, so "  a\tb " gives "a" and "b".
std::vector<std::string> split_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) {
            ++i;
        }
        if (i > start) {
            tokens.emplace_back(text.substr(start, i - start));
        }
    }
    return tokens;
}

// Splits the policy at each ';'. A segment with no tokens is dropped, so "default-src 'none';;
// img-src *" yields two directives. Duplicate names are kept, in order.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // The <= lets the segment after the last ';' be read. start then passes the end by one and the
    // loop stops; an empty policy yields nothing.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) {
            end = policy.size();
        }
        auto tokens = split_tokens(policy.substr(start, end - start));
        if (!tokens.empty()) {
            Directive d;
            d.name = tokens.front();
            d.sources.assign(tokens.begin() + 1, tokens.end());
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    return directives;
}

// Appends the source unless an equal one, ignoring case, is already listed, so 'SELF' blocks
// another 'self'.
void add_source(Directive& d, std::string_view source) {
    bool present = std::any_of(d.sources.begin(), d.sources.end(),
                               [&](const std::string& s) { return iequals(s, source); });
    if (!present) {
        d.sources.emplace_back(source);
    }
}

// Finds `<tag` (any case) followed by whitespace, "/" or ">", from `from`; npos when absent.
std::size_t find_tag(std::string_view html, std::string_view tag, std::size_t from = 0) {
    for (std::size_t i = html.find('<', from); i != std::string_view::npos;
         i = html.find('<', i + 1)) {
        // Positions only grow, so once the tag no longer fits after this '<' it fits after no
        // later one.
        if (i + 1 + tag.size() > html.size()) {
            return std::string_view::npos;
        }
        std::size_t after = i + 1 + tag.size();
        // Checking the next character keeps "head" from matching "<header>".
        if (iequals(html.substr(i + 1, tag.size()), tag) &&
            (after == html.size() || is_space(html[after]) || html[after] == '>' ||
             html[after] == '/')) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Escapes what could end or break a double-quoted attribute. Single quotes, as in 'self', stay as
// written.
std::string escape_attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Adds 'self', every global hash and every page hash to the first script-src directive, appending
// that directive when absent. "default-src 'none'" with one hash H gives "default-src 'none';
// script-src 'self' H". The other directives are written back unchanged, joined by "; ".
std::string build_page_policy(std::string_view configured_csp,
                              std::span<const std::string> global_hashes,
                              std::span<const std::string_view> page_hashes) {
    auto directives = parse_policy(configured_csp);
    auto script = std::find_if(directives.begin(), directives.end(),
                               [](const Directive& d) { return iequals(d.name, "script-src"); });
    if (script == directives.end()) {
        directives.push_back({"script-src", {}});
        script = directives.end() - 1;
    }
    add_source(*script, "'self'");
    for (const auto& h : global_hashes) {
        add_source(*script, h);
    }
    for (auto h : page_hashes) {
        add_source(*script, h);
    }
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

// The meta element goes right after the opening head tag. Without one, it goes in a new head after
// the html tag; without that, after the doctype; otherwise at the very start.
std::string insert_policy_meta(std::string_view html, std::string_view policy) {
    const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                             escape_attribute(policy) + "\">";
    std::string out(html);
    // A policy in a meta element covers only what follows it: put it first in <head>.
    if (std::size_t head = find_tag(html, "head"); head != std::string_view::npos) {
        // The tag ends at the first '>' after it. A tag with no '>' falls through to the next
        // choice.
        std::size_t close = html.find('>', head);
        if (close != std::string_view::npos) {
            return out.insert(close + 1, meta);
        }
    }
    std::string with_head = "<head>" + meta + "</head>";
    if (std::size_t root = find_tag(html, "html"); root != std::string_view::npos) {
        std::size_t close = html.find('>', root);
        if (close != std::string_view::npos) {
            return out.insert(close + 1, with_head);
        }
    }
    // "<!DOCTYPE html><p>x" becomes the doctype, then a head holding the meta element, then
    // "<p>x".
    if (std::size_t doctype = find_tag(html, "!doctype"); doctype != std::string_view::npos) {
        std::size_t close = html.find('>', doctype);
        if (close != std::string_view::npos) {
            return out.insert(close + 1, with_head);
        }
    }
    return with_head + out;
}

}  // namespace vessa
