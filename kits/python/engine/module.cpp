// gridarena_engine: the game engine stepped inside Python (gridarena/env.py is its face).

#include "batch.hpp"
#include "bot_view.hpp"
#include "env_match.hpp"
#include "run/bot_environment.hpp"
#include "run/outcome.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;
using gridarena::env::BotView;
using gridarena::env::EnvMatch;
using gridarena::env::EnvSettings;
using gridarena::env::ViewShape;

namespace {

using Floats = py::array_t<float, py::array::c_style>;
using Bytes = py::array_t<std::uint8_t, py::array::c_style>;

// The grid as floats, or a byte a cell.
py::array grid_of(const BotView& view, bool bytes = false) {
    const int side = view.shape().side();
    const std::vector<py::ssize_t> shape{
        static_cast<py::ssize_t>(gridarena::env::grid_channels.size()),
        static_cast<py::ssize_t>(side), static_cast<py::ssize_t>(side)};
    if (bytes) {
        // The pointer's type picks the fill_grid overload, so both branches share one shape:
        // channels first, then two equal sides. NumPy does not clear the memory of a new array, so
        // what Python reads is exactly what fill_grid writes into it.
        Bytes out(shape);
        view.fill_grid(out.mutable_data());
        return out;
    }
    Floats out(shape);
    view.fill_grid(out.mutable_data());
    return out;
}

// Makes a new one-dimensional array at each call, so Python can keep it while the view moves on to
// later turns. Its length is the number of state_fields, whatever the view's shape.
Floats state_of(const BotView& view) {
    Floats out(static_cast<py::ssize_t>(gridarena::env::state_fields.size()));
    view.fill_state(out.mutable_data());
    return out;
}

// Unlike the state, the mask's length depends on the view's shape, so two views of different
// shapes give masks that cannot be stacked. A byte stands for each entry.
Bytes mask_of(const BotView& view) {
    Bytes out(static_cast<py::ssize_t>(view.shape().mask_size()));
    view.fill_mask(out.mutable_data());
    return out;
}

// Carries the view's own error text into a Python ValueError, so that Python code sees an
// exception where the C++ returns an std::expected. Does nothing on success.
void check(const std::expected<void, std::string>& done) {
    if (!done) {
        throw py::value_error(done.error());
    }
}

// The seat a call names, checked: a bad number is the caller's mistake, not a crash.
std::size_t seat_checked(const EnvMatch& match, std::size_t seat) {
    // EnvMatch indexes its per-seat vectors with [] and no check of its own, as in stats(), so a
    // seat number from Python has to pass here first. With 3 seats, 2 passes and 3 raises
    // IndexError. A negative number does not convert to std::size_t and is turned away by pybind11
    // before the call.
    if (seat >= match.seats().size()) {
        throw py::index_error("no seat " + std::to_string(seat));
    }
    return seat;
}

const BotView& view_checked(const EnvMatch& match, std::size_t seat) {
    // The number is checked before the lookup, which keeps two mistakes apart: an unknown seat
    // raises IndexError, a real seat that has no view raises ValueError. The reference points into
    // the match, so callers use it within the call and hand Python copies.
    const BotView* view = match.view(seat_checked(match, seat));
    if (view == nullptr) {
        throw py::value_error("seat " + std::to_string(seat) + " is not one of ours");
    }
    return *view;
}

// Gives a dict of dicts keyed by program name, or an empty dict when the match has no program
// seats object. The values are copies taken now; a later call is needed to see what changed since.
py::dict records_of(const EnvMatch& match) {
    py::dict out;
    if (const auto* programs = match.programs()) {
        const auto& records = programs->records();
        // The index serves twice, for the record and for log_of, so both must list the programs in
        // the same order.
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& r = records[i];
            py::dict d;
            d["gone"] = r.gone;
            d["killed_by_runner"] = r.killed_by_runner;
            d["ended_early"] = r.ended_early;
            d["timeouts"] = r.timeouts;
            d["refused"] = r.refused;
            d["not_understood"] = r.not_understood;
            d["lost_at_init"] = r.lost_at_init;
            d["never_entered"] = r.never_entered;
            // Bytes rather than str: a program may print anything, and text that is not valid
            // UTF-8 would make the conversion to str raise.
            d["log"] = py::bytes(programs->log_of(i));
            // In the runner's words, as its results.json has them.
            d["status"] =
                std::string(gridarena::status_name(gridarena::bot_status(r, match.over())));
            out[py::str(r.name)] = d;
        }
    }
    return out;
}

// A match for a row of a batch, whose arrays must have the shape of the batch's (the first
// row's that has a view of ours sets it).
EnvMatch* row_match(const py::object& object, std::optional<ViewShape>& shape) {
    // pybind11 casts None to a null pointer, which the loop below would follow, so None is refused
    // by hand. An object of another type makes the cast itself throw.
    if (object.is_none()) {
        throw py::value_error("a match is None");
    }
    // The pointer is borrowed: the Python object still owns the match, so whoever keeps the
    // pointer must also keep the object.
    auto* match = object.cast<EnvMatch*>();
    // Goes through all the seats, since views may sit on some of them only. With `shape` still
    // empty, the first view found sets it; a later view of radius 5 after one of radius 10 then
    // throws. A match without views leaves `shape` as it was and is accepted here.
    for (std::size_t seat = 0; seat < match->seats().size(); ++seat) {
        if (const BotView* view = match->view(seat)) {
            if (shape && !(view->shape() == *shape)) {
                throw py::value_error("the matches' arrays differ in shape");
            }
            shape = view->shape();
        }
    }
    return match;
}

// A batch and the Python matches it steps, kept alive while they are its rows; the batch's
// threads end before the matches go.
struct BatchRows {
    // `matches` and `rows` must list the same matches in the same order: row i of the batch is the
    // pointer taken from held[i], and `replace` changes both under one index.
    BatchRows(std::vector<py::object> matches, std::vector<EnvMatch*> rows, ViewShape view_shape,
              unsigned threads, bool count_cpu)
        : held(std::move(matches)), shape(view_shape),
          batch(std::make_unique<gridarena::env::Batch>(std::move(rows), view_shape, threads,
                                                        count_cpu)) {}

    // Declared before `batch` on purpose: members are destroyed in reverse order, so the batch
    // goes first and these references, which keep its row pointers valid, are dropped last. Moving
    // this member below `batch` would break that.
    std::vector<py::object> held;
    ViewShape shape;
    std::unique_ptr<gridarena::env::Batch> batch;
};

} // namespace

PYBIND11_MODULE(gridarena_engine, m) {
    m.doc() = "The Gridarena engine stepped in process; use gridarena.env.";

    // The names go out as a tuple, so Python cannot alter the list. Its length is the first
    // dimension of a grid, or the second of a batch's grids, after the row.
    py::list channels;
    for (const auto name : gridarena::env::grid_channels) {
        channels.append(py::str(std::string(name)));
    }
    m.attr("GRID_CHANNELS") = py::tuple(channels);
    py::list fields;
    for (const auto name : gridarena::env::state_fields) {
        fields.append(py::str(std::string(name)));
    }
    m.attr("STATE_FIELDS") = py::tuple(fields);
    // A count, not the moves themselves: the move of an action runs from 0 to MOVES - 1, which is
    // what the batch's step checks.
    m.attr("MOVES") = py::int_(gridarena::env::move_steps.size());
    m.def(
        "replay_side_by_side",
        [](const std::vector<const EnvMatch*>& matches, bool previous) {
            // Each entry holds pointers to the match's own configuration and replies, so nothing
            // is copied however long the matches were. The matches must therefore not be stepped
            // or restarted by another thread until the replay returns.
            std::vector<gridarena::env::Recorded> recorded;
            for (const EnvMatch* match : matches) {
                // A None in the Python list arrives as a null pointer, refused here before its
                // members are read.
                if (match == nullptr) {
                    throw py::value_error("a match is None");
                }
                recorded.push_back(
                    previous
                        ? gridarena::env::Recorded{&match->previous().configuration,
                                                   &match->previous().replies}
                        : gridarena::env::Recorded{&match->configuration(), &match->replies()});
            }
            gridarena::env::Replayed replayed;
            {
                // The replay needs only the C++ pointers gathered above, so other Python threads
                // may run meanwhile. The inner block ends the release before make_tuple, which
                // creates Python objects and needs the GIL.
                py::gil_scoped_release free;
                replayed = gridarena::env::replay_side_by_side(recorded);
            }
            return py::make_tuple(replayed.cpu_seconds, replayed.messages);
        },
        py::arg("matches"), py::arg("previous") = false,
        "Plays the matches (or the ones before their restart) again from their kept replies, "
        "side by side as a batch plays them, with nothing but the engine: (CPU seconds, "
        "messages). Needs keep_replies.");
    m.def("bot_ids", &gridarena::server_bot_ids, py::arg("names"), py::arg("seed"),
          "The id the server gives each bot of a match, as the runner tells the bots.");

    // Stands apart from any match: Python feeds it the INIT and TURN texts itself and reads the
    // arrays through the same helpers as Match uses, so the two give the same layout.
    py::class_<BotView>(m, "View", "What one bot knows from its INIT and TURN messages, as arrays.")
        .def(py::init([](int radius, int enemy_slots, int zone_slots) {
                 // The limits are checked before a shape is made of the numbers, because array
                 // sizes follow from it and a negative or huge value would reach the allocations.
                 // Both ends are allowed: 200 passes, 201 raises; 64 slots pass, 65 raise.
                 if (radius < 0 || radius > 200 || enemy_slots < 0 || enemy_slots > 64 ||
                     zone_slots < 0 || zone_slots > 64) {
                     throw py::value_error("radius 0 to 200, enemy and zone slots 0 to 64");
                 }
                 return BotView(ViewShape{radius, enemy_slots, zone_slots});
             }),
             py::arg("radius") = 10, py::arg("enemy_slots") = 4, py::arg("zone_slots") = 4)
        .def("init", [](BotView& v, const std::string& text) { check(v.init(text)); })
        .def("turn", [](BotView& v, const std::string& text) { check(v.turn(text)); })
        .def("grid", &grid_of, py::arg("bytes") = false,
             "The grid: float32, or uint8 with bytes (the same values).")
        .def("state", &state_of)
        .def("mask", &mask_of)
        .def("orders", &BotView::orders, py::arg("move"), py::arg("act"))
        .def_property_readonly("has_map", &BotView::has_map)
        .def_property_readonly("side", [](const BotView& v) { return v.shape().side(); })
        .def_property_readonly("act_count", [](const BotView& v) { return v.shape().act_count(); });

    // Must be registered before Match: the default value of Match's `terrains` argument is
    // converted to a Python object when that constructor is defined, and fails for a type pybind11
    // does not know yet. The shared_ptr holder lets Python and several matches own one object
    // together, so it lives until the last of them lets go.
    py::class_<gridarena::env::Terrains, std::shared_ptr<gridarena::env::Terrains>>(
        m, "Terrains",
        "The grids' terrains, made once for the matches that share it and play the same map.")
        .def(py::init<>());

    // The cycle is advance, then answer or answer_action, then advance again, until advance gives
    // None. play_action and step_action fold that cycle into one call, to cross between Python and
    // C++ less often. The Python object is the match's sole owner; a Batch borrows the match and
    // keeps the object alive meanwhile.
    py::class_<EnvMatch>(m, "Match", "One match of the real engine, stepped from Python.")
        .def(py::init([](std::vector<std::string> names, std::string map_file, std::uint32_t turns,
                         std::int32_t seed,
                         const std::vector<
                             std::tuple<std::string, std::vector<std::string>, std::string>>&
                             programs,
                         std::vector<std::string> viewed, std::vector<std::string> random_bots,
                         int radius, int enemy_slots,
                         int zone_slots, std::optional<int> init_ms, std::optional<int> turn_ms,
                         std::uint64_t answer_bytes, std::optional<std::uint64_t> memory_mb,
                         bool keep_frames, bool keep_log, bool keep_replies,
                         std::shared_ptr<gridarena::env::Terrains> terrains) {
                 EnvSettings settings;
                 settings.names = std::move(names);
                 settings.map_file = std::move(map_file);
                 settings.turns = turns;
                 settings.seed = seed;
                 // Each tuple is (name, command as a list of words, base), in the order of
                 // ProgramSeat's fields. The entries are copied, as `programs` is a const
                 // reference.
                 for (const auto& [name, command, base] : programs) {
                     settings.programs.push_back({name, command, base});
                 }
                 // None from Python arrives as an empty optional and is passed on as such. That
                 // differs from leaving the argument out, which gives the defaults at the end of
                 // this definition: 2000 and 200 for the times, 1024 for the memory.
                 settings.limits.router.init_ms = init_ms;
                 settings.limits.router.turn_ms = turn_ms;
                 settings.limits.router.answer_bytes = answer_bytes;
                 settings.limits.memory_mb = memory_mb;
                 settings.viewed = std::move(viewed);
                 settings.random_bots = std::move(random_bots);
                 settings.shape = ViewShape{radius, enemy_slots, zone_slots};
                 settings.keep_frames = keep_frames;
                 settings.keep_log = keep_log;
                 settings.keep_replies = keep_replies;
                 settings.terrains = std::move(terrains);
                 // Declared outside the block so that it outlives the GIL's release. By then every
                 // argument is a plain C++ value in `settings`, so create can load the map and
                 // start the programs while other Python threads run.
                 std::expected<std::unique_ptr<EnvMatch>, std::string> made;
                 {
                     py::gil_scoped_release free;
                     made = EnvMatch::create(settings);
                 }
                 if (!made) {
                     throw py::value_error(made.error());
                 }
                 // Hands the unique_ptr itself to pybind11, since an EnvMatch can be neither
                 // copied nor moved.
                 return std::move(*made);
             }),
             py::arg("names"), py::arg("map_file"), py::arg("turns"), py::arg("seed"),
             py::arg("programs") = std::vector<
                 std::tuple<std::string, std::vector<std::string>, std::string>>{},
             py::arg("viewed") = std::vector<std::string>{},
             py::arg("random_bots") = std::vector<std::string>{}, py::arg("radius") = 10,
             py::arg("enemy_slots") = 4, py::arg("zone_slots") = 4, py::arg("init_ms") = 2000,
             py::arg("turn_ms") = 200, py::arg("answer_bytes") = 65536,
             py::arg("memory_mb") = 1024, py::arg("keep_frames") = true,
             py::arg("keep_log") = true, py::arg("keep_replies") = false,
             py::arg("terrains") = std::shared_ptr<gridarena::env::Terrains>{})
        .def(
            "advance",
            [](EnvMatch& match) -> py::object {
                std::optional<gridarena::env::Question> question;
                {
                    // Other matches play on other threads meanwhile.
                    py::gil_scoped_release free;
                    question = match.advance();
                }
                // An empty question means that the match has ended, and becomes None, on which a
                // Python loop can stop.
                if (!question) {
                    return py::none();
                }
                // The message text is left out, since the question's string_view holds only until
                // the answer. Python fetches a copy with `text` or `observe` when it wants one.
                return py::make_tuple(question->seat, question->init);
            },
            "Plays on until a seat answered from Python must answer: (seat, is INIT), or None "
            "at the end.")
        .def(
            "answer",
            [](EnvMatch& match, const std::string& text) {
                // waiting() turns false as soon as an answer is given, so a second answer to the
                // same question raises too, as does one before the first advance. The message
                // tells a finished match from a call made out of turn.
                if (!match.waiting()) {
                    throw std::runtime_error(match.over() ? "the match is over"
                                                          : "no question waits for an answer");
                }
                match.answer(text);
            },
            py::arg("text"))
        .def(
            "answer_action",
            [](EnvMatch& match, std::size_t seat, int move, int act) {
                // waiting() has to be tested first: waiting_seat() gives 0 when there is no
                // question, so seat 0 would pass the comparison alone. Naming the seat catches a
                // caller that has lost track of whose turn it is.
                if (!match.waiting() || match.waiting_seat() != seat) {
                    throw std::runtime_error(match.over() ? "the match is over"
                                                          : "that seat is not asked to answer");
                }
                (void)view_checked(match, seat);
                // Reached only for a seat with a view, thanks to the check just above. Without
                // one, answer_action would quietly answer with no orders, and the caller would
                // never learn that the action was lost.
                match.answer_action(move, act);
            },
            py::arg("seat"), py::arg("move"), py::arg("act"),
            "Answers with the orders of the action (move, act).")
        .def(
            "play_action",
            [](EnvMatch& match, std::size_t seat, int move, int act) -> py::object {
                // The same checks as answer_action, made while the GIL is held and before anything
                // changes, so a refused call leaves the question waiting and the match where it
                // was.
                if (!match.waiting() || match.waiting_seat() != seat) {
                    throw std::runtime_error(match.over() ? "the match is over"
                                                          : "that seat is not asked to answer");
                }
                (void)view_checked(match, seat);
                std::optional<gridarena::env::Question> question;
                {
                    // One release covers both calls. The answer must come first, because advance
                    // plays on from it; the question that comes back may be for another seat than
                    // the one that acted.
                    py::gil_scoped_release free;
                    match.answer_action(move, act);
                    question = match.advance();
                }
                if (!question) {
                    return py::none();
                }
                return py::make_tuple(question->seat, question->init);
            },
            py::arg("seat"), py::arg("move"), py::arg("act"),
            "answer_action, then advance, in one call.")
        .def(
            "step_action",
            [](EnvMatch& match, std::size_t seat, int move, int act, bool bytes) {
                if (!match.waiting() || match.waiting_seat() != seat) {
                    throw std::runtime_error(match.over() ? "the match is over"
                                                          : "that seat is not asked to answer");
                }
                (void)view_checked(match, seat);
                // Kept outside the block because the results below are Python objects, built from
                // it once the GIL is held again.
                std::optional<gridarena::env::Question> question;
                {
                    py::gil_scoped_release free;
                    match.answer_action(move, act);
                    question = match.advance();
                }
                py::object asked = py::none();
                py::object shown = py::none();
                if (question) {
                    asked = py::make_tuple(question->seat, question->init);
                    // The arrays are those of the seat asked next, not of `seat`, which has just
                    // acted. If seat 0 acted and seat 1 is now asked, `shown` is seat 1's view. It
                    // stays None at an INIT, for a seat without a view and at the end of the
                    // match.
                    if (const BotView* view = match.view(question->seat);
                        view != nullptr && !question->init) {
                        shown = py::make_tuple(grid_of(*view, bytes), state_of(*view),
                                               mask_of(*view),
                                               py::bytes(match.last_message(question->seat)));
                    }
                }
                // Taken for the seat that acted, and after advance, so the counts include what
                // happened while the match played on. The order of the fields is the same as in
                // `stats`; a change to one tuple has to be made in the other.
                const auto& s = match.stats(seat);
                return py::make_tuple(asked, shown, match.scores(),
                                      py::make_tuple(s.turns, s.not_understood, s.refused,
                                                     s.deaths, s.too_large, s.stopped),
                                      match.turn());
            },
            py::arg("seat"), py::arg("move"), py::arg("act"), py::arg("bytes") = false,
            "play_action, then what a step reads after it, in one call: (the question as "
            "play_action gives it, (grid, state, mask, text) of the seat asked when it has a "
            "view and the question is a TURN, else None, scores, the stats of `seat`, turn).")
        .def(
            "observe",
            [](const EnvMatch& match, std::size_t seat, bool bytes) {
                // Needs no waiting question: it reads what the seat was last sent. The four values
                // are copies, so they stay as they are when the match goes on.
                const BotView& view = view_checked(match, seat);
                return py::make_tuple(grid_of(view, bytes), state_of(view), mask_of(view),
                                      py::bytes(match.last_message(seat)));
            },
            py::arg("seat"), py::arg("bytes") = false,
            "The seat's arrays and message: (grid, state, mask, text); the grid a byte a cell "
            "with bytes.")
        .def("text", [](const EnvMatch& match,
                        std::size_t seat) { return py::bytes(match.last_message(seat_checked(match, seat))); })
        .def(
            "grid",
            [](const EnvMatch& match, std::size_t seat, bool bytes) {
                return grid_of(view_checked(match, seat), bytes);
            },
            py::arg("seat"), py::arg("bytes") = false)
        .def("state", [](const EnvMatch& match, std::size_t seat) {
            return state_of(view_checked(match, seat));
        })
        .def("mask", [](const EnvMatch& match, std::size_t seat) {
            return mask_of(view_checked(match, seat));
        })
        .def("orders", [](const EnvMatch& match, std::size_t seat, int move, int act) {
            // Only reads the view: the orders of an action are returned without being given to the
            // match, and a waiting question goes on waiting.
            return view_checked(match, seat).orders(move, act);
        })
        .def("stats",
             [](const EnvMatch& match, std::size_t seat) {
                 // Six values in the same order as the stats of step_action; too_large_in_a_row is
                 // not passed on.
                 const auto& s = match.stats(seat_checked(match, seat));
                 return py::make_tuple(s.turns, s.not_understood, s.refused, s.deaths,
                                       s.too_large, s.stopped);
             })
        .def_property_readonly("seats", &EnvMatch::seats)
        .def_property_readonly("over", &EnvMatch::over)
        .def_property_readonly("waiting", &EnvMatch::waiting)
        .def_property_readonly("turn", &EnvMatch::turn)
        .def_property_readonly("turn_limit", &EnvMatch::turn_limit)
        .def("scores", &EnvMatch::scores)
        .def("deaths", &EnvMatch::deaths_of, py::arg("player"))
        .def("final_scores", &EnvMatch::final_scores)
        .def("frame_count", [](const EnvMatch& match) { return match.frames().size(); })
        .def("frames",
             [](const EnvMatch& match, std::size_t from) {
                 py::list out;
                 const auto& frames = match.frames();
                 // A caller can fetch just the frames it has not seen: with 5 frames and start 3
                 // it gets frames 3 and 4. A start at or past the count gives an empty list, not
                 // an error.
                 for (std::size_t i = from; i < frames.size(); ++i) {
                     out.append(py::str(frames[i]));
                 }
                 return out;
             },
             py::arg("start") = 0)
        .def("log", [](const EnvMatch& match) { return py::bytes(match.log()); })
        .def("programs", &records_of)
        .def(
            "fix_class",
            [](EnvMatch& match, std::size_t seat, int class_id) {
                // EnvMatch stores the number as given, so the range is enforced here: 1 and 4
                // pass, 0 and 5 raise ValueError. The seat is checked next, before it is used as
                // an index.
                if (class_id < 1 || class_id > 4) {
                    throw py::value_error("a class is 1 to 4");
                }
                match.fix_class(seat_checked(match, seat), class_id);
            },
            "Answers the seat's later INITs here with this class.")
        .def("set_team", &EnvMatch::set_team)
        .def(
            "replay_cpu_seconds",
            [](const EnvMatch& match, bool previous) {
                // Both sides of the choice are references, so the configuration and the replies
                // are read in place, not copied. The match must not be restarted or stepped by
                // another thread until the replay is done.
                const std::string& configuration =
                    previous ? match.previous().configuration : match.configuration();
                const auto& replies = previous ? match.previous().replies : match.replies();
                gridarena::env::Replayed replayed;
                {
                    py::gil_scoped_release free;
                    replayed = gridarena::env::replay(configuration, replies);
                }
                return py::make_tuple(replayed.cpu_seconds, replayed.messages, replies.size());
            },
            py::arg("previous") = false,
            "Plays the match (or the one before its restart) again from its kept replies with "
            "nothing but the engine: (CPU seconds, messages, replies). Needs keep_replies.")
        .def("previous_frames", [](const EnvMatch& match) { return match.previous().frames; })
        .def("previous_final_scores",
             [](const EnvMatch& match) { return match.previous().final_scores; })
        .def_property_readonly("seed", &EnvMatch::seed)
        .def("team_reward", &EnvMatch::team_reward);

    // Built from matches that Python made beforehand. Python also supplies the output arrays of
    // `step`, which can be used again from one step to the next since the batch writes into them.
    py::class_<BatchRows>(m, "Batch",
                          "Steps many matches at once on threads of its own, the GIL released.")
        .def(py::init([](const std::vector<py::object>& matches, unsigned threads,
                         bool count_cpu) {
                 if (matches.empty()) {
                     throw py::value_error("no matches");
                 }
                 std::vector<EnvMatch*> rows;
                 rows.reserve(matches.size());
                 // Starts empty and is passed to row_match for each row in turn: the first view
                 // found sets it and the later ones are compared with it.
                 std::optional<ViewShape> shape;
                 for (const py::object& match : matches) {
                     rows.push_back(row_match(match, shape));
                 }
                 // Matches without any view pass row_match, but then nothing says how large the
                 // arrays must be, so a batch needs at least one view among its rows.
                 if (!shape) {
                     throw py::value_error("no match has a seat of ours");
                 }
                 // Passing `matches` copies the vector of objects, which takes a reference to each
                 // match; `rows` holds bare pointers and would keep nothing alive by itself.
                 return std::make_unique<BatchRows>(matches, std::move(rows), *shape, threads,
                                                    count_cpu);
             }),
             py::arg("matches"), py::arg("threads"), py::arg("count_cpu") = false)
        .def_property_readonly("threads", [](const BatchRows& b) { return b.batch->threads(); })
        .def(
            "cpu_seconds",
            [](const BatchRows& b) {
                const gridarena::env::Batch::CpuSplit split = b.batch->cpu_seconds();
                return py::make_tuple(split.playing, split.waiting, split.rows_taken);
            },
            "(playing, waiting, rows taken): CPU seconds of the batch's threads so far and the "
            "rows one played that another was to play, when counted.")
        .def(
            "replace",
            [](BatchRows& b, std::size_t row, const py::object& match) {
                if (row >= b.held.size()) {
                    throw py::index_error("no row " + std::to_string(row));
                }
                // A filled copy of the batch's shape, so row_match can only compare with it. The
                // shape of the batch stays fixed for its whole life, as do the arrays Python made
                // for it.
                std::optional<ViewShape> shape = b.shape;
                // The batch gets the new pointer before the old object's reference is dropped on
                // the next line. The other way round, the old match could be destroyed while the
                // batch still pointed to it. If row_match throws, neither has changed and the row
                // keeps its match.
                b.batch->replace(row, row_match(match, shape));
                b.held[row] = match;
            },
            py::arg("row"), py::arg("match"), "Row `row` is played by this match from now on.")
        .def(
            "step",
            [](BatchRows& b, const py::object& actions, py::array grids, Floats states, Bytes masks,
               py::array_t<std::int64_t, py::array::c_style> seats, Floats rewards, Bytes ended,
               std::int32_t restart_stride) {
                const auto n = static_cast<py::ssize_t>(b.held.size());
                const ViewShape& shape = b.shape;
                const auto side = static_cast<py::ssize_t>(shape.side());
                // Puts the row count in front of the wanted shape, so {} means a flat array with
                // one value per match. With 8 rows, `seats` must be (8) and `masks` (8, mask
                // size). The number of dimensions is compared first, as std::equal reads that many
                // entries from a.shape().
                auto wants = [n](const py::array& a, std::vector<py::ssize_t> shape_wanted,
                                 const char* what) {
                    shape_wanted.insert(shape_wanted.begin(), n);
                    if (a.ndim() != static_cast<py::ssize_t>(shape_wanted.size()) ||
                        !std::equal(shape_wanted.begin(), shape_wanted.end(), a.shape())) {
                        throw py::value_error(std::string(what) + " has the wrong shape");
                    }
                };
                wants(grids,
                      {static_cast<py::ssize_t>(gridarena::env::grid_channels.size()), side, side},
                      "grids");
                wants(states, {static_cast<py::ssize_t>(gridarena::env::state_fields.size())},
                      "states");
                wants(masks, {static_cast<py::ssize_t>(shape.mask_size())}, "masks");
                wants(seats, {}, "seats");
                wants(rewards, {}, "rewards");
                wants(ended, {}, "ended");
                std::optional<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>>
                    moves;
                if (!actions.is_none()) {
                    // Other number types are accepted and converted to int64, in a new array where
                    // needed. It is kept in `moves`, outside this block, because the batch reads
                    // it through a raw pointer later.
                    moves = py::array_t<std::int64_t,
                                        py::array::c_style | py::array::forcecast>::ensure(actions);
                    if (!moves || moves->ndim() != 2 || moves->shape(0) != n ||
                        moves->shape(1) != 2) {
                        throw py::value_error("actions: one (move, act) pair per match");
                    }
                    const std::int64_t* a = moves->data();
                    // The pairs lie one after the other: row 3 has its move at a[6] and its act at
                    // a[7]. The whole table is checked before the batch starts, so one bad pair
                    // raises while no match has moved.
                    for (py::ssize_t i = 0; i < n; ++i) {
                        if (a[2 * i] < 0 ||
                            a[2 * i] >=
                                static_cast<std::int64_t>(gridarena::env::move_steps.size()) ||
                            a[2 * i + 1] < 0 || a[2 * i + 1] >= shape.act_count()) {
                            throw py::value_error("action " + std::to_string(i) + " out of range");
                        }
                    }
                }
                // The grids are floats or a byte a cell, written in place.
                const bool bytes = py::isinstance<Bytes>(grids);
                // `grids` comes as an untyped array because two element types are allowed, so its
                // type and layout are checked by hand. The batch writes through a bare pointer
                // with the rows packed one after the other, which is right only for a C-contiguous
                // array.
                if (!(bytes || py::isinstance<Floats>(grids)) || !grids.writeable() ||
                    !(grids.flags() & py::array::c_style)) {
                    throw py::type_error(
                        "grids: a writable C-contiguous array of float32 or uint8");
                }
                gridarena::env::BatchOut out;
                // Just one of the two grid pointers is set, matching the element type found above;
                // the other keeps the value BatchOut starts with.
                if (bytes) {
                    out.grid_bytes = static_cast<std::uint8_t*>(grids.mutable_data());
                } else {
                    out.grids = static_cast<float*>(grids.mutable_data());
                }
                // mutable_data throws for a read-only array, so these pointers are all taken
                // before the batch plays anything, and while the GIL is still held.
                out.states = states.mutable_data();
                out.masks = masks.mutable_data();
                out.seats = seats.mutable_data();
                out.rewards = rewards.mutable_data();
                out.ended = ended.mutable_data();
                // Without actions the batch gets a null pointer in place of the table.
                const std::int64_t* a = moves ? moves->data() : nullptr;
                // Declared last, so it is destroyed first: the GIL is held again before `moves`
                // and the array arguments drop their references. Nothing after this line may touch
                // a Python object; the batch works from the raw pointers alone.
                py::gil_scoped_release free;
                b.batch->step(a, restart_stride, out);
            },
            py::arg("actions"), py::arg("grids"), py::arg("states"), py::arg("masks"),
            py::arg("seats"), py::arg("rewards"), py::arg("ended"), py::arg("restart_stride") = 0);
}
