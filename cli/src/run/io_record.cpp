/*
 * Writes the records of a bot's exchange as text and reads them back. One table ties each kind to
 * the fixed words around its detail: `io_header_text` looks up a kind to write a header, and
 * `classify` matches a header against the same rows to recover kind and detail, so both directions
 * share one wording. `parse_io_entries` goes line by line, opening an entry at each header and
 * adding content lines to the latest one.
 */
#include "run/io_record.hpp"

#include <array>
#include <charconv>
#include <fmt/format.h>

namespace gridarena {

namespace {

// Each kind's header text is `before` + detail + `after`; a kind without detail is `before`
// alone.
struct KindText {
    IoKind kind;
    std::string_view before;
    std::string_view after;
    bool has_detail;
};

// The size must match the number of rows: a spare row would be zeroed, which reads as Received
// without detail and would match an empty header. `Other` has no row, as it stands for text that
// fits none.
constexpr std::array<KindText, 19> kind_texts = {{
    {IoKind::Received, "received ", "", true},
    {IoKind::Answered, "answered in ", " ms", true},
    {IoKind::Timeout, "timeout after ", " ms", true},
    {IoKind::LateDiscarded, "late answer discarded after ", " ms", true},
    {IoKind::UnreadDiscarded, "unread answer discarded", "", false},
    {IoKind::UnrequestedAnswer, "unrequested answer discarded", "", false},
    {IoKind::UnrequestedOutput, "unrequested output discarded", "", false},
    {IoKind::Refused, "answer refused: over ", " bytes", true},
    {IoKind::Stopped, "stopped after ", " failed answers in a row", true},
    {IoKind::Exited, "exited: ", "", true},
    {IoKind::Unfinished, "output without a \".\" line, not an answer", "", false},
    {IoKind::NotUnderstood, "line ", "", true},
    {IoKind::LostAtInit, "out of the match at INIT: ", "", true},
    {IoKind::NeverEntered, "never entered the map: ", "", true},
    {IoKind::InputClosed, "closed its input", "", false},
    {IoKind::NotesCut, "not understood: ", " more lines, not listed", true},
    {IoKind::DrawingsDropped, "debug drawings over ", " not drawn", true},
    {IoKind::Cut, "transcript cut here at ", " bytes, the rest was not kept", true},
    {IoKind::CatchUpDiffers, "catch-up differs from the recording: ", "", true},
}};

constexpr std::string_view header_start = "### turn ";

IoEntry classify(std::uint32_t turn, std::string_view what) {
    for (const auto& k : kind_texts) {
        if (!k.has_detail) {
            if (what == k.before) {
                return IoEntry{turn, k.kind, {}, {}};
            }
            continue;
        }
        // The size test keeps `before` and `after` from overlapping and demands a detail of at
        // least one character. "answered in 1.2 ms" has 18 characters, more than 12 + 3, so its
        // detail is the 3 characters "1.2"; with nothing between the two parts the header becomes
        // `Other`.
        if (what.size() > k.before.size() + k.after.size() && what.starts_with(k.before) &&
            what.ends_with(k.after)) {
            const auto detail =
                what.substr(k.before.size(), what.size() - k.before.size() - k.after.size());
            return IoEntry{turn, k.kind, std::string(detail), {}};
        }
    }
    // The whole text is kept as detail, so `io_header_text` writes an unknown header back
    // unchanged.
    return IoEntry{turn, IoKind::Other, std::string(what), {}};
}

} // namespace

std::string not_understood_detail(std::size_t line_number, std::string_view line) {
    return fmt::format("{} not understood: \"{}\"", line_number, line);
}

std::string io_header_text(IoKind kind, std::string_view detail) {
    for (const auto& k : kind_texts) {
        if (k.kind == kind) {
            return k.has_detail ? fmt::format("{}{}{}", k.before, detail, k.after)
                                : std::string(k.before);
        }
    }
    return std::string(detail);
}

std::string format_io_entry(const IoEntry& entry) {
    std::string out = fmt::format("{}{} {}\n", header_start, entry.turn,
                                  io_header_text(entry.kind, entry.detail));
    // A content line must not hold a line feed itself, as the part after it would stand without
    // its "| ".
    for (const auto& line : entry.lines) {
        out += "| ";
        out += line;
        out.push_back('\n');
    }
    return out;
}

std::expected<std::vector<IoEntry>, std::string> parse_io_entries(std::string_view text) {
    std::vector<IoEntry> out;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        // A last line without a line feed is still read; `pos` then passes the end and stops the
        // loop.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (line.starts_with("| ") || line == "|") {
            if (out.empty()) {
                return std::unexpected(fmt::format("line {}: content outside a message", line_no));
            }
            // Both "| " and a bare "|", as left when trailing blanks are stripped, give an empty
            // content line.
            out.back().lines.emplace_back(line.size() > 2 ? line.substr(2) : std::string_view{});
            continue;
        }
        if (!line.starts_with(header_start)) {
            return std::unexpected(fmt::format("line {}: not a record line", line_no));
        }
        const auto rest = line.substr(header_start.size());
        // "### turn 12 received TURN" leaves "12 received TURN": the number is "12" and `classify`
        // gets "received TURN". Without a space the whole rest is the number and the header text
        // is empty.
        const auto space = rest.find(' ');
        const auto number = rest.substr(0, space);
        std::uint32_t turn = 0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), turn);
        // The pointer check refuses trailing characters as in "12x"; `ec` catches a sign, other
        // non-digits and a number too large for 32 bits.
        if (number.empty() || ec != std::errc{} || ptr != number.data() + number.size()) {
            return std::unexpected(fmt::format("line {}: no turn number", line_no));
        }
        out.push_back(classify(turn, space == std::string_view::npos ? std::string_view{}
                                                                     : rest.substr(space + 1)));
    }
    return out;
}

} // namespace gridarena
