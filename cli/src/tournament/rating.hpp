#pragma once

#include <vector>

namespace gridarena {

/// A skill belief: a mean and a standard deviation.
struct Rating {
    double mu = 25.0;
    double sigma = 25.0 / 3.0;
    /// The conservative estimate the leaderboard is ordered by.
    [[nodiscard]] double conservative() const { return mu - 3.0 * sigma; }
};

/// The constants of the rating model (Weng and Lin's Bayesian approximation, Bradley-Terry
/// model with full pairing, one player per side).
struct RatingModel {
    double mu = 25.0;
    double sigma = 25.0 / 3.0;
    double beta = 25.0 / 6.0; // spread of one performance around the skill
    double kappa = 1e-4;      // the least a variance may keep of itself in one update
    /// Added to each sigma (as a variance) before every match, so that a skill that changes
    /// during a long tournament can still be followed; 0 treats skill as fixed.
    double tau = 0;
    [[nodiscard]] Rating initial() const { return {mu, sigma}; }
};

/// The ratings after one free-for-all match. `ranks[i]` is the place of `before[i]` (1 best,
/// equal values tie); every player is compared with every other.
[[nodiscard]] std::vector<Rating> rate_match(const std::vector<Rating>& before,
                                             const std::vector<int>& ranks,
                                             const RatingModel& model);

/// A share with its 95 % Wilson score interval.
struct Proportion {
    double estimate = 0;
    double low = 0;
    double high = 1;
};

/// `successes` may be fractional (a draw counts half); `trials` 0 gives the whole interval.
[[nodiscard]] Proportion wilson_interval(double successes, double trials);

} // namespace gridarena
