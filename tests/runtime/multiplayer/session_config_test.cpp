// The rules of a session description, each with its exact text, in order.
#include <gtest/gtest.h>

#include <string>

#include "runtime/multiplayer/multiplayer_session.h"

namespace {

using Config = gbaostrel::GbaMultiplayerSession::Config;
using Spec = gbaostrel::GbaMultiplayerSession::MachineSpec;

// Forty lower-case hex digits satisfy the cartridge identity check; the rows with 39, with 41 and
// with capitals do not.
const std::string kSha1(40, 'a');

// The session each row starts from, which passes all three checks. A machine lists its id, program
// identity, cartridge identity and boot source; the link gives medium 0, the cable, and the ids on
// it.
Config two_on_a_cable() {
    Config c;
    c.machines = {{1, "prog", kSha1, 0}, {2, "prog", kSha1, 0}};
    c.links = {{0, {1, 2}}};
    c.seats = {1, 2};
    return c;
}

// An empty string repeats the answer of the check before, so a text followed by two empty strings
// expects that text from all three checks, while null, a text and an empty string expects validate
// to pass and the other two to refuse alike.
struct Case {
    const char* what;
    void (*edit)(Config&);
    const char* validate;  // null: passes
    const char* qualify;
    const char* qualify_cable;
};

const Case kCases[] = {
    {"the two-console cable", [](Config&) {}, nullptr, nullptr, nullptr},
    {"no machines", [](Config& c) { c.machines.clear(); }, "session has no machines", "", ""},
    {"duplicate id before other faults",
     [](Config& c) {
         // Four faults in one machine: id 1 again, no program identity, a malformed cartridge
         // identity and boot source 9. Only the id is reported, which pins that check ahead of the
         // others.
         c.machines[1] = {1, "", "x", 9};
     },
     "duplicate machine ID", "", ""},
    {"empty program identity", [](Config& c) { c.machines[0].program_identity.clear(); },
     "missing program identity", "", ""},
    {"boot source 2", [](Config& c) { c.machines[0].boot_source = 2; }, "unknown boot source", "",
     ""},
    {"upper-case identity",
     [](Config& c) { c.machines[0].cartridge_identity = std::string(40, 'A'); },
     "invalid cartridge identity", "", ""},
    {"39 characters", [](Config& c) { c.machines[0].cartridge_identity = std::string(39, 'a'); },
     "invalid cartridge identity", "", ""},
    {"41 characters", [](Config& c) { c.machines[0].cartridge_identity = std::string(41, 'a'); },
     "invalid cartridge identity", "", ""},
    {"multiboot passes validate",
     [](Config& c) {
         // The capitals are refused under boot source 0, as the upper-case row shows. Under boot
         // source 1 validate lets them through, and it is qualify that refuses.
         c.machines[1].boot_source = 1;
         c.machines[1].cartridge_identity = std::string(40, 'A');
     },
     nullptr, "Single-Pak multiboot is not implemented", ""},
    {"medium 2", [](Config& c) { c.links[0].medium = 2; }, "unknown link medium", "", ""},
    {"a link of one", [](Config& c) { c.links[0].machine_ids = {1}; },
     "link needs at least two machines", "", ""},
    {"five on a cable",
     [](Config& c) {
         // Machines 3 to 5 must exist, or the link would name missing machines and the port count
         // would not be the only fault.
         for (int32_t id = 3; id <= 5; ++id) c.machines.push_back({id, "prog", kSha1, 0});
         c.links[0].machine_ids = {1, 2, 3, 4, 5};
     },
     "a GBA cable has at most four ports", "", ""},
    {"five on a wireless link",
     [](Config& c) {
         for (int32_t id = 3; id <= 5; ++id) c.machines.push_back({id, "prog", kSha1, 0});
         // The same five ids pass validate on medium 1, so the four-port limit belongs to the
         // cable. Every machine has a seat, which leaves the count of five as qualify's reason.
         c.links[0] = {1, {1, 2, 3, 4, 5}};
         c.seats = {1, 2, 3, 4, 5};
     },
     nullptr, "multiplayer session requires two to four machines, one input seat each", ""},
    {"a link names a missing machine",
     [](Config& c) {
         c.links[0].machine_ids = {1, 9};
     },
     "link names a missing machine", "", ""},
    {"the same machine twice",
     [](Config& c) {
         c.links[0].machine_ids = {1, 1};
     },
     "serial port attached twice", "", ""},
    {"two links share a machine",
     [](Config& c) {
         c.links.push_back({0, {2, 1}});
     },
     "serial port attached twice", "", ""},
    {"a seat names a missing machine",
     [](Config& c) {
         c.seats = {1, 9};
     },
     "input seat names a missing machine", "", ""},
    {"two seats for one machine",
     [](Config& c) {
         c.seats = {1, 1};
     },
     "machine has duplicate input seats", "", ""},
    {"no seats", [](Config& c) { c.seats.clear(); }, nullptr,
     "multiplayer session requires two to four machines, one input seat each", ""},
    {"no links", [](Config& c) { c.links.clear(); }, nullptr,
     "multiplayer session requires two to four machines, one input seat each", ""},
    {"three wireless",
     [](Config& c) {
         c.machines.push_back({3, "prog", kSha1, 0});
         c.links[0] = {1, {1, 2, 3}};
         c.seats = {1, 2, 3};
     },
     nullptr, "wireless adapter sessions are qualified for two machines only", ""},
    {"one machine left off the link",
     [](Config& c) {
         // Machine 3 gets a seat while the link still holds only 1 and 2. validate accepts a
         // machine on no link; qualify does not.
         c.machines.push_back({3, "prog", kSha1, 0});
         c.seats = {1, 2, 3};
     },
     nullptr, "every machine must share the selected serial medium", ""},
    {"cartridges differ in one digit",
     [](Config& c) { c.machines[1].cartridge_identity[17] = 'b'; }, nullptr,
     "cross-version cartridge linking is not implemented", ""},
    {"programs differ", [](Config& c) { c.machines[1].program_identity = "prog2"; }, nullptr,
     "cross-version cartridge linking is not implemented", ""},
    {"two on a wireless link", [](Config& c) { c.links[0].medium = 1; }, nullptr, nullptr,
     "session is not a link cable"},
};

// Later checks see the earlier ones' text: "" means "as the check before".
TEST(SessionConfig, EachRuleRefusesWithItsText) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        Config c = two_on_a_cable();
        k.edit(c);
        const char* expected[3] = {k.validate, k.qualify, k.qualify_cable};
        bool (Config::*checks[3])(std::string*)
            const = {&Config::validate, &Config::qualify, &Config::qualify_cable};
        const char* previous = nullptr;
        for (int i = 0; i < 3; ++i) {
            // Resolves the empty string. For "no machines" the first pass sets previous to
            // "session has no machines", and the next two passes expect that same text.
            const char* want =
                expected[i] != nullptr && expected[i][0] == '\0' ? previous : expected[i];
            // A marker text, so that a passing check is also seen to leave the caller's string
            // alone.
            std::string error = "untouched";
            const bool ok = (c.*checks[i])(&error);
            EXPECT_EQ(ok, want == nullptr) << "check " << i;
            EXPECT_EQ(error, want == nullptr ? "untouched" : want) << "check " << i;
            EXPECT_EQ((c.*checks[i])(nullptr), ok) << "a null error text is fine";
            previous = want;
        }
    }
}

// The constructor applies the qualify rules itself and throws with the same text, so a session
// that does not qualify never comes into being.
TEST(SessionConfig, TheSessionRefusesWhatDoesNotQualify) {
    Config c = two_on_a_cable();
    c.seats = {1};
    try {
        gbaostrel::GbaMultiplayerSession s(c);
        FAIL() << "built";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "multiplayer session requires two to four machines, one input seat each");
    }
}

}  // namespace
