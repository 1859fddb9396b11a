// The session key setting QNET_SESSION_KEY: 8 hexadecimal digits, or the
// default "QNET" (0x514E4554) when unset or empty. It keeps peers of
// different matches apart; it is not authentication.
#include <cstdlib>

#include "netplay/net/ostrel_net.h"

namespace {
constexpr uint32_t kDefaultKey = 0x514E4554u;
constexpr const char* kMalformed = "QNET_SESSION_KEY must be 8 hexadecimal digits";
}  // namespace

int ostrel_net_parse_session_key(const char* text, uint32_t* key, const char** error) {
    if (error != nullptr) *error = nullptr;
    if (text == nullptr || text[0] == '\0') {
        if (key != nullptr) *key = kDefaultKey;
        return 0;
    }
    uint32_t value = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p, ++digits) {
        const char c = *p;
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            nibble = -1;
        if (nibble < 0 || digits >= 8) {
            if (error != nullptr) *error = kMalformed;
            return -1;
        }
        value = (value << 4) | static_cast<uint32_t>(nibble);
    }
    if (digits != 8) {
        if (error != nullptr) *error = kMalformed;
        return -1;
    }
    if (key != nullptr) *key = value;
    return 0;
}

int ostrel_net_session_key_setting(uint32_t* key, const char** error) {
    return ostrel_net_parse_session_key(std::getenv("QNET_SESSION_KEY"), key, error);
}
