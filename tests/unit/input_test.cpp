// Keyboard and mouse input: the key table, the key queue taken newest first,
// F1..F3, SDL's event queue drained by poll_input, and the pointer sample.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "frame/framebuffer.h"
#include "frame/input.h"
#include "tests/unit/support.h"

namespace {

class Input : public ::testing::Test {
protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { reset_program_state(); }
};

void push_key(Uint8 type, int sym)
{
    SDL_Event event = {};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = static_cast<SDLKey>(sym);
    ASSERT_EQ(SDL_PushEvent(&event), 0);
}

void push_event(Uint8 type)
{
    SDL_Event event = {};
    event.type = type;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
}

void push_button(Uint8 type, Uint8 button)
{
    SDL_Event event = {};
    event.type = type;
    event.button.type = type;
    event.button.button = button;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
}

// The masks that three polls in a row sample.
std::vector<int> three_samples()
{
    std::vector<int> masks;
    for (int i = 0; i < 3; i++) {
        poll_input();
        masks.push_back(sampled_buttons);
    }
    return masks;
}

std::vector<int> take_all_keys()
{
    std::vector<int> words;
    while (key_waiting()) words.push_back(take_key());
    return words;
}

}  // namespace

TEST_F(Input, KeysAreTakenNewestFirstAsShiftedScanCodes)
{
    handle_key_symbol('a');
    handle_key_symbol(SDLK_ESCAPE);
    handle_key_symbol('s');
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(take_all_keys(), (std::vector<int>{31 << 8, 1 << 8, 30 << 8}));
    EXPECT_FALSE(key_waiting());
}

TEST_F(Input, KeyTableTranslatesSymbolsToScanCodes)
{
    struct KeyCase {
        int sym;
        int code;  // -1: the key has no entry and queues nothing
    };
    const KeyCase cases[] = {
        {13, 28},  {27, 1},   {32, 57},  {8, 14},   {9, 15},   {308, 56}, {307, 56}, {306, 29}, {305, 29}, {301, 58},
        {304, 42}, {303, 54}, {273, 72}, {274, 80}, {276, 75}, {275, 77}, {277, 82}, {127, 83}, {278, 71}, {281, 81},
        {285, 62}, {291, 68}, {292, 87}, {293, 88}, {49, 2},   {57, 10},  {48, 11},  {97, 30},  {108, 38}, {115, 31},
        {99, 46},  {122, 44}, {300, -1}, {256, -1}, {296, -1}, {65, -1},  {0, -1},   {12, -1},  {310, -1},
    };
    for (const KeyCase &c : cases) {
        key_queue.clear();
        handle_key_symbol(c.sym);
        if (c.code < 0) {
            EXPECT_FALSE(key_waiting()) << "symbol " << c.sym;
        } else {
            EXPECT_EQ(take_all_keys(), std::vector<int>{c.code << 8}) << "symbol " << c.sym;
        }
    }
    EXPECT_EQ(key_map.size(), 70u);
}

TEST_F(Input, FunctionKeysSetTheScaleAndQueueNothing)
{
    struct Step {
        int sym;
        int scale_after;
    };
    const Step steps[] = {{SDLK_F3, 3}, {SDLK_F3, 3}, {SDLK_F1, 1}, {SDLK_F1, 1},
                          {SDLK_F3, 3}, {SDLK_F2, 2}, {SDLK_F2, 2}};
    for (const Step &s : steps) {
        handle_key_symbol(s.sym);
        EXPECT_FALSE(key_waiting());
        EXPECT_EQ(scale, s.scale_after);
        EXPECT_EQ(screen_width, 320 * s.scale_after);
        EXPECT_EQ(screen_height, 200 * s.scale_after);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->w, 320 * s.scale_after);
        EXPECT_EQ(screen->h, 200 * s.scale_after);
    }
}

TEST_F(Input, PollInputQueuesKeyPressesAndDiscardsEverythingElse)
{
    push_key(SDL_KEYDOWN, 'a');
    push_key(SDL_KEYUP, 'b');
    push_event(SDL_QUIT);
    push_event(SDL_MOUSEBUTTONDOWN);
    push_key(SDL_KEYDOWN, SDLK_NUMLOCK);
    push_key(SDL_KEYDOWN, SDLK_ESCAPE);
    push_key(SDL_KEYUP, SDLK_ESCAPE);
    push_key(SDL_KEYDOWN, SDLK_RSHIFT);
    push_key(SDL_KEYDOWN, SDLK_F3);
    poll_input();
    SDL_Event left;
    EXPECT_EQ(SDL_PollEvent(&left), 0) << "poll_input left an event of type " << int(left.type);
    EXPECT_EQ(scale, 3);
    EXPECT_EQ(take_all_keys(), (std::vector<int>{54 << 8, 1 << 8, 30 << 8}));
}

TEST_F(Input, PointerIsSampledInLogicalPixels)
{
    struct PointerCase {
        int scale, window_x, window_y, x, y;
    };
    const PointerCase cases[] = {
        {2, 639, 399, 319, 199}, {2, 5, 7, 2, 3},       {2, 0, 0, 0, 0},         {3, 959, 599, 319, 199},
        {3, 8, 5, 2, 1},         {1, 123, 45, 123, 45}, {1, 319, 199, 319, 199},
    };
    for (const PointerCase &c : cases) {
        set_scale(c.scale);
        SDL_WarpMouse(static_cast<Uint16>(c.window_x), static_cast<Uint16>(c.window_y));
        poll_input();
        EXPECT_EQ(sampled_x, c.x) << "window pixel " << c.window_x << " at scale " << c.scale;
        EXPECT_EQ(sampled_y, c.y) << "window pixel " << c.window_y << " at scale " << c.scale;
        EXPECT_EQ(sampled_buttons, 0);
    }
}

TEST_F(Input, PointerIsSampledBeforeAScaleKeyTakesEffect)
{
    set_scale(3);
    SDL_WarpMouse(300, 150);
    push_key(SDL_KEYDOWN, SDLK_F1);
    poll_input();
    EXPECT_EQ(scale, 1);
    EXPECT_EQ(sampled_x, 100);
    EXPECT_EQ(sampled_y, 50);
    poll_input();
    EXPECT_EQ(sampled_x, 300);
    EXPECT_EQ(sampled_y, 150);
}

// After a change to a smaller window SDL still reports the old position, past
// the window's edge, until the pointer moves; the sample stays on the screen.
TEST_F(Input, PointerPastASmallerWindowIsClampedToTheScreen)
{
    set_scale(3);
    SDL_WarpMouse(959, 599);
    poll_input();
    EXPECT_EQ(sampled_x, 319);
    EXPECT_EQ(sampled_y, 199);

    set_scale(1);
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    if (x < 320 || y < 200) GTEST_SKIP() << "SDL moved the pointer into the smaller window";
    poll_input();
    EXPECT_EQ(sampled_x, 319);
    EXPECT_EQ(sampled_y, 199);
}

// A press and its release queued together, which no sample saw held, show
// held in the next sample alone; the wheel's steps never do.
TEST_F(Input, ATapShowsHeldInOneSample)
{
    struct TapCase {
        std::vector<std::pair<Uint8, Uint8>> events;
        std::vector<int> samples;
    };
    const Uint8 down = SDL_MOUSEBUTTONDOWN, up = SDL_MOUSEBUTTONUP;
    const TapCase cases[] = {
        {{{down, SDL_BUTTON_LEFT}, {up, SDL_BUTTON_LEFT}}, {0, 1, 0}},
        {{{down, SDL_BUTTON_RIGHT}, {up, SDL_BUTTON_RIGHT}}, {0, 4, 0}},
        {{{down, SDL_BUTTON_LEFT}, {up, SDL_BUTTON_LEFT}, {down, SDL_BUTTON_MIDDLE}, {up, SDL_BUTTON_MIDDLE}},
         {0, 3, 0}},
        {{{down, SDL_BUTTON_WHEELUP}, {up, SDL_BUTTON_WHEELUP}, {down, SDL_BUTTON_WHEELDOWN}}, {0, 0, 0}},
        {{{up, SDL_BUTTON_LEFT}}, {0, 0, 0}},
    };
    for (const TapCase &c : cases) {
        for (auto [type, button] : c.events) push_button(type, button);
        EXPECT_EQ(three_samples(), c.samples) << "after " << c.events.size() << " button events";
    }
}
