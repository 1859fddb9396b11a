// The game-level debug command: touch commands first, then the mod cheat
// status (only for the quoted token), then the game's own handler.
#include "runtime/session/game_debug.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/host/touch_state.h"
#include "runtime/mods/mods_state.h"

namespace gbaostrel {
namespace {

// Returns 0 to decline and 1 once it has answered. The answer goes out in two pieces, so the test
// also shows that append joins them; the explicit lengths leave out the terminating zero.
int game_handler(const char* request, DebugAppend append, void* answer) {
    if (std::strstr(request, "\"lap\"") == nullptr) return 0;
    append(answer, "{\"lap\":", 7);
    append(answer, "2}", 2);
    return 1;
}

class GameDebug : public ::testing::Test {
protected:
    // The cheat list is global state, so it is emptied here to keep one test's cheats out of the
    // next.
    void TearDown() override { mods_state().active_cheats.clear(); }
    // The context points at the fixture's own members, so it sees changes a test makes to them and
    // must not outlive the fixture.
    GameDebugContext context() {
        GameDebugContext c;
        c.mod_cheats = &cheats_on;
        c.cheat_frames = &frames;
        c.options = &options;
        c.touch = &touch;
        return c;
    }
    bool cheats_on = false;
    std::atomic<uint64_t> frames{0};
    RunOptions options;
    TouchState touch;
};

TEST_F(GameDebug, CheatStatusAnswersTheQuotedTokenOnly) {
    struct Case {
        const char* line;
        bool answered;
        const char* reply;
    };
    // The quoted token is enough even outside a JSON object. A declined line must also leave reply
    // empty.
    const Case cases[] = {
        {"{\"cmd\":\"mod_cheats\"}", true,
         "{\"ok\":true,\"active\":false,\"frames_applied\":0,\"cheats\":[]}"},
        {"\"mod_cheats\"", true,
         "{\"ok\":true,\"active\":false,\"frames_applied\":0,\"cheats\":[]}"},
        {"{\"cmd\":mod_cheats}", false, ""},
        {"mod_cheats", false, ""},
        {"{\"cmd\":\"lap\"}", false, ""},
    };
    for (const Case& c : cases) {
        std::string reply;
        EXPECT_EQ(game_debug_command(context(), c.line, reply), c.answered) << c.line;
        EXPECT_EQ(reply, c.reply) << c.line;
    }
}

TEST_F(GameDebug, TwoActiveCheatsAreListedInOrder) {
    mods_state().active_cheats.push_back({"tarvolo.cheats", "infinite-boost", {}});
    mods_state().active_cheats.push_back({"tarvolo.cheats", "all-tracks", {}});
    // The flag and the frame count reach the command through the context, the list through
    // mods_state(), so the test has to set up both places.
    cheats_on = true;
    frames = 42;
    std::string reply;
    ASSERT_TRUE(game_debug_command(context(), "{\"cmd\":\"mod_cheats\"}", reply));
    EXPECT_EQ(reply,
              "{\"ok\":true,\"active\":true,\"frames_applied\":42,\"cheats\":["
              "\"tarvolo.cheats/infinite-boost\",\"tarvolo.cheats/all-tracks\"]}");
}

TEST_F(GameDebug, TouchCommandsComeBeforeCheatsAndTheGameHandlerLast) {
    options.game_debug_handler = game_handler;
    std::string reply;
    // This line holds the touch token and the quoted cheat token, so the order of the checks
    // decides which command answers.
    ASSERT_TRUE(
        game_debug_command(context(), "{\"cmd\":\"touch_status\",\"x\":\"mod_cheats\"}", reply));
    EXPECT_EQ(reply, touch.status_json());
    EXPECT_EQ(reply.find("frames_applied"), std::string::npos) << reply;

    reply.clear();
    ASSERT_TRUE(game_debug_command(context(), "{\"cmd\":\"lap\"}", reply));
    EXPECT_EQ(reply, "{\"lap\":2}");
    reply.clear();
    // Touch, cheats and game_handler all decline read8, so the result is false even with a game
    // handler installed.
    EXPECT_FALSE(game_debug_command(context(), "{\"cmd\":\"read8\"}", reply));
}

}  // namespace
}  // namespace gbaostrel
