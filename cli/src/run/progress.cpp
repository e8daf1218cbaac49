/*
 * Draws a progress line on standard error and rewrites it in place. Frames update the turn and
 * then share the time-limited redraw with plain ticks, so ticking between frames keeps the rate
 * and time left current.
 */
#include "run/progress.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace gridarena {

using Clock = std::chrono::steady_clock;

ProgressBar::ProgressBar(bool enabled, std::uint32_t turns)
    : enabled_(enabled), turns_(turns), start_(Clock::now()), last_draw_(start_) {}

void ProgressBar::frame(std::uint32_t frames) {
    // The opening frame is not a turn: 1 frame means turn 0. The test keeps 0 frames from wrapping
    // the unsigned value.
    turn_ = frames > 0 ? frames - 1 : 0;
    tick();
}

void ProgressBar::tick() {
    // The first frame shows at once; after that at most ten redraws a second.
    if (enabled_ && (!drawn_ || Clock::now() - last_draw_ >= std::chrono::milliseconds(100))) {
        draw();
    }
}

void ProgressBar::draw() {
    const auto now = Clock::now();
    last_draw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? turn_ / seconds : 0;
    constexpr int width = 30;
    // Turn 75 of 300 gives 7.5, cut to 7 filled cells; zero turns show a full bar.
    const int filled =
        turns_ > 0 ? static_cast<int>(width * static_cast<double>(turn_) / turns_) : width;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '.');
    std::string left = "--";
    if (rate > 0) {
        left = fmt::format("{:.0f}s", (turns_ - turn_) / rate);
    }
    // The trailing escape erases what a longer previous line left behind.
    fmt::print(stderr, "\r[{}] turn {}/{}  {:.1f} turns/s  {} left \x1b[K", bar, turn_, turns_,
               rate, left);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (drawn_) {
        fmt::print(stderr, "\r\x1b[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

} // namespace gridarena
