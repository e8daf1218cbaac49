/*
 * Turns match placings into ratings, win counts, pairwise tallies and a per-map duel between the
 * first two entrants. add updates all of these for one match, while order and duel_overall compute
 * their answers from that state on request. Each rating builds on the one before, so the order of
 * add calls matters.
 */
#include "tournament/standings.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace gridarena {

Standings::Standings(std::vector<std::string> entrants, std::size_t maps, RatingModel model)
    : model_(model), h2h_(entrants.size() * entrants.size()), duels_(maps) {
    for (auto& name : entrants) {
        EntrantStanding s;
        s.name = std::move(name);
        s.rating = model_.initial();
        entrants_.push_back(std::move(s));
    }
}

void Standings::add(const ScheduledMatch& match, const std::vector<Placing>& placings) {
    const auto& seats = match.seats;
    std::vector<Rating> before;
    std::vector<int> ranks;
    for (std::size_t i = 0; i < seats.size(); ++i) {
        Rating r = entrants_[seats[i]].rating;
        // Variances add, so sigma 3 with tau 4 becomes 5; a tau of 0 changes nothing.
        r.sigma = std::sqrt(r.sigma * r.sigma + model_.tau * model_.tau);
        before.push_back(r);
        ranks.push_back(placings[i].rank);
    }
    const auto after = rate_match(before, ranks, model_);
    const int firsts = static_cast<int>(std::ranges::count(ranks, 1));
    for (std::size_t i = 0; i < seats.size(); ++i) {
        auto& s = entrants_[seats[i]];
        s.rating = after[i];
        ++s.matches;
        s.score_sum += static_cast<double>(placings[i].score);
        s.faults += placings[i].faults;
        // Two entrants sharing rank 1 both get a draw, and the others in that match a loss.
        if (ranks[i] != 1) {
            ++s.losses;
        } else if (firsts == 1) {
            ++s.wins;
        } else {
            ++s.draws;
        }
        s.history.push_back({match.id, s.rating});
        for (std::size_t j = 0; j < seats.size(); ++j) {
            if (j == i) {
                continue;
            }
            // Row is the entrant, column the opponent: of 4 entrants, 2 against 1 is cell 9. The
            // loops visit each pair from both sides, so the two cells share one point per meeting.
            auto& h = h2h_[seats[i] * entrants_.size() + seats[j]];
            ++h.met;
            h.won += ranks[i] < ranks[j] ? 1.0 : ranks[i] == ranks[j] ? 0.5 : 0.0;
        }
    }
    // Other entrants may sit in the match too; only the ranks of these two are compared, and the
    // lower one wins.
    const auto first = std::ranges::find(seats, std::size_t{0});
    const auto second = std::ranges::find(seats, std::size_t{1});
    if (first != seats.end() && second != seats.end()) {
        const int a = ranks[static_cast<std::size_t>(first - seats.begin())];
        const int b = ranks[static_cast<std::size_t>(second - seats.begin())];
        auto& duel = duels_[match.map];
        ++duel.matches;
        (a < b ? duel.wins : a == b ? duel.draws : duel.losses) += 1;
    }
    ++counted_;
    if (std::ranges::all_of(placings, [](const Placing& p) { return forfeits(p.status); })) {
        ++without_healthy_;
    }
}

std::vector<std::size_t> Standings::order() const {
    std::vector<std::size_t> order(entrants_.size());
    std::iota(order.begin(), order.end(), 0);
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
        const double ra = entrants_[a].rating.conservative();
        const double rb = entrants_[b].rating.conservative();
        // Equal ratings fall through to the name, since this sort does not keep equal elements in
        // place.
        if (ra != rb) {
            return ra > rb;
        }
        return entrants_[a].name < entrants_[b].name;
    });
    return order;
}

Duel Standings::duel_overall() const {
    Duel total;
    for (const auto& d : duels_) {
        total.matches += d.matches;
        total.wins += d.wins;
        total.draws += d.draws;
        total.losses += d.losses;
    }
    return total;
}

} // namespace gridarena
