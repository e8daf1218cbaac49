#include "view/export_html.hpp"

#include "common/gzip.hpp"
#include "view/assets.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace gridarena {

namespace {

constexpr std::string_view begin_marker = "<!-- assets:begin -->";
constexpr std::string_view end_marker = "<!-- assets:end -->";

std::string compressed(std::string data) {
    if (!is_gzip(data)) {
        // The default level: a long match's files shrink nearly as much as at the best level, in
        // a fraction of the time.
        data = gzip(data, 6);
    }
    return base64_encode(data);
}

std::string json_string(std::string_view text) {
    // Only names checked by is_safe_bot_name and base64 text go through here.
    return "\"" + std::string(text) + "\"";
}

std::string module_map() {
    std::string map = "{\"imports\":{";
    bool first = true;
    for (const auto& asset : viewer_assets()) {
        if (!asset.path.starts_with("js/")) {
            continue;
        }
        if (!first) {
            map += ',';
        }
        first = false;
        // "js/main.js" gets the key "viewer/main.js", the bare name that the page's entry script
        // imports. Relative imports do not resolve against a data URL, so modules need such names
        // to reach each other.
        map += json_string("viewer/" + std::string(asset.path.substr(3)));
        map += ":\"data:text/javascript;base64," + base64_encode(asset.data) + "\"";
    }
    return map + "}}";
}

} // namespace

std::string base64_encode(std::string_view data) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes gives four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // "Man" is 77, 97, 110, so n is 0x4D616E; its 6-bit groups 19, 22, 5 and 46 give "TWFu".
        const auto n = static_cast<unsigned char>(data[i]) << 16 |
                       static_cast<unsigned char>(data[i + 1]) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One or two leftover bytes are padded to a full group: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (const auto rest = data.size() - i; rest > 0) {
        auto n = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) {
            n |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

// The run's files as the page embeds them: each in an element of its own, as base64 text of its
// gzip-compressed bytes, so that the page hands one file at a time to its worker and never
// parses one large text. `index` names the element of each file.
struct RunBundle {
    std::string index;
    std::vector<std::pair<std::string, std::string>> files; // element id, base64 text
};

std::expected<RunBundle, std::string> run_bundle(const RunFiles& files) {
    if (!files.replay) {
        return std::unexpected("no replay to export");
    }
    auto replay = read_run_file(files, *files.replay);
    if (!replay) {
        return std::unexpected(replay.error());
    }
    std::vector<std::string> raw;
    const auto add = [&raw](std::string text) {
        raw.push_back(std::move(text));
        return json_string("run-file-" + std::to_string(raw.size() - 1));
    };
    std::string index = "{\"replay\":" + add(std::move(*replay));
    const auto add_optional = [&](std::string_view key,
                                  const std::optional<std::filesystem::path>& path) {
        auto text = path ? read_run_file(files, *path)
                         : std::expected<std::string, std::string>(std::unexpected(""));
        index += ",\"" + std::string(key) + "\":" + (text ? add(std::move(*text)) : "null");
    };
    add_optional("log", files.server_log);
    add_optional("results", files.results);
    add_optional("match", files.match);
    // Each bot's transcript and its own log, keyed by its name; a file that cannot be read is
    // left out, and the page says so when that bot is selected.
    const auto add_per_bot = [&](std::string_view key, auto read_of) {
        index += ",\"" + std::string(key) + "\":{";
        bool first = true;
        for (const auto& bot : bot_transcripts(files)) {
            auto text = read_of(bot);
            if (!text) {
                continue;
            }
            index += (first ? "" : ",") + json_string(bot) + ":" + add(std::move(*text));
            first = false;
        }
        index += "}";
    };
    add_per_bot("io", [&](const std::string& bot) { return read_transcript(files, bot); });
    add_per_bot("logs", [&](const std::string& bot) {
        return read_run_file(files, bot_log_path(files, bot));
    });
    index += "}";

    // The files are compressed side by side: a long match's replay and transcripts are hundreds
    // of megabytes.
    RunBundle bundle{std::move(index), {}};
    bundle.files.resize(raw.size());
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::atomic<std::size_t> next{0};
    std::vector<std::future<void>> running;
    for (std::size_t w = 0; w < std::min(workers, raw.size()); ++w) {
        running.push_back(std::async(std::launch::async, [&] {
            for (std::size_t i = next++; i < raw.size(); i = next++) {
                bundle.files[i] = {"run-file-" + std::to_string(i), compressed(std::move(raw[i]))};
            }
        }));
    }
    for (auto& job : running) {
        job.get(); // passes on a failed compression
    }
    return bundle;
}

} // namespace

std::expected<std::string, std::string> build_export_html(const std::optional<RunFiles>& run) {
    const auto* page = find_asset("index.html");
    const auto* style = find_asset("viewer.css");
    if (page == nullptr || style == nullptr) {
        return std::unexpected("the viewer was built without its page");
    }
    const auto begin = page->data.find(begin_marker);
    const auto end = page->data.find(end_marker);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
        return std::unexpected("the viewer page has no asset block");
    }
    std::optional<RunBundle> bundle;
    if (run) {
        auto built = run_bundle(*run);
        if (!built) {
            return std::unexpected(built.error());
        }
        bundle = std::move(*built);
    }

    std::string html(page->data.substr(0, begin));
    // A stylesheet cannot contain "</style>" by accident: it is our own file.
    html += "<style>\n";
    html += style->data;
    html += "</style>\n";
    html += "<script type=\"importmap\">" + module_map() + "</script>\n";
    if (bundle) {
        html += "<script type=\"application/json\" id=\"embedded-run\">";
        html += bundle->index;
        html += "</script>\n";
        // Base64 text cannot close the element early.
        for (const auto& [id, text] : bundle->files) {
            html += "<script type=\"text/plain\" id=\"";
            html += id;
            html += "\">";
            html += text;
            html += "</script>\n";
        }
    }
    html += "<script type=\"module\">import \"viewer/main.js\";</script>\n";
    html += page->data.substr(end + end_marker.size());
    return html;
}

} // namespace gridarena
