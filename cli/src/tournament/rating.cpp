#include "tournament/rating.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace gridarena {

std::vector<Rating> rate_match(const std::vector<Rating>& before, const std::vector<int>& ranks,
                               const RatingModel& model) {
    assert(before.size() == ranks.size());
    const double two_beta_sq = 2.0 * model.beta * model.beta;
    std::vector<Rating> after = before;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const double var_i = before[i].sigma * before[i].sigma;
        double omega = 0; // the move of the mean
        double delta = 0; // the share of the variance the match takes away
        for (std::size_t q = 0; q < before.size(); ++q) {
            if (q == i) {
                continue;
            }
            const double c = std::sqrt(var_i + before[q].sigma * before[q].sigma + two_beta_sq);
            // The chance that i beats q, computed from the difference so that large means
            // cannot overflow the exponentials.
            const double p = 1.0 / (1.0 + std::exp((before[q].mu - before[i].mu) / c));
            const double s = ranks[q] > ranks[i] ? 1.0 : ranks[q] == ranks[i] ? 0.5 : 0.0;
            const double gamma = before[i].sigma / c;
            omega += var_i / c * (s - p);
            delta += gamma * var_i / (c * c) * p * (1.0 - p);
        }
        after[i].mu = before[i].mu + omega;
        after[i].sigma = std::sqrt(var_i * std::max(1.0 - delta, model.kappa));
    }
    return after;
}

Proportion wilson_interval(double successes, double trials) {
    if (trials <= 0) {
        return {};
    }
    constexpr double z = 1.959963984540054; // the 97.5th percentile of the normal distribution
    const double p = successes / trials;
    const double z2n = z * z / trials;
    const double centre = (p + z2n / 2.0) / (1.0 + z2n);
    const double half =
        z / (1.0 + z2n) * std::sqrt(p * (1.0 - p) / trials + z * z / (4.0 * trials * trials));
    return {p, std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

} // namespace gridarena
