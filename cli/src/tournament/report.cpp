/*
 * Renders a tournament's standings and matches as JSON, CSV, plain text and an HTML page with its
 * styles and chart inline. The functions return their output and write no files. Ranked lists
 * follow standings.order(), which yields indexes into standings.entrants(); an entrant's colour
 * depends on that index and not on its rank, so the leaderboard, chart and legend agree. Match
 * rows refer to entrants and maps by index as well, so the tournament's entrants and those of the
 * standings must be in the same order.
 */
#include "tournament/report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace gridarena {

using json = nlohmann::ordered_json;

namespace {

// Keeps four decimals, so 23.45678 is written as 23.4568.
double rounded(double x) {
    return std::round(x * 1e4) / 1e4;
}

// Takes a share and not a percentage: 0.625 gives "62.5 %".
std::string percent(double x) {
    return fmt::format("{:.1f} %", 100.0 * x);
}

std::string csv_field(const std::string& text) {
    // Text without a comma, quote or line break goes out as it is. Otherwise the field is wrapped
    // in quotes and each inner quote doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string html(std::string_view text) {
    std::string out;
    // The input is walked once, so the ampersand of an inserted entity is not escaped again. Both
    // kinds of quote are replaced, which lets the result stand inside an attribute as well as
    // between tags.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A relative link made of our own folder names; each part is still escaped for the address.
std::string href(std::string_view path) {
    std::string out;
    // The bytes are taken as unsigned so that those above 127 print as two hex digits and not as a
    // negative number. A slash stays and keeps the path's parts apart, while a space becomes %20
    // and a percent sign %25.
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-';
        out += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return out;
}

// Indexed by entrant number modulo the size, so the eleventh entrant gets the first one's colour
// again.
constexpr std::array<std::string_view, 10> palette = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                                      "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
                                                      "#bcbd22", "#17becf"};

// Each entrant's mu after each match, with a band of one sigma around it. The mean is what a
// match moves: a loss never raises it, where mu - 3 sigma can still rise as sigma shrinks.
std::string rating_chart(const Standings& standings) {
    const auto& entrants = standings.entrants();
    // Starts at 1 because x() divides by it, even when no match has been counted.
    int last_id = 1;
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const auto& e : entrants) {
        for (const auto& point : e.history) {
            last_id = std::max(last_id, point.match);
            low = std::min(low, point.rating.mu - point.rating.sigma);
            high = std::max(high, point.rating.mu + point.rating.sigma);
        }
    }
    // Every entrant starts from the model's first belief, drawn at match 0.
    const RatingModel model;
    // This also gives the chart a finite range when no entrant has a history: 25 less and plus
    // 8.33, so about 16.67 to 33.33.
    low = std::min(low, model.mu - model.sigma);
    high = std::max(high, model.mu + model.sigma);
    // y() divides by the span, so it is kept at 1 or more.
    if (high - low < 1) {
        high = low + 1;
    }
    constexpr double width = 720, height = 260, left = 48, right = 12, top = 12, bottom = 28;
    // Match 0 lies on the left axis at 48 and the last match at 708. With ten matches, match 5
    // lies at 48 + 660 * 5 / 10 = 378.
    auto x = [&](int id) { return left + (width - left - right) * id / last_id; };
    // SVG's y grows downwards, so the scale is turned over: the highest value lands at 12 and the
    // lowest at 232.
    auto y = [&](double r) { return top + (height - top - bottom) * (high - r) / (high - low); };
    std::string svg = fmt::format(
        "<svg class=\"chart\" viewBox=\"0 0 {} {}\" xmlns=\"http://www.w3.org/2000/svg\" "
        "role=\"img\" aria-label=\"Rating mu after each match, with a band of one "
        "sigma\">\n",
        width, height);
    svg += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" class=\"axis\"/>\n", left,
                       height - bottom, width - right, height - bottom);
    svg += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" class=\"axis\"/>\n", left,
                       top, left, height - bottom);
    // Five evenly spaced values, both ends included: a range of 16.67 to 33.33 is labelled 16.7,
    // 20.8, 25.0, 29.2 and 33.3. The 4 added to the text's y sets its baseline a little below the
    // grid line, so the label looks centred on it.
    for (int i = 0; i <= 4; ++i) {
        const double r = low + (high - low) * i / 4;
        svg += fmt::format("<text x=\"{}\" y=\"{:.1f}\" class=\"tick\" "
                           "text-anchor=\"end\">{:.1f}</text>\n",
                           left - 4, y(r) + 4, r);
        svg += fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" "
                           "class=\"grid\"/>\n",
                           left, y(r), width - right, y(r));
    }
    svg += fmt::format("<text x=\"{}\" y=\"{}\" class=\"tick\" text-anchor=\"end\">match "
                       "{}</text>\n",
                       width - right, height - 8, last_id);
    for (std::size_t i = 0; i < entrants.size(); ++i) {
        // The starting belief comes first, so an entrant without matches still has one point. The
        // substr(1) below relies on that, as it needs a lower edge that is not empty.
        std::vector<std::pair<int, Rating>> points{{0, model.initial()}};
        for (const auto& point : entrants[i].history) {
            points.emplace_back(point.match, point.rating);
        }
        std::string line, upper, lower;
        for (const auto& [id, r] : points) {
            line += fmt::format("{}{:.1f},{:.1f}", line.empty() ? "" : " ", x(id), y(r.mu));
            upper += fmt::format("{:.1f},{:.1f} ", x(id), y(r.mu + r.sigma));
        }
        // The lower edge runs backwards so that the polygon goes out along the top of the band and
        // returns along the bottom. In forward order its outline would cross itself.
        for (auto it = points.rbegin(); it != points.rend(); ++it) {
            lower +=
                fmt::format(" {:.1f},{:.1f}", x(it->first), y(it->second.mu - it->second.sigma));
        }
        const auto colour = palette[i % palette.size()];
        // The upper edge ends with a space and the lower one begins with one; substr(1) drops the
        // second, leaving a single separator where they join.
        svg += fmt::format("<polygon class=\"band\" points=\"{}{}\" fill=\"{}\" "
                           "fill-opacity=\"0.15\" stroke=\"none\"/>\n",
                           upper, lower.substr(1), colour);
        // Browsers show the title element as a tooltip when the pointer is on the line.
        svg += fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" "
                           "stroke-width=\"2\"><title>{}</title></polyline>\n",
                           line, colour, html(entrants[i].name));
    }
    svg += "</svg>\n<div class=\"legend\">";
    // The legend picks colours by the same index as the lines above; the two must change together.
    for (std::size_t i = 0; i < entrants.size(); ++i) {
        svg += fmt::format("<span><span class=\"swatch\" style=\"background:{}\"></span>{}</span>",
                           palette[i % palette.size()], html(entrants[i].name));
    }
    return svg + "</div>\n";
}

// Joined to the page by plain concatenation and not passed as a format string, so its braces need
// no doubling.
constexpr std::string_view style = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; color: #222; background: #fafafa; }
h1 { font-size: 20px; margin: 0 0 4px; } h2 { font-size: 16px; margin: 24px 0 8px; }
.meta { color: #666; margin-bottom: 16px; }
table { border-collapse: collapse; background: #fff; }
th, td { padding: 3px 10px; border-bottom: 1px solid #e4e4e4; text-align: right; }
th { background: #f0f0f0; font-weight: 600; }
td.name, th.name { text-align: left; }
.swatch { display: inline-block; width: 10px; height: 10px; margin-right: 6px; border-radius: 2px; }
.chart { width: 100%; max-width: 760px; background: #fff; border: 1px solid #e4e4e4; }
.chart .axis { stroke: #888; } .chart .grid { stroke: #eee; }
.chart .tick { font-size: 11px; fill: #666; }
.legend { margin-top: 6px; } .legend > span { margin-right: 16px; white-space: nowrap; }
.failed { color: #b00020; } .status { color: #b00020; }
.matches td { font-variant-numeric: tabular-nums; }
.interval { color: #666; font-size: 12px; } td.fault { color: #b00020; }
)";

// Returns a finished table cell, which the caller inserts without escaping. Only a count other
// than 0 gets the class that colours it.
std::string fault_cell(int count) {
    return count == 0 ? "<td>0</td>" : fmt::format("<td class=\"fault\">{}</td>", count);
}

} // namespace

json leaderboard_json(const Standings& standings) {
    json list = json::array();
    // The objects carry no rank field: an entrant's place is its position in the list.
    for (auto i : standings.order()) {
        const auto& e = standings.entrants()[i];
        list.push_back(json{{"name", e.name},
                            {"rating", rounded(e.rating.conservative())},
                            {"mu", rounded(e.rating.mu)},
                            {"sigma", rounded(e.rating.sigma)},
                            {"matches", e.matches},
                            {"wins", e.wins},
                            {"draws", e.draws},
                            {"losses", e.losses},
                            {"mean_score", rounded(e.mean_score())},
                            {"crashed", e.faults.crashed},
                            {"timeouts", e.faults.timeouts},
                            {"refused", e.faults.refused},
                            {"unreadable", e.faults.unreadable}});
    }
    return json{{"matches", standings.matches_counted()},
                {"matches_without_healthy_entrant", standings.matches_without_healthy()},
                {"entrants", list}};
}

std::string matches_csv(const TournamentSpec& tournament, const std::vector<MatchRow>& rows) {
    std::string out = "id,map,seed,entrants,scores,ranks,statuses,folder\n";
    for (const auto& row : rows) {
        std::vector<std::string> names, scores, ranks, statuses;
        for (std::size_t i = 0; i < row.match.seats.size(); ++i) {
            names.push_back(tournament.entrants[row.match.seats[i]].name);
            if (row.placings) {
                // Placings are matched to seats by position, so they must be in seat order, as
                // place_entrants returns them. The joined columns then line up: the second name,
                // score, rank and status belong to the same entrant.
                const auto& p = (*row.placings)[i];
                scores.push_back(std::to_string(p.score));
                ranks.push_back(std::to_string(p.rank));
                statuses.push_back(p.status);
            }
        }
        std::string status = fmt::format("{}", fmt::join(statuses, ";"));
        // A match without placings leaves the scores and ranks columns empty, and the status
        // column tells why instead. An empty problem means that it was not played.
        if (!row.placings) {
            status = row.problem.empty() ? "not played" : "failed: " + row.problem;
        }
        // Names, statuses, map and folder may hold commas or quotes and go through csv_field after
        // joining, so that a whole list is one field. Scores and ranks are only digits, signs and
        // semicolons and need no quoting.
        out +=
            fmt::format("{},{},{},{},{},{},{},{}\n", row.match.id,
                        csv_field(tournament.maps[row.match.map].shown()), row.match.seed,
                        csv_field(fmt::format("{}", fmt::join(names, ";"))), fmt::join(scores, ";"),
                        fmt::join(ranks, ";"), csv_field(status), csv_field(row.folder));
    }
    return out;
}

std::string leaderboard_table(const Standings& standings, std::size_t limit) {
    // The heading is an ordinary first row, so it takes part in the column widths. A new column
    // must change the array size here and in widths.
    std::vector<std::array<std::string, 14>> rows{
        {"rank", "entrant", "rating", "mu", "sigma", "matches", "wins", "draws", "losses",
         "mean score", "crashed", "timeouts", "refused", "unreadable"}};
    int rank = 0;
    for (auto i : standings.order()) {
        // At this point rank counts the rows already added: a limit of 3 stops before the fourth
        // entrant, and a limit of 0 leaves just the heading.
        if (static_cast<std::size_t>(rank) >= limit) {
            break;
        }
        const auto& e = standings.entrants()[i];
        // The rank is the position in the order, so entrants with equal ratings still get
        // different numbers.
        rows.push_back({std::to_string(++rank), e.name,
                        fmt::format("{:.2f}", e.rating.conservative()),
                        fmt::format("{:.2f}", e.rating.mu), fmt::format("{:.2f}", e.rating.sigma),
                        std::to_string(e.matches), std::to_string(e.wins), std::to_string(e.draws),
                        std::to_string(e.losses), fmt::format("{:.1f}", e.mean_score()),
                        std::to_string(e.faults.crashed), std::to_string(e.faults.timeouts),
                        std::to_string(e.faults.refused), std::to_string(e.faults.unreadable)});
    }
    std::array<std::size_t, 14> widths{};
    // Every row must be measured before the first is printed, since a later entrant may widen a
    // column.
    for (const auto& r : rows) {
        for (std::size_t c = 0; c < r.size(); ++c) {
            widths[c] = std::max(widths[c], r[c].size());
        }
    }
    std::string out;
    for (const auto& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < r.size(); ++c) {
            // Column 1 holds the names and is aligned left; the others are aligned right so that
            // their digits line up.
            line += c == 1 ? fmt::format("{:<{}}", r[c], widths[c])
                           : fmt::format("{:>{}}", r[c], widths[c]);
            line += c + 1 < r.size() ? "  " : "";
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    }
    return out;
}

namespace {

std::string duel_line(const std::string& label, const Duel& d) {
    const auto rate = d.win_rate();
    // With no matches a percentage would say nothing, so the line states that instead.
    if (d.matches == 0) {
        return fmt::format("  {}: no matches\n", label);
    }
    return fmt::format("  {}: {} (95 % interval {} to {}) of {} match{}, {} won, {} drawn, {} "
                       "lost\n",
                       label, percent(rate.estimate), percent(rate.low), percent(rate.high),
                       d.matches, d.matches == 1 ? "" : "es", d.wins, d.draws, d.losses);
}

} // namespace

std::string duel_summary(const TournamentSpec& tournament, const Standings& standings) {
    // A duel exists only between two entrants; for other numbers the empty string lets a caller
    // print the result regardless.
    if (tournament.entrants.size() != 2) {
        return "";
    }
    std::string out = fmt::format("Win rate of {} against {} (a draw counts half):\n",
                                  tournament.entrants[0].name, tournament.entrants[1].name);
    out += duel_line("overall", standings.duel_overall());
    // With a single map its line would repeat the overall one.
    if (tournament.maps.size() > 1) {
        for (std::size_t m = 0; m < tournament.maps.size(); ++m) {
            out += duel_line(tournament.maps[m].shown(), standings.duel_on_map(m));
        }
    }
    return out;
}

std::string report_html(const TournamentSpec& tournament, const Standings& standings,
                        const std::vector<MatchRow>& rows) {
    const auto& entrants = standings.entrants();
    std::size_t failed = 0;
    for (const auto& row : rows) {
        // The bool adds 0 or 1. Rows with neither placings nor a problem are still unplayed and
        // are not counted as failed.
        failed += !row.placings && !row.problem.empty();
    }
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Tournament</title>\n<style>" +
                       std::string(style) + "</style>\n</head>\n<body>\n";
    page += "<h1>Tournament</h1>\n";
    // The first match number covers those in the standings and the second all rows, so failed and
    // unplayed matches account for a difference between them. The failed part is ready markup and
    // must not be escaped.
    page +=
        fmt::format("<div class=\"meta\">{} entrants, {} map{}, {} of {} matches played{}; "
                    "{} bot{} each, {} turns, seed {}</div>\n",
                    entrants.size(), tournament.maps.size(), tournament.maps.size() == 1 ? "" : "s",
                    standings.matches_counted(), rows.size(),
                    failed == 0 ? std::string()
                                : fmt::format(", <span class=\"failed\">{} failed</span>", failed),
                    tournament.bots, tournament.bots == 1 ? "" : "s", tournament.turns,
                    tournament.seed.value_or(0));

    page += "<h2>Leaderboard</h2>\n<table class=\"leaderboard\">\n<tr><th>rank</th><th "
            "class=\"name\">entrant</th><th>rating</th><th>mu</th><th>sigma</th><th>matches</"
            "th><th>wins</th><th>draws</th><th>losses</th><th>mean score</th><th>crashed</th>"
            "<th>timeouts</th><th>refused</th><th>unreadable</th></tr>\n";
    int rank = 0;
    for (auto i : standings.order()) {
        const auto& e = entrants[i];
        // The swatch uses i, the entrant's index, while the rank comes from the counter. Using the
        // rank for the colour would part the table from the chart.
        page += fmt::format(
            "<tr><td>{}</td><td class=\"name\"><span class=\"swatch\" "
            "style=\"background:{}\"></span>{}</td><td>{:.2f}</td><td>{:.2f}</td><td>{:.2f}</"
            "td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{:.1f}</td>{}{}{}{}</tr>\n",
            ++rank, palette[i % palette.size()], html(e.name), e.rating.conservative(), e.rating.mu,
            e.rating.sigma, e.matches, e.wins, e.draws, e.losses, e.mean_score(),
            fault_cell(e.faults.crashed), fault_cell(e.faults.timeouts),
            fault_cell(e.faults.refused), fault_cell(e.faults.unreadable));
    }
    page += "</table>\n<p class=\"meta\">Ranked by rating = mu &minus; 3 sigma (a skill the "
            "entrant has with high confidence). Crashed counts bots that crashed, were killed, "
            "closed their input or were lost at INIT; timeouts, refused and unreadable count "
            "answers that came too late, were too large or could not be read.</p>\n";
    if (const int none = standings.matches_without_healthy(); none > 0) {
        page += fmt::format("<p class=\"failed\">In {} of {} matches no entrant was healthy: "
                            "every one crashed, timed out or stopped playing.</p>\n",
                            none, standings.matches_counted());
    }

    if (entrants.size() == 2) {
        page += fmt::format("<h2>{} against {}</h2>\n<table>\n<tr><th class=\"name\">map</th>"
                            "<th>matches</th><th>won</th><th>drawn</th><th>lost</th><th>win "
                            "rate</th><th>95 % interval</th></tr>\n",
                            html(entrants[0].name), html(entrants[1].name));
        // The label is escaped here, so callers pass plain text, such as a map's shown name.
        auto duel_row = [&](const std::string& label, const Duel& d) {
            const auto rate = d.win_rate();
            page += fmt::format("<tr><td class=\"name\">{}</td><td>{}</td><td>{}</td><td>{}</"
                                "td><td>{}</td><td>{}</td><td>{} &ndash; {}</td></tr>\n",
                                html(label), d.matches, d.wins, d.draws, d.losses,
                                percent(rate.estimate), percent(rate.low), percent(rate.high));
        };
        duel_row("all maps", standings.duel_overall());
        // The size test in the condition skips the per-map rows when there is only one map, as
        // duel_summary does.
        for (std::size_t m = 0; m < tournament.maps.size() && tournament.maps.size() > 1; ++m) {
            duel_row(tournament.maps[m].shown(), standings.duel_on_map(m));
        }
        page += "</table>\n<p class=\"meta\">A draw counts half.</p>\n";
    }

    page += "<h2>Rating over the matches</h2>\n<p class=\"meta\">Each line is mu after each "
            "match; the band around it is one sigma either side.</p>\n" +
            rating_chart(standings);

    page +=
        "<h2>Head to head</h2>\n<p class=\"meta\">How often the row's entrant finished "
        "ahead of the column's in the matches both played (a tie counts half), its 95 % interval, "
        "and how many those matches were.</p>\n<table>\n<tr><th class=\"name\"></th>";
    // The same order serves for columns and rows, which puts the dashes for an entrant against
    // itself on the diagonal.
    const auto order = standings.order();
    for (auto j : order) {
        page += fmt::format("<th>{}</th>", html(entrants[j].name));
    }
    page += "</tr>\n";
    for (auto i : order) {
        page += fmt::format("<tr><td class=\"name\">{}</td>", html(entrants[i].name));
        for (auto j : order) {
            const auto& h = standings.head_to_head(i, j);
            // Pairs that never met get a dash too, since an interval over no matches would be the
            // whole range from 0 to 100 %.
            if (i == j || h.met == 0) {
                page += "<td>&ndash;</td>";
            } else {
                // A tie adds a half to the wins, so 4 wins and 2 ties in 8 matches are 5 of 8:
                // 62.5 % with an interval of 30.6 % to 86.3 %.
                const auto rate = wilson_interval(h.won, h.met);
                page += fmt::format("<td>{} <span class=\"interval\">({} &ndash; {})</span> "
                                    "({})</td>",
                                    percent(rate.estimate), percent(rate.low), percent(rate.high),
                                    h.met);
            }
        }
        page += "</tr>\n";
    }
    page += "</table>\n";

    page += "<h2>Matches</h2>\n<table class=\"matches\">\n<tr><th>match</th><th "
            "class=\"name\">map</th><th>seed</th><th class=\"name\">entrants (score, "
            "place)</th><th class=\"name\">replay</th></tr>\n";
    for (const auto& row : rows) {
        // Each cell is built as markup with its names and statuses already escaped, so the joined
        // list goes into the page as it is.
        std::vector<std::string> cells;
        for (std::size_t s = 0; s < row.match.seats.size(); ++s) {
            std::string cell = html(entrants[row.match.seats[s]].name);
            if (row.placings) {
                const auto& p = (*row.placings)[s];
                // Gives the score and then the place in brackets: "12 (1)" is a score of 12 and
                // first place.
                cell += fmt::format(" {} ({})", p.score, p.rank);
                if (p.status != "ok") {
                    cell += fmt::format(" <span class=\"status\">{}</span>", html(p.status));
                }
            }
            cells.push_back(cell);
        }
        std::string replay;
        // A replay page wins over any other text. Without one, a match with placings leaves the
        // cell empty, and one without says whether it failed or was not played.
        if (!row.replay_page.empty()) {
            replay = fmt::format("<a href=\"{}\">watch</a>", href(row.replay_page));
        } else if (!row.placings) {
            replay = row.problem.empty() ? std::string("not played")
                                         : fmt::format("<span class=\"failed\">failed: {}</span>",
                                                       html(row.problem));
        }
        page += fmt::format("<tr><td>{}</td><td class=\"name\">{}</td><td>{}</td><td "
                            "class=\"name\">{}</td><td class=\"name\">{}</td></tr>\n",
                            row.match.id, html(tournament.maps[row.match.map].shown()),
                            row.match.seed, fmt::join(cells, ", "), replay);
    }
    page += "</table>\n</body>\n</html>\n";
    return page;
}

} // namespace gridarena
