#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// The kinds of record in a bot's exchange record (bots/NAME.io). Each is one header line
/// "### turn N " + its text, optionally followed by content lines written behind "| " so that
/// content can never pass for a header. Readers (replay-bot, the viewer) know these words.
enum class IoKind {
    Received,          // "received INIT" / "received TURN"; detail INIT or TURN
    Answered,          // "answered in 1.2 ms"; detail the time
    Timeout,           // "timeout after 200 ms"; detail the limit
    LateDiscarded,     // "late answer discarded after 2500.3 ms"
    UnreadDiscarded,   // "unread answer discarded"
    UnrequestedAnswer, // "unrequested answer discarded"
    UnrequestedOutput, // "unrequested output discarded"
    Refused,           // "answer refused: over 65536 bytes"
    Stopped,           // "stopped after 3 failed answers in a row"
    Exited,            // "exited: status 1"
    Unfinished,        // output without a "." line, printed before the output closed
    NotUnderstood,     // "line 2 not understood: \"MOVE 3,4\"": the server drops that line
    LostAtInit,        // "out of the match at INIT: <why> (server: \"<its log line>\")"
    NeverEntered,      // "never entered the map: <why>"
    InputClosed,       // "closed its input": it can be sent nothing more
    NotesCut,          // "not understood: 312 more lines, not listed"; detail the count
    DrawingsDropped,   // "debug drawings over drawings_per_turn = 500 not drawn: 12"
    Cut,               // "transcript cut here at 33554432 bytes, the rest was not kept"
    CatchUpDiffers,    // "catch-up differs from the recording: answered": a fork's program
                       // answered a recorded message otherwise; its own answer follows
    Other,             // a header this version does not know; detail the whole text
};

/// One record: header and the content lines that follow it.
struct IoEntry {
    std::uint32_t turn = 0;
    IoKind kind = IoKind::Other;
    std::string detail;
    std::vector<std::string> lines;
    friend bool operator==(const IoEntry&, const IoEntry&) = default;
};

/// The detail of a NotUnderstood record: the line's number in the answer (from 1) and text.
[[nodiscard]] std::string not_understood_detail(std::size_t line_number, std::string_view line);

/// The header text after "### turn N ".
[[nodiscard]] std::string io_header_text(IoKind kind, std::string_view detail);

/// The lines of one record, each ended by a line feed.
[[nodiscard]] std::string format_io_entry(const IoEntry& entry);

/// Reads a whole record back; an error names the line that is not part of the format.
[[nodiscard]] std::expected<std::vector<IoEntry>, std::string>
parse_io_entries(std::string_view text);

} // namespace gridarena
