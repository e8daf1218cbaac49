#pragma once

#include <chrono>
#include <cstdint>

namespace gridarena {

/// The one-line progress display on standard error: turn, turns per second, time left.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::uint32_t turns);
    /// Frames received so far (the opening frame, then one per turn).
    void frame(std::uint32_t frames);
    /// Redraws when enough time has passed.
    void tick();
    /// Clears the line.
    void finish();

private:
    void draw();

    bool enabled_;
    std::uint32_t turns_;
    std::uint32_t turn_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

} // namespace gridarena
