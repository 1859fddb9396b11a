/*
 * Recursive descent check that says whether a text is exactly one JSON value, without building
 * anything from it. The public entry makes a cursor over the caller's string, and the value parser
 * picks a rule from the next character and calls itself through the shared list routine for
 * objects and arrays. Each rule moves the one shared position past what it accepted. A false
 * result passes straight up and ends the check, so no rule puts the position back after a failure.
 */
#pragma once
// A strict little JSON syntax check for the dump tests: objects, arrays,
// strings without escapes beyond the simple ones, numbers, true/false/null.

#include <cctype>
#include <string>

namespace mp2k_test {

class JsonCheck {
public:
    // Blanks may surround the value, but the position must then stand at the end of the text, so
    // "{} {}" fails after its first object.
    static bool valid(const std::string& text) {
        JsonCheck c{text};
        c.space();
        if (!c.value()) return false;
        c.space();
        return c.pos_ == text.size();
    }

private:
    explicit JsonCheck(const std::string& t) : t_(t) {}
    bool more() const { return pos_ < t_.size(); }
    // The end of the text reads as '\0', which matches no rule, so a cut-off text fails without
    // separate end checks in the callers.
    char peek() const { return more() ? t_[pos_] : '\0'; }
    void space() {
        while (more() && std::isspace(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    }
    bool word(const char* w) {
        const std::string s(w);
        if (t_.compare(pos_, s.size(), s) != 0) return false;
        pos_ += s.size();
        return true;
    }
    bool string() {
        if (peek() != '"') return false;
        ++pos_;
        while (more() && t_[pos_] != '"') {
            if (static_cast<unsigned char>(t_[pos_]) < 0x20) return false;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. If the backslash is the last character, the position passes the end and the
            // check below fails.
            if (t_[pos_] == '\\') ++pos_;
            ++pos_;
        }
        if (!more()) return false;
        ++pos_;
        return true;
    }
    // Exponents are not taken: in "1e5" the position stops at the 'e', which the caller then
    // rejects. A leading zero must stand alone, so "0.5" passes and "05" does not.
    bool number() {
        const size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
        if (peek() == '0' && pos_ + 1 < t_.size() &&
            std::isdigit(static_cast<unsigned char>(t_[pos_ + 1])))
            return false;
        while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
        if (peek() == '.') {
            ++pos_;
            if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
        }
        return pos_ > start;
    }
    template <typename Item>
    bool sequence(char open, char close, Item item) {
        if (peek() != open) return false;
        ++pos_;
        space();
        // The empty list is settled here because the loop demands an item first; that same demand
        // rejects "[1,]", where no item follows the comma.
        if (peek() == close) return ++pos_, true;
        for (;;) {
            space();
            if (!item()) return false;
            space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != close) return false;
            ++pos_;
            return true;
        }
    }
    bool value() {
        switch (peek()) {
            case '{':
                return sequence('{', '}', [this] {
                    if (!string()) return false;
                    space();
                    if (peek() != ':') return false;
                    ++pos_;
                    space();
                    return value();
                });
            case '[':
                return sequence('[', ']', [this] { return value(); });
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    // Held by reference, so the text must outlive the checker; here the checker lives only inside
    // the one static call.
    const std::string& t_;
    size_t pos_ = 0;
};

}  // namespace mp2k_test
