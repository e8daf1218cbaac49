/*
 * Keeps an estimate of skill and a record for each version of one competition, moved forward a
 * match at a time. Known ratings are loaded with set, then matches go through apply, which writes
 * to the same map. The order of matches changes the numbers, since each one starts from what the
 * earlier ones left.
 */
#include "ladder/ladder_rating.hpp"

#include <algorithm>
#include <cmath>

namespace gridarena::ladder {

LadderRatings::LadderRatings(LadderModel model, std::map<std::int64_t, VersionKey> versions)
    : model_(model), versions_(std::move(versions)) {}

void LadderRatings::set(std::int64_t version, const VersionRating& rating) {
    rated_[version] = rating;
}

Rating LadderRatings::start_of(std::int64_t version) const {
    if (model_.new_versions == NewVersions::Fresh) {
        return model_.model.initial();
    }
    const auto key = versions_.find(version);
    if (key == versions_.end()) {
        return model_.model.initial();
    }
    // The bot's newest version before this one that has a rating so far.
    const VersionRating* previous = nullptr;
    // Starting from 0 means only numbers from 1 up can be picked. The map runs by id, so all of it
    // is searched.
    int previous_number = 0;
    for (const auto& [id, rating] : rated_) {
        const auto other = versions_.find(id);
        if (other != versions_.end() && other->second.bot == key->second.bot &&
            other->second.number < key->second.number && other->second.number > previous_number) {
            previous = &rating;
            previous_number = other->second.number;
        }
    }
    if (previous == nullptr) {
        return model_.model.initial();
    }
    Rating start = previous->rating;
    // Variances add: a sigma of 3 and a widen of 4 give 5, capped at the model's own sigma.
    start.sigma = std::min(model_.model.sigma,
                           std::sqrt(start.sigma * start.sigma + model_.widen * model_.widen));
    return start;
}

Rating LadderRatings::current(std::int64_t version) const {
    const auto it = rated_.find(version);
    return it != rated_.end() ? it->second.rating : start_of(version);
}

std::vector<SeatChange> LadderRatings::apply(std::int64_t seq, const std::vector<RatedSeat>& seats) {
    std::vector<Rating> before;
    std::vector<Rating> widened;
    std::vector<int> places;
    for (const auto& seat : seats) {
        const Rating r = current(seat.version);
        before.push_back(r);
        // Only the calculation sees the widened sigma; the change reported keeps the one from
        // before.
        widened.push_back({r.mu, std::sqrt(r.sigma * r.sigma + model_.tau * model_.tau)});
        places.push_back(seat.place);
    }
    const auto after = rate_match(widened, places, model_.model);
    // Places 1, 1, 3 make two draws and a loss; places 1, 2, 3 make a win and two losses.
    const auto firsts = std::ranges::count(places, 1);
    std::vector<SeatChange> changes;
    for (std::size_t i = 0; i < seats.size(); ++i) {
        auto& entry = rated_[seats[i].version];
        entry.rating = after[i];
        ++entry.matches;
        if (places[i] != 1) {
            ++entry.losses;
        } else if (firsts == 1) {
            ++entry.wins;
        } else {
            ++entry.draws;
        }
        entry.last_seq = seq;
        changes.push_back({before[i], after[i]});
    }
    return changes;
}

double match_quality(const Rating& a, const Rating& b, const RatingModel& model) {
    // Equal means with both sigmas 0 give exactly 1.
    const double spread = 2.0 * model.beta * model.beta + a.sigma * a.sigma + b.sigma * b.sigma;
    const double gap = a.mu - b.mu;
    return std::sqrt(2.0 * model.beta * model.beta / spread) * std::exp(-gap * gap / (2.0 * spread));
}

} // namespace gridarena::ladder
