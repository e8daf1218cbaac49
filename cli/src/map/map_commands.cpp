/*
 * Adds the "map" command group to the command line: checking a map bitmap, drawing it, converting
 * it to and from text, and showing the text's legend. Parsing fills a small options struct for
 * each command that takes arguments, and the command's callback then hands it to a run function.
 * These functions leave the work on the map to helpers, print what comes back with the file's name
 * in front, and end through fail(1) on an error. The code after each fail(1) relies on it not
 * returning.
 */
#include "map/map_commands.hpp"

#include "common/fail.hpp"
#include "map/map_check.hpp"
#include "map/map_image.hpp"
#include "map/map_render.hpp"
#include "map/map_text.hpp"
#include "world/bmp_loader.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace gridarena {

namespace {

// The image is a member of the result, which return would copy, so it is moved out explicitly.
MapImage read_or_fail(const std::string& path) {
    auto read = read_bmp(path);
    if (!read) {
        std::cerr << path << ": error: " << read.error() << '\n';
        fail(1);
    }
    return std::move(read->image);
}

// The stream is a parameter because the legend is normal output for `map legend` but follows the
// errors on standard error when a map text cannot be parsed.
void print_legend(std::ostream& out) {
    out << "Map text legend (one character per cell, lines starting with ';' are comments):\n";
    for (const LegendEntry& e : legend()) {
        out << fmt::format("  {}  {:<8} ({:>3}, {:>3}, {:>3})  {}\n", e.symbol, e.colour_name,
                           e.colour.red, e.colour.green, e.colour.blue, e.meaning);
    }
}

struct CheckOptions {
    std::string file;
};

// The findings are what was asked for, so errors go to standard output too. All are printed before
// the status is decided: one error gives status 1, while warnings alone leave it at success.
void run_check(const CheckOptions& o) {
    const CheckReport report = check_map_file(o.file);
    for (const std::string& e : report.errors) {
        std::cout << o.file << ": error: " << e << '\n';
    }
    for (const std::string& w : report.warnings) {
        std::cout << o.file << ": warning: " << w << '\n';
    }
    for (const std::string& f : report.facts) {
        std::cout << o.file << ": " << f << '\n';
    }
    if (!report.errors.empty()) {
        std::cout << o.file << ": the server refuses this map (" << report.errors.size()
                  << (report.errors.size() == 1 ? " error" : " errors") << ")\n";
        fail(1);
    }
    std::cout << o.file << ": the server loads this map"
              << (report.warnings.empty() ? std::string()
                                          : fmt::format(" ({} warning{})", report.warnings.size(),
                                                        report.warnings.size() == 1 ? "" : "s"))
              << '\n';
}

struct RenderOptions {
    std::string file;
    std::string png;
    unsigned scale = 8;
    std::string colour = "auto";
};

void run_render(const RenderOptions& o) {
    const MapImage image = read_or_fail(o.file);
    // With a PNG path the picture replaces the terminal drawing, and the colour option has no
    // effect; without one, the scale has none.
    if (!o.png.empty()) {
        if (auto written = write_png(image, o.scale, o.png); !written) {
            std::cerr << o.png << ": error: " << written.error() << '\n';
            fail(1);
        }
        return;
    }
    // "always" keeps the colours even in a pipe, "auto" only when standard output is a terminal,
    // and "never" matches neither test.
    const bool colour = o.colour == "always" || (o.colour == "auto" && isatty(STDOUT_FILENO) == 1);
    std::cout << (colour ? render_terminal(image) : render_plain(image)) << std::flush;
}

struct FromTextOptions {
    std::string file;
    std::string out;
};

void run_from_text(const FromTextOptions& o) {
    std::ifstream in(o.file, std::ios::binary);
    if (!in) {
        std::cerr << o.file << ": error: cannot open the file: " << std::strerror(errno) << '\n';
        fail(1);
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto image = parse_map_text(text.str());
    // The parser returns a list, so the author sees all its errors in one run, followed by the
    // legend.
    if (!image) {
        for (const std::string& e : image.error()) {
            std::cerr << o.file << ": error: " << e << '\n';
        }
        print_legend(std::cerr);
        fail(1);
    }
    if (auto written = write_bmp(*image, o.out); !written) {
        std::cerr << o.out << ": error: " << written.error() << '\n';
        fail(1);
    }
    // Tell the author at once what will not play well.
    std::ostringstream log;
    // Reads the bitmap back from disk with the game's own loader, whose complaint is caught in
    // log. If it is refused, the written file stays where it is.
    const auto map = arena::load_map(o.out, log);
    if (!map) {
        std::cerr << o.out << ": error: the game server refuses the written map: " << log.str();
        fail(1);
    }
    CheckReport report;
    // This fills in facts as well, but only the warnings are shown. They name the text file, which
    // is what the author edits, and do not change the exit status.
    check_map_layout(*map, report);
    for (const std::string& w : report.warnings) {
        std::cerr << o.file << ": warning: " << w << '\n';
    }
}

struct ToTextOptions {
    std::string file;
    std::string out;
};

void run_to_text(const ToTextOptions& o) {
    const MapImage image = read_or_fail(o.file);
    auto text = map_to_text(image);
    if (!text) {
        for (const std::string& e : text.error()) {
            std::cerr << o.file << ": error: " << e << '\n';
        }
        fail(1);
    }
    // An empty name means that -o was not given; "-" asks for standard output explicitly.
    if (o.out.empty() || o.out == "-") {
        std::cout << *text << std::flush;
        return;
    }
    // Opened only after the conversion has succeeded, since trunc empties an existing file.
    std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << o.out << ": error: cannot write the file: " << std::strerror(errno) << '\n';
        fail(1);
    }
    out << *text;
    // Buffered text may reach the disk only now, so the stream is closed before the last test;
    // left to the destructor, a full disk would go unnoticed.
    out.close();
    if (!out) {
        std::cerr << o.out << ": error: cannot write the file\n";
        fail(1);
    }
}

} // namespace

void register_map_commands(CLI::App& app) {
    CLI::App* map = app.add_subcommand("map", "Check, draw and convert map bitmaps");
    map->require_subcommand(1);

    // CLI11 keeps references to these fields and runs the callback while parsing, long after this
    // function has returned. The callback's copy of the shared_ptr keeps them alive; a local
    // struct would dangle.
    auto check = std::make_shared<CheckOptions>();
    CLI::App* c = map->add_subcommand(
        "check", "Report what the server would refuse in a map, and what will not play well");
    c->add_option("FILE", check->file, "Map bitmap (.bmp)")->required();
    c->callback([check] { run_check(*check); });

    auto render = std::make_shared<RenderOptions>();
    CLI::App* r = map->add_subcommand(
        "render", "Draw a map in the terminal (plain text when not a terminal), or as PNG");
    r->add_option("FILE", render->file, "Map bitmap (.bmp)")->required();
    r->add_option("--png", render->png, "Write a PNG picture to this file instead");
    // capture_default_str puts the field's present value into the help, so the default of 8 is
    // written only in the struct. Values outside 1 to 64 are refused while parsing.
    r->add_option("--scale", render->scale, "Pixels per cell in the PNG")
        ->check(CLI::Range(1U, 64U))
        ->capture_default_str();
    r->add_option("--colour,--color", render->colour, "Colours in the terminal")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    r->callback([render] { run_render(*render); });

    auto from_text = std::make_shared<FromTextOptions>();
    CLI::App* f = map->add_subcommand("from-text", "Make a map bitmap from its text");
    f->add_option("FILE", from_text->file, "Map text (see `gridarena map legend`)")->required();
    f->add_option("-o,--output", from_text->out, "Bitmap to write")->required();
    f->callback([from_text] { run_from_text(*from_text); });

    auto to_text = std::make_shared<ToTextOptions>();
    CLI::App* t = map->add_subcommand("to-text", "Write a map bitmap as text");
    t->add_option("FILE", to_text->file, "Map bitmap (.bmp)")->required();
    t->add_option("-o,--output", to_text->out, "Text file to write (standard output if not given)");
    t->callback([to_text] { run_to_text(*to_text); });

    CLI::App* l = map->add_subcommand("legend", "Show the characters of the map text format");
    l->callback([] { print_legend(std::cout); });
}

} // namespace gridarena
