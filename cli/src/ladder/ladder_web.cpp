/*
 * Serves the ladder's website and its JSON API over HTTP. LadderWeb owns the server and its
 * thread; Routes holds the handlers with the limiters they share, and registers them before the
 * server listens. A request passes a size check, then usually the guarded wrapper, which sets
 * headers and turns exceptions into error answers; handlers that need to know who asks call
 * identify. POSTs must also pass forged before they change anything, mostly through action.
 * Lasting state is in the Store and the ladder's folder, while the limiters and the seed generator
 * live in memory.
 */
#include "ladder/ladder_web.hpp"

#include "ladder/pages.hpp"
#include "run/match_spec.hpp"
#include "view/assets.hpp"
#include "view/bounded_http.hpp"
#include "view/run_folder.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <random>
#include <soci/soci.h>

namespace gridarena::ladder {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view session_cookie = "ladder_session";
// Holds the value that a visitor without a session must repeat in the csrf_header: page sets it
// and forged compares the two.
constexpr std::string_view form_cookie = "ladder_form";
constexpr std::string_view csrf_header = "X-CSRF-Token";
// A request without a file is small; one with a file is the upload's size and its form.
constexpr std::size_t max_small_body = std::size_t{64} * 1024;
// Added to the upload limit for the multipart boundaries and the other form fields, so that a file
// of exactly the largest size still fits in its request.
constexpr std::size_t form_allowance = std::size_t{64} * 1024;
constexpr int listen_queue = 256;
// The most bytes of a run file read at once. The buffer is on the stack of the thread that
// answers, so a larger piece needs a larger stack.
constexpr std::size_t file_piece = std::size_t{64} * 1024;

// The pages the shell serves: its script shows the right one for the address.
constexpr std::array<std::string_view, 9> page_paths = {
    "/", "/signup", "/login", "/me", "/admin", "/live", R"(/bots/\d+)", R"(/matches/\d+)",
    R"(/competitions/[A-Za-z0-9_.\-]+)"};

// Headers every answer carries: no sniffing of types, no framing by other sites, no referrer
// to other sites. The ladder's own pages run only their own scripts.
void secure(httplib::Response& response, bool viewer) {
    // httplib's set_header adds a line and does not replace one. The viewer's page calls this a
    // second time after guarded has, so the old lines must go first, or the browser would get two
    // content policies and enforce both.
    for (const auto* name : {"X-Content-Type-Options", "Referrer-Policy", "X-Frame-Options",
                             "Content-Security-Policy"}) {
        response.headers.erase(name);
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "same-origin");
    response.set_header("X-Frame-Options", "SAMEORIGIN");
    // The viewer's page may run inline scripts and load blob: images. The ladder's own pages may
    // not, so an inline script added to one of them would simply not run.
    response.set_header(
        "Content-Security-Policy",
        viewer ? "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                 "'unsafe-inline'; img-src 'self' data: blob:; object-src 'none'; base-uri "
                 "'self'; frame-ancestors 'self'"
               : "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
                 "form-action 'self'; frame-ancestors 'self'");
}

// no-store keeps answers that depend on the visitor out of caches. The replace handler swaps bytes
// that are not valid UTF-8 for the replacement character; with the default one, dump would throw
// on them and the request would end as a 500.
void send_json(httplib::Response& response, const json& value, int status = 200) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace),
                         "application/json");
}

void send_error(httplib::Response& response, int status, const std::string& message) {
    send_json(response, json{{"error", message}}, status);
}

// Splits each Cookie header at ';' and each piece at its first '='. From "a=1; b=2" come the
// pieces "a=1" and " b=2"; the leading space is cut from the second key, so b maps to 2. A value
// may hold further '=' signs. When a name comes twice the first stays, as emplace does not
// overwrite.
std::map<std::string, std::string> cookies_of(const httplib::Request& request) {
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i) {
        const std::string header = request.get_header_value("Cookie", i);
        std::size_t at = 0;
        while (at < header.size()) {
            // For the last piece find gives npos, which min turns into the header's end; at then
            // lands one past the size and the loop stops. As at moves on before the test for '=',
            // skipping a piece cannot repeat it.
            const auto end = std::min(header.find(';', at), header.size());
            std::string pair = header.substr(at, end - at);
            at = end + 1;
            const auto eq = pair.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            std::string key = pair.substr(0, eq);
            key.erase(0, key.find_first_not_of(' '));
            out.emplace(key, pair.substr(eq + 1));
        }
    }
    return out;
}

// Accepts 1 to 17 digits and nothing else, so no sign and no space. The largest,
// 99999999999999999, is well inside a 64-bit integer, so the stoll and stoull calls made after
// this test cannot throw.
bool is_number(std::string_view text) {
    return !text.empty() && text.size() < 18 &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a captured group of the route's pattern. Group 0 is the whole path, so the first
// parentheses are group 1. The patterns take any number of digits; an id of 18 or more gives 0
// here instead of an exception.
std::int64_t id_of(const httplib::Request& request, std::size_t group = 1) {
    const std::string text = request.matches[static_cast<int>(group)];
    return is_number(text) ? std::stoll(text) : 0;
}

// A JSON object body, or an error a person can act on.
std::expected<json, std::string> object_body(const httplib::Request& request) {
    // No body counts as an empty object, so a request whose fields are all optional works without
    // one, and the others report the field they miss.
    if (request.body.empty()) {
        return json::object();
    }
    // The false turns exceptions off: bad JSON gives a discarded value, tested next. Arrays,
    // strings and numbers are refused too, because callers look up keys in the result.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return std::unexpected("the request's body must be a JSON object");
    }
    return body;
}

// Absent, not a string and longer than most all give nothing, and a caller cannot tell them apart:
// a required field is then refused, an optional one takes its default. The length is counted in
// bytes, so a name with accents reaches the limit sooner than its characters suggest.
std::optional<std::string> text_field(const json& body, const char* key, std::size_t most) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        return std::nullopt;
    }
    auto text = it->get<std::string>();
    if (text.size() > most) {
        return std::nullopt;
    }
    return text;
}

// A whole number of the body, its fallback when absent; nothing when it is of another type.
std::optional<int> int_field(const json& body, const char* key, int fallback) {
    const auto it = body.find(key);
    if (it == body.end()) {
        return fallback;
    }
    // The range is tested on the 64-bit number before it is narrowed to int, so 3000000000 is
    // refused and not cut to some other value. Callers add value_or(0) and refuse 0, which makes a
    // wrong type fail their own range check.
    if (!it->is_number_integer() || it->get<std::int64_t>() < -1'000'000'000 ||
        it->get<std::int64_t>() > 1'000'000'000) {
        return std::nullopt;
    }
    return it->get<int>();
}

// Sent as bytes with a known length: httplib would compress a body given whole on every
// request, which costs more than the bytes over the link a ladder's pages take.
void send_bytes(httplib::Response& response, std::string_view body, const std::string& type) {
    if (body.empty()) {
        response.set_content("", type);
        return;
    }
    // The provider runs while the answer is written, after this function has returned, and it
    // holds only a view. The bytes must therefore outlive the request: pass the data of an asset,
    // never that of a local string.
    response.set_content_provider(
        body.size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, length);
        });
}

// Streams one file of a match's folder. A file the match does not have and one that cannot be
// opened give the same 404, so callers can pass an optional path on without testing it.
void send_run_file(httplib::Response& response, const RunFiles& files,
                   const std::optional<fs::path>& path, const std::string& type) {
    if (!path) {
        send_error(response, 404, "not part of this match");
        return;
    }
    auto opened = open_run_file(files, *path);
    if (!opened) {
        send_error(response, 404, "not part of this match");
        return;
    }
    // Shared because the provider is kept as a copyable function and reads after this one has
    // returned. The file stays open until the last copy is gone.
    std::shared_ptr<const RunFile> file = std::move(*opened);
    response.set_header("Cache-Control", "private, max-age=60");
    if (file->size() == 0) {
        response.set_content("", type);
        return;
    }
    // The provider is called again until the whole length is sent, with at most file_piece bytes
    // each time: a file of 150000 bytes goes out as 65536, 65536 and 18928. A failed or empty read
    // returns false and ends the transfer, so a file that has become shorter cannot keep it going.
    response.set_content_provider(
        file->size(), type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::array<char, file_piece> piece{};
            const auto got = file->read_at(offset, piece.data(), std::min(length, piece.size()));
            return got && *got > 0 && sink.write(piece.data(), *got);
        });
}

} // namespace

// Who asks: an account signed in through its cookie or an API token, or nobody.
struct Visitor {
    // Empty for nobody, and also when an API token was sent that belongs to no account.
    std::optional<User> user;
    // Empty when there is no session, so also for a visitor who uses an API token.
    std::string csrf;   // the session's form token
    bool token = false; // by API token: no cookie, so no forged request can carry it
};

// The handlers registered by add hold a pointer to this object, so it must stay in place and
// outlive the last request. LadderWeb keeps it behind a pointer and stops the server before its
// own members go.
class LadderWeb::Routes {
public:
    // The three limiters are of one type but are used in two ways: logins_ counts failed sign-ins,
    // while signups_ and uploads_ count attempts whether or not they succeed.
    Routes(Store& store, LadderFolder folder, WebSettings settings)
        : store_(store), folder_(std::move(folder)), settings_(std::move(settings)),
          logins_(5, 1min), signups_(10, 10min), uploads_(20, 10min) {}

    void add(BoundedServer& server);

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    Handler guarded(Handler handler);
    Visitor identify(const httplib::Request& request);
    // True means the request must be refused. It needs the visitor from identify, because the test
    // differs for a token, a session and nobody.
    [[nodiscard]] bool forged(const httplib::Request& request, const Visitor& visitor) const;
    [[nodiscard]] std::string client(const httplib::Request& request) const;
    [[nodiscard]] bool secure_cookies(const httplib::Request& request) const;
    void set_cookie(httplib::Response& response, const httplib::Request& request,
                    std::string_view name, const std::string& value, std::int64_t max_age,
                    bool http_only) const;
    void page(const httplib::Request& request, httplib::Response& response);
    void sign_up(const httplib::Request& request, httplib::Response& response);
    void log_in(const httplib::Request& request, httplib::Response& response);
    void start_session(const httplib::Request& request, httplib::Response& response,
                       const User& user);
    void upload(const httplib::Request& request, httplib::Response& response);
    void add_viewer(BoundedServer& server);
    std::optional<Competition> competition_for(const httplib::Request& request,
                                               const std::optional<User>& user);
    /// A new competition as the organiser's form gives it, its maps from the ladder's maps/.
    std::expected<Competition, std::string> competition_from(const json& body) const;
    // The handler for a POST: refused unless it comes from a signed-in visitor (an admin,
    // when `admin`) with its form token or an API token.
    using Action = std::function<void(const httplib::Request&, httplib::Response&, const User&)>;
    Handler action(Action body, bool admin = false);

    Store& store_;
    LadderFolder folder_;
    WebSettings settings_;
    LoginLimiter logins_;
    LoginLimiter signups_;
    LoginLimiter uploads_;
    // Gives the seeds of test matches. Each draw changes the generator, so it is used only under
    // seeds_mutex_.
    std::mt19937_64 seeds_{std::random_device{}()};
    std::mutex seeds_mutex_;
};

// Wraps a handler so that its failures become JSON errors. The headers are set before it runs,
// which puts them on error answers too and still lets the viewer's page replace them. A content
// provider runs after the handler has returned, so an exception thrown in one is not caught here.
LadderWeb::Routes::Handler LadderWeb::Routes::guarded(Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& request,
                                          httplib::Response& response) {
        secure(response, false);
        // soci_error is itself a std::exception, so its catch has to come first; the other way
        // round, each database error would be answered with 500 instead of 503.
        try {
            handler(request, response);
        } catch (const soci::soci_error& e) {
            // The message may hold data of the query; it stays out of the answer.
            send_error(response, 503, "the ladder's database is busy; try again in a moment");
        } catch (const std::exception& e) {
            send_error(response, 500, "the ladder could not answer this request");
        }
    };
}

// Gives the address that sign-ins and new accounts are counted against. Behind a proxy remote_addr
// is the proxy's, the same for all visitors, so the last entry of X-Forwarded-For is taken, the
// one the nearest proxy adds: "a, b" gives "b". Earlier entries can be written by the sender.
// Without behind_proxy the header is ignored for the same reason.
std::string LadderWeb::Routes::client(const httplib::Request& request) const {
    if (settings_.behind_proxy && request.has_header("X-Forwarded-For")) {
        std::string chain = request.get_header_value("X-Forwarded-For");
        const auto comma = chain.rfind(',');
        std::string last = comma == std::string::npos ? chain : chain.substr(comma + 1);
        last.erase(0, last.find_first_not_of(' '));
        // The result becomes part of a limiter's key, so its length is bounded.
        return last.substr(0, 64);
    }
    return request.remote_addr;
}

// The ladder itself speaks plain HTTP, so only a proxy can tell that the visitor came over HTTPS.
// On a plain HTTP site a Secure cookie would be refused or withheld by the browser, and nobody
// could stay signed in.
bool LadderWeb::Routes::secure_cookies(const httplib::Request& request) const {
    return settings_.behind_proxy && request.get_header_value("X-Forwarded-Proto") == "https";
}

// Adds a Set-Cookie line beside those already there. SameSite=Lax keeps the cookie off POSTs from
// other sites, in addition to the test in forged. A max_age of 0 deletes the cookie, as signing
// out does. The value is written as it stands, so it must not hold a ';'.
void LadderWeb::Routes::set_cookie(httplib::Response& response, const httplib::Request& request,
                                   std::string_view name, const std::string& value,
                                   std::int64_t max_age, bool http_only) const {
    response.set_header("Set-Cookie",
                        fmt::format("{}={}; Path=/; Max-Age={}; SameSite=Lax{}{}", name, value,
                                    max_age, http_only ? "; HttpOnly" : "",
                                    secure_cookies(request) ? "; Secure" : ""));
}

// Finds out who asks and refuses no one; the handlers decide what nobody may do. A Bearer header
// ends the search at once. If its token is unknown, the result has token set and no user: forged
// lets that pass and action answers 401, which tells the caller to look at the token and not at a
// form.
Visitor LadderWeb::Routes::identify(const httplib::Request& request) {
    Visitor visitor;
    const auto authorization = request.get_header_value("Authorization");
    if (authorization.starts_with("Bearer ")) {
        // A request with a token, valid or not, uses no cookie: a browser never adds one.
        visitor.user = store_.token_user(authorization.substr(7));
        visitor.token = true;
        return visitor;
    }
    const auto cookies = cookies_of(request);
    // A cookie for which the store gives no session leaves the visitor anonymous, as if it had not
    // been sent. Pages then still load, only signed out.
    if (const auto it = cookies.find(std::string(session_cookie)); it != cookies.end()) {
        if (auto session = store_.session(it->second)) {
            visitor.user = session->user;
            visitor.csrf = session->csrf;
        }
    }
    return visitor;
}

// A state-changing request must show it comes from the ladder's own page: the session's form
// token in a header (which another site's form cannot set), or the form cookie's value for
// a visitor not yet signed in. An API token needs neither: no browser sends it by itself.
bool LadderWeb::Routes::forged(const httplib::Request& request, const Visitor& visitor) const {
    if (visitor.token) {
        return false;
    }
    // Browsers set Sec-Fetch-Site themselves and a page's script cannot change it. A request
    // without it goes on to the token test, as programs and older browsers do not send it.
    if (request.get_header_value("Sec-Fetch-Site") == "cross-site") {
        return true;
    }
    const auto sent = request.get_header_value(std::string(csrf_header));
    if (sent.empty()) {
        return true;
    }
    // With a session only the session's own token counts, not the form cookie. After signing in, a
    // page must therefore switch to the csrf value from the answer or from /api/session.
    if (visitor.user) {
        return !same_secret(sent, visitor.csrf);
    }
    const auto cookies = cookies_of(request);
    const auto form = cookies.find(std::string(form_cookie));
    // A missing cookie or one under 32 characters counts as forged, so that a short value cannot
    // pass by equalling an equally short header.
    return form == cookies.end() || form->second.size() < 32 || !same_secret(sent, form->second);
}

// Makes three tests in a fixed order, then gives the body a user that is sure to exist. No valid
// form token is a 403, even for a visitor who is not signed in. A valid one without a session, or
// an unknown API token, is a 401. A signed-in visitor who is no organiser gets 403 on an admin
// action.
LadderWeb::Routes::Handler LadderWeb::Routes::action(Action body, bool admin) {
    return guarded([this, body = std::move(body), admin](const httplib::Request& request,
                                                          httplib::Response& response) {
        const Visitor visitor = identify(request);
        if (forged(request, visitor)) {
            send_error(response, 403,
                       "this request did not come from the ladder's own page (no valid form "
                       "token); reload the page and try again");
            return;
        }
        if (!visitor.user) {
            send_error(response, 401, "sign in first");
            return;
        }
        if (admin && !visitor.user->admin) {
            send_error(response, 403, "only the ladder's organisers may do this");
            return;
        }
        // The body gets a reference into the local visitor, so it must not keep it beyond the
        // call.
        body(request, response, *visitor.user);
    });
}

// Gives the same HTML for each address in page_paths, whether or not that bot or match exists.
// Nothing is checked here: the data comes from the API, which tests who may see it.
void LadderWeb::Routes::page(const httplib::Request& request, httplib::Response& response) {
    const auto cookies = cookies_of(request);
    // The form cookie lets a visitor who is not signed in sign up or in from this page.
    if (!cookies.contains(std::string(form_cookie))) {
        // Not HttpOnly, because the page's script has to copy the value into the X-CSRF-Token
        // header. It lasts a day, 86400 seconds, and is not renewed while the browser still sends
        // it. forged wants at least 32 characters, which limits how far this secret can be
        // shortened.
        set_cookie(response, request, form_cookie, random_secret(16), std::int64_t{24} * 3600, false);
    }
    const auto pages = ladder_pages();
    // ladder.html has to stay among the pages, since the answer is made straight from what is
    // found here.
    const auto shell = std::ranges::find(pages, std::string_view("ladder.html"), &Asset::path);
    // The browser must ask again on each visit, which also gives this function the chance to set a
    // form cookie that has run out.
    response.set_header("Cache-Control", "no-cache");
    send_bytes(response, shell->data, std::string(shell->content_type));
}

// Takes the competition from the request's parameter. Without a name the store's first one is
// meant, and if the visitor may not see that one the result is empty; the next in the list is not
// tried.
std::optional<Competition> LadderWeb::Routes::competition_for(const httplib::Request& request,
                                                              const std::optional<User>& user) {
    const std::string name = request.get_param_value("competition");
    std::optional<Competition> found;
    if (name.empty()) {
        const auto all = store_.competitions();
        if (!all.empty()) {
            found = all.front();
        }
    } else {
        found = store_.competition_by_name(name);
    }
    // A private competition gives the same empty result as an unknown name, so the callers' 404
    // does not reveal that it exists. Membership is looked up only when the visitor is not an
    // organiser.
    if (found && found->is_private &&
        !(user && (user->admin || store_.is_member(user->id, found->id)))) {
        return std::nullopt;
    }
    return found;
}

// Checks the form field by field and stops at the first problem, with a message that names the
// field. The order matters for the maps: players and bots must be known before them, because spawn
// points are counted against both. The id is left unset for the caller to fill in.
std::expected<Competition, std::string>
LadderWeb::Routes::competition_from(const json& body) const {
    Competition c;
    const auto name = text_field(body, "name", 64);
    if (!name || name_problem(*name)) {
        return std::unexpected("name: letters, digits, '_', '-' and '.', at most 64");
    }
    c.name = *name;
    // A title that is absent, empty, not a string or over 100 bytes becomes the name, without an
    // error.
    c.title = text_field(body, "title", 100).value_or(c.name);
    if (c.title.empty()) {
        c.title = c.name;
    }
    // The key serves for the lookup and for the message, so turns of 0 is answered with "turns: a
    // whole number from 1 to 100000".
    const auto number = [&](const char* key, int fallback, int low, int high)
        -> std::expected<int, std::string> {
        const auto it = body.find(key);
        if (it == body.end()) {
            return fallback;
        }
        if (!it->is_number_integer() || it->get<std::int64_t>() < low ||
            it->get<std::int64_t>() > high) {
            return std::unexpected(fmt::format("{}: a whole number from {} to {}", key, low, high));
        }
        return it->get<int>();
    };
    // Each row holds the key, the field to fill, the default, the lowest and the highest value. A
    // body with only players set to 4 keeps 300 turns and 1 bot for each player.
    for (auto [key, target, fallback, low, high] :
         {std::tuple{"turns", &c.turns, 300, 1, 100000},
          std::tuple{"players", &c.players, 2, 2, 16}, std::tuple{"bots", &c.bots, 1, 1, 16}}) {
        auto value = number(key, fallback, low, high);
        if (!value) {
            return std::unexpected(value.error());
        }
        *target = *value;
    }
    // value throws when the key is there with another type, so the type is tested first; the
    // organiser then gets a message and not a 500.
    if (body.contains("private") && !body["private"].is_boolean()) {
        return std::unexpected("private: true or false");
    }
    c.is_private = body.value("private", false);
    // Whatever text_field cannot use (absent, not a string, over 16 bytes) counts as inherit,
    // while another short word is refused.
    const std::string mode = text_field(body, "new_versions", 16).value_or("inherit");
    if (mode != "inherit" && mode != "fresh") {
        return std::unexpected("new_versions: inherit or fresh");
    }
    c.model.new_versions = mode == "fresh" ? NewVersions::Fresh : NewVersions::Inherit;
    // Without this key the model's default of 25/300, about 0.083, stays. 0 is allowed and treats
    // skill as fixed.
    if (body.contains("tau")) {
        if (!body["tau"].is_number() || body["tau"].get<double>() < 0 ||
            body["tau"].get<double>() > 10) {
            return std::unexpected("tau: a number from 0 to 10");
        }
        c.model.tau = body["tau"].get<double>();
    }
    // contains has to come first in the chain: body is const, and [] on a const object is
    // undefined for a key that is not there.
    if (!body.contains("maps") || !body["maps"].is_array() || body["maps"].empty() ||
        body["maps"].size() > 100) {
        return std::unexpected("maps: a list of map files in the ladder's maps folder");
    }
    for (const auto& m : body["maps"]) {
        // An entry that is not a string becomes an empty name and is refused along with the badly
        // formed ones. Only a single name that has passed name_problem is joined to the maps
        // folder.
        const std::string file = m.is_string() ? m.get<std::string>() : "";
        if (file.empty() || name_problem(file)) {
            return std::unexpected("maps: file names of the ladder's maps folder");
        }
        const fs::path path = folder_.root() / "maps" / file;
        const auto spawns = spawn_points_of(path);
        if (!spawns) {
            return std::unexpected(fmt::format("the map {} cannot be used: {}", file,
                                               spawns.error().substr(0, 200)));
        }
        // Each bot of each player needs a spawn point: 3 players of 2 bots need 6, so a map with 5
        // is refused. The defaults of 2 players and 1 bot need 2.
        if (*spawns < static_cast<std::size_t>(c.players) * static_cast<std::size_t>(c.bots)) {
            return std::unexpected(fmt::format("the map {} has {} spawn points, fewer than {} "
                                               "players of {} bots",
                                               file, *spawns, c.players, c.bots));
        }
        // Kept with the ladder's folder in front, not as the bare name the form gave.
        c.maps.push_back(path.string());
    }
    if (body.contains("limits")) {
        if (!body["limits"].is_object()) {
            return std::unexpected("limits: an object as in a match file");
        }
        // An unknown key is refused and not dropped, so a misspelt limit is noticed. The three
        // keys share one range, 1 to 600000. One that is left out is not filled in: the object is
        // stored as it was sent.
        for (const auto& [key, value] : body["limits"].items()) {
            if ((key != "turn_ms" && key != "init_ms" && key != "memory_mb") ||
                !value.is_number_integer() || value.get<std::int64_t>() < 1 ||
                value.get<std::int64_t>() > 600000) {
                return std::unexpected("limits: turn_ms, init_ms and memory_mb, whole numbers");
            }
        }
        c.limits = body["limits"];
    }
    return c;
}

// The common end of signing up and signing in. The session token goes only into an HttpOnly
// cookie, out of reach of scripts, while the csrf value goes into the body because the page must
// send it back as a header. Cookie and stored session get the same lifetime.
void LadderWeb::Routes::start_session(const httplib::Request& request,
                                      httplib::Response& response, const User& user) {
    const auto session = store_.create_session(user.id, settings_.session_seconds);
    set_cookie(response, request, session_cookie, session.token, settings_.session_seconds, true);
    send_json(response, json{{"user", {{"id", user.id}, {"name", user.name}, {"admin", user.admin}}},
                             {"csrf", session.csrf}});
}

// The checks that cost little come first, so a badly formed name or password is reported without
// using up the allowance. Then come the limit, the hash, which is slow by design, and last the
// store, which settles the name and the invite in one call.
void LadderWeb::Routes::sign_up(const httplib::Request& request, httplib::Response& response) {
    const Visitor visitor = identify(request);
    if (forged(request, visitor)) {
        send_error(response, 403, "this form did not come from the ladder's own page; reload it");
        return;
    }
    const auto body = object_body(request);
    if (!body) {
        send_error(response, 400, body.error());
        return;
    }
    const auto name = text_field(*body, "name", 64);
    const auto password = text_field(*body, "password", 256);
    // Optional at this point: store_.sign_up gets it together with the invite_only setting and
    // decides whether it is needed. A code over 128 bytes counts as none.
    const auto invite = text_field(*body, "invite", 128);
    if (!name || !password) {
        send_error(response, 400, "give a name and a password");
        return;
    }
    if (const auto problem = name_problem(*name)) {
        send_error(response, 400, *problem);
        return;
    }
    if (*name == "house") {
        send_error(response, 400, "that name is taken");
        return;
    }
    if (const auto problem = password_problem(*password)) {
        send_error(response, 400, *problem);
        return;
    }
    const auto key = "signup " + client(request);
    const auto now = LoginLimiter::Clock::now();
    if (const auto wait = signups_.held_back(key, now)) {
        // Rounded up, so that a visitor who waits as told is not refused once more: 1.2 seconds
        // become 2.
        response.set_header("Retry-After",
                            std::to_string(std::chrono::ceil<std::chrono::seconds>(*wait).count()));
        send_error(response, 429, "too many new accounts from here; try again later");
        return;
    }
    // Recorded before the outcome is known, so an attempt that gets this far counts even if an
    // account is made. It also comes before the hash, so the expensive step cannot be reached
    // without being counted.
    signups_.failed(key, now);
    auto hash = hash_password(*password);
    if (!hash) {
        send_error(response, 503, hash.error());
        return;
    }
    auto user = store_.sign_up(*name, *hash, false, invite, store_.settings().invite_only);
    if (!user) {
        // The text must equal the store's message exactly. If the wording changes there, a taken
        // name is answered with 400 instead of 409.
        send_error(response, user.error() == "that name is taken" ? 409 : 400, user.error());
        return;
    }
    start_session(request, response, *user);
}

// Both limits are tested before the account is looked up or a password hashed, so a visitor who is
// held back costs the ladder next to nothing. All failures after that point end in one answer.
void LadderWeb::Routes::log_in(const httplib::Request& request, httplib::Response& response) {
    const Visitor visitor = identify(request);
    if (forged(request, visitor)) {
        send_error(response, 403, "this form did not come from the ladder's own page; reload it");
        return;
    }
    const auto body = object_body(request);
    if (!body) {
        send_error(response, 400, body.error());
        return;
    }
    const auto name = text_field(*body, "name", 64);
    const auto password = text_field(*body, "password", 256);
    if (!name || !password) {
        send_error(response, 400, "give a name and a password");
        return;
    }
    // In lower case, so that Rover and ROVER share one allowance. The cast to unsigned char is
    // needed because tolower is undefined for negative values, which bytes of accented letters can
    // have.
    std::string lower = *name;
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The name's key slows guessing at one account from many addresses, the address's key guessing
    // at many accounts from one. Either can hold a sign-in back.
    const std::array<std::string, 2> keys = {"name " + lower, "address " + client(request)};
    const auto now = LoginLimiter::Clock::now();
    for (const auto& key : keys) {
        if (const auto wait = logins_.held_back(key, now)) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(*wait).count();
            response.set_header("Retry-After", std::to_string(seconds));
            send_error(response, 429,
                       fmt::format("too many failed sign-ins; try again in {} s", seconds));
            return;
        }
    }
    const auto found = store_.find_login(*name);
    // A name that does not exist costs the same hash as one that does.
    static const std::string unknown = hash_password("no such account").value_or("");
    // password_matches stands first so that it also runs for an unknown name or a disabled
    // account. With found in front, && would skip the hash, and the quicker answer would tell
    // which names exist.
    const bool ok = password_matches(found ? found->second : unknown, *password) && found &&
                    !found->first.disabled;
    // A wrong password, an unknown name and a disabled account are counted and answered alike.
    if (!ok) {
        for (const auto& key : keys) {
            logins_.failed(key, now);
        }
        send_error(response, 401, "wrong name or password (or the account is disabled)");
        return;
    }
    // Only the name's failures are cleared. If the address were cleared too, a visitor could sign
    // in to an account of their own between guesses and never be held back.
    logins_.succeeded(keys[0]);
    start_session(request, response, found->first);
}

// Turns a multipart form into a new version of a bot. It settles who uploads, then which bot and
// competition are meant, then unpacks into a staging folder, completes it and registers it with
// the store. Nothing is written before the staging; after it, each failure must call cleanup
// before it returns, or the folder stays behind.
void LadderWeb::Routes::upload(const httplib::Request& request, httplib::Response& response) {
    const Visitor visitor = identify(request);
    if (forged(request, visitor)) {
        send_error(response, 403, "this upload did not come from the ladder's own page");
        return;
    }
    if (!visitor.user) {
        send_error(response, 401,
                   visitor.token ? "the API token is not valid (deleted, or its account disabled)"
                                 : "sign in first (or give an API token)");
        return;
    }
    const User& user = *visitor.user;
    // httplib keeps plain form fields beside the files of a multipart body, so bot, trial and
    // competition are read further down with the same calls as the file itself.
    if (!request.is_multipart_form_data() || !request.has_file("file")) {
        send_error(response, 400, "send the bot as the form's file field \"file\"");
        return;
    }
    // Counted by account and not by address, so the limit holds across a user's sessions and API
    // tokens.
    const auto key = "upload " + std::to_string(user.id);
    const auto now = LoginLimiter::Clock::now();
    if (const auto wait = uploads_.held_back(key, now)) {
        response.set_header("Retry-After",
                            std::to_string(std::chrono::ceil<std::chrono::seconds>(*wait).count()));
        send_error(response, 429, "too many uploads in a short time; try again later");
        return;
    }
    const auto file = request.get_file_value("file");
    std::string bot_name = request.has_file("bot") ? request.get_file_value("bot").content : "";
    // Only the exact text 1 asks for a trial; true or yes would give a version that is none.
    const bool trial = request.has_file("trial") && request.get_file_value("trial").content == "1";
    std::string competition_name =
        request.has_file("competition") ? request.get_file_value("competition").content : "";
    std::optional<Competition> competition;
    // Settles which bot this is a version of. An existing bot brings its own competition, and the
    // form's competition field is then not used; the stored spelling of the name replaces the one
    // sent. Ownership has no exception here: an organiser cannot upload to someone else's bot
    // either.
    if (!bot_name.empty()) {
        if (const auto existing = store_.bot_by_name(bot_name)) {
            if (existing->user != user.id) {
                send_error(response, 403,
                           fmt::format("the bot {} belongs to someone else; choose another name",
                                       existing->name));
                return;
            }
            competition = store_.competition(existing->competition);
            bot_name = existing->name;
        }
    } else {
        // Without a name: the user's only bot, or a new one named after the file.
        const auto mine = store_.my_page(user)["bots"];
        // With a single bot the name may be left out, and the file's name plays no part. Such a
        // user must therefore name a second bot in the form to create it.
        if (mine.size() == 1) {
            bot_name = mine[0]["name"].get<std::string>();
            competition = store_.competition_by_name(mine[0]["competition"].get<std::string>());
        } else if (mine.empty()) {
            // stem drops one ending only: rover.zip gives rover, but rover.tar.gz gives rover.tar,
            // whose last 4 characters are removed below.
            bot_name = fs::path(file.filename).stem().string();
            if (bot_name.ends_with(".tar")) {
                bot_name.resize(bot_name.size() - 4);
            }
        } else {
            send_error(response, 400, "you have several bots: name the one this is a version of");
            return;
        }
    }
    // Tested after the choice, because a name taken from a file can break the rules just as one
    // typed into the form can.
    if (const auto problem = name_problem(bot_name)) {
        send_error(response, 400, "the bot's name: " + *problem);
        return;
    }
    // An existing bot has normally set this already. For a new one the form's field decides, and
    // without it the store's first competition is used.
    if (!competition) {
        if (competition_name.empty()) {
            const auto all = store_.competitions();
            if (!all.empty()) {
                competition = all.front();
            }
        } else {
            competition = store_.competition_by_name(competition_name);
        }
    }
    // Applies to existing bots as well, so an author who is not a member of a private competition
    // cannot add versions there.
    if (!competition ||
        (competition->is_private && !user.admin && !store_.is_member(user.id, competition->id))) {
        send_error(response, 404, "no such competition (or it is private)");
        return;
    }
    // Counted once the form is in order but before anything is unpacked: a wrong competition name
    // is free, an archive that fails to unpack is not.
    uploads_.failed(key, now);
    std::error_code ec;
    fs::create_directories(folder_.uploads(), ec);
    // The random name gives each upload a folder of its own, so two at the same moment, even of
    // the same bot, do not mix.
    const fs::path staged = folder_.uploads() / random_secret(12);
    fs::create_directories(staged, ec);
    const auto cleanup = [&] { fs::remove_all(staged, ec); };
    // A fault in what was sent is answered with 400. The kit and the launcher are the ladder's own
    // work, so their failures below are 500.
    auto source = unpack_upload(file.filename, file.content, staged / "src", settings_.uploads);
    if (!source) {
        cleanup();
        send_error(response, 400, source.error());
        return;
    }
    if (auto ok = add_kit(*source, staged / "src"); !ok) {
        cleanup();
        send_error(response, 500, ok.error());
        return;
    }
    // Needs the language and command that unpack_upload found, so it cannot move ahead of the
    // unpacking.
    if (auto ok = write_launcher(staged, source->language, source->command); !ok) {
        cleanup();
        send_error(response, 500, ok.error());
        return;
    }
    // The upload as sent, for its author to download again.
    fs::create_directories(staged / "upload", ec);
    {
        // The inner block closes the file, so its last bytes are written before add_version gets
        // the folder. The source download looks for it under upload/ with the same name, so the
        // two paths must change together.
        std::ofstream kept(staged / "upload" / file.filename, std::ios::binary);
        kept.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
    }
    auto version = store_.add_version(
        Store::NewVersion{bot_name, user.id, competition->id,
                          std::string(language_name(source->language)), source->command,
                          file.filename, static_cast<std::int64_t>(file.content.size()), trial},
        folder_.root(), staged);
    // The staging folder is removed only on failure. After success it has been handed to the store
    // and must be left alone.
    if (!version) {
        cleanup();
        send_error(response, 409, version.error());
        return;
    }
    send_json(response, json{{"bot", {{"id", version->bot}, {"name", bot_name}}},
                             {"version",
                              {{"id", version->id},
                               {"number", version->number},
                               {"state", version->state},
                               {"language", version->language},
                               {"trial", version->trial}}}},
              201);
}

// Registers the routes, called from LadderWeb's constructor before the server listens. A pattern
// has to match the whole path, so /matches/12 and /matches/12/viewer/ do not collide. GETs that
// need a particular visitor test that in their own handler; POSTs leave it to action, except
// signing up, signing in and uploading, which do it themselves.
void LadderWeb::Routes::add(BoundedServer& server) {
    server.set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
        // Bodies are refused by their declared size before a byte of them is read.
        const std::size_t limit = request.path == "/api/upload"
                                      ? settings_.uploads.upload_bytes + form_allowance
                                      : max_small_body;
        const auto length = request.get_header_value("Content-Length");
        // A body sent with Transfer-Encoding declares no size, so it is refused outright. A length
        // with other characters or with 18 digits or more fails is_number and is refused before
        // stoull could throw on it.
        if (request.has_header("Transfer-Encoding") ||
            (!length.empty() && (!is_number(length) || std::stoull(length) > limit))) {
            // This answer does not pass through guarded, so it has to set the headers itself.
            secure(response, false);
            send_error(response, 413,
                       request.path == "/api/upload"
                           ? fmt::format("the upload is larger than {} MiB",
                                         settings_.uploads.upload_bytes >> 20)
                           : "the request is too large");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    for (const auto path : page_paths) {
        server.Get(std::string(path), guarded([this](const httplib::Request& request, httplib::Response& response) {
                       page(request, response);
                   }));
    }
    // Browsers ask for this address on their own; 204 answers them without a body or an error.
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
    });
    // The handlers keep a reference to each asset, so the entries of ladder_pages must live as
    // long as the server. A list built anew for each call would leave them dangling.
    for (const auto& asset : ladder_pages()) {
        server.Get("/static/" + std::string(asset.path),
                   guarded([&asset](const httplib::Request&, httplib::Response& response) {
                       response.set_header("Cache-Control", "no-cache");
                       send_bytes(response, asset.data, std::string(asset.content_type));
                   }));
    }

    // Lets a page that was just loaded learn who is signed in and fetch the form token again,
    // since its script cannot read the session cookie. Nobody being signed in is not an error:
    // user and csrf are then null.
    server.Get("/api/session", guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const Visitor visitor = identify(request);
                   const auto settings = store_.settings();
                   json out{{"ladder", settings.name},
                            {"invite_only", settings.invite_only},
                            {"user", nullptr},
                            {"csrf", nullptr}};
                   if (visitor.user) {
                       out["user"] = {{"id", visitor.user->id},
                                      {"name", visitor.user->name},
                                      {"admin", visitor.user->admin}};
                       out["csrf"] = visitor.csrf;
                   }
                   send_json(response, out);
               }));
    server.Post("/api/signup", guarded([this](const httplib::Request& request, httplib::Response& response) {
                    sign_up(request, response);
                }));
    server.Post("/api/login", guarded([this](const httplib::Request& request, httplib::Response& response) {
                    log_in(request, response);
                }));
    // Passing through action means that another site cannot sign a visitor out. The session is
    // ended in the store as well as in the browser; deleting the cookie alone would leave its
    // token usable.
    server.Post("/api/logout",
                action([this](const httplib::Request& request, httplib::Response& response, const User&) {
                    const auto cookies = cookies_of(request);
                    if (const auto it = cookies.find(std::string(session_cookie));
                        it != cookies.end()) {
                        store_.end_session(it->second);
                    }
                    set_cookie(response, request, session_cookie, "", 0, true);
                    send_json(response, json{{"signed_out", true}});
                }));

    server.Get("/api/competitions", guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const Visitor visitor = identify(request);
                   json list = json::array();
                   // Private competitions a visitor may not see are left out without a word. The
                   // conditions are ordered so that membership is looked up only for private ones
                   // and only for a signed-in visitor who is no organiser.
                   for (const auto& c : store_.competitions()) {
                       if (!c.is_private || (visitor.user && (visitor.user->admin ||
                                                              store_.is_member(visitor.user->id,
                                                                               c.id)))) {
                           list.push_back(json{{"name", c.name},
                                               {"title", c.title},
                                               {"private", c.is_private},
                                               {"players", c.players},
                                               {"turns", c.turns}});
                       }
                   }
                   send_json(response, json{{"competitions", list}});
               }));
    server.Get("/api/leaderboard", guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const auto competition = competition_for(request, identify(request).user);
                   if (!competition) {
                       send_error(response, 404, "no such competition (or it is private)");
                       return;
                   }
                   send_json(response, store_.leaderboard(*competition));
               }));
    server.Get(R"(/api/bots/(\d+))", guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const Visitor visitor = identify(request);
                   const auto bot = store_.bot(id_of(request));
                   const auto competition = bot ? store_.competition(bot->competition)
                                                : std::nullopt;
                   // A bot that does not exist and one in a private competition are answered
                   // alike, so trying out ids does not show what is there.
                   if (!bot || !competition ||
                       (competition->is_private &&
                        !(visitor.user && (visitor.user->admin ||
                                           store_.is_member(visitor.user->id, competition->id))))) {
                       send_error(response, 404, "no such bot");
                       return;
                   }
                   send_json(response, *store_.bot_page(bot->id, visitor.user));
               }));
    server.Get(R"(/api/versions/(\d+)/source)", guarded([this](const auto& request,
                                                               auto& response) {
                   const Visitor visitor = identify(request);
                   const auto version = store_.version(id_of(request));
                   const auto bot = version ? store_.bot(version->bot) : std::nullopt;
                   // An unknown version leaves bot empty and takes the same branch, so a signed-in
                   // visitor gets 403 for it, just as for someone else's version.
                   if (!bot || !visitor.user ||
                       (visitor.user->id != bot->user && !visitor.user->admin)) {
                       send_error(response, visitor.user ? 403 : 401,
                                  "only the bot's author sees its source");
                       return;
                   }
                   // This is the file as it was sent, kept by upload beside the unpacked source.
                   const fs::path file =
                       folder_.version_dir(version->folder) / "upload" / version->file_name;
                   std::ifstream in(file, std::ios::binary);
                   std::string bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
                   response.set_header("Content-Disposition",
                                       fmt::format("attachment; filename=\"{}\"",
                                                   version->file_name));
                   response.set_header("Cache-Control", "private, no-store");
                   response.set_content(bytes, "application/octet-stream");
               }));
    server.Get(R"(/api/matches/(\d+))", guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const Visitor visitor = identify(request);
                   const auto page = store_.match_page(id_of(request), visitor.user);
                   if (!page) {
                       send_error(response, 404, "no such match (or it is not yours to see)");
                       return;
                   }
                   // The viewer's address is added to the store's answer only when the replay file
                   // is there: match 12 then gets /matches/12/viewer/, otherwise null. With ec
                   // given, exists reports false on an error and does not throw.
                   json out = *page;
                   std::error_code ec;
                   out["viewer"] =
                       fs::exists(folder_.match_dir(id_of(request)) / "replay.jsonl", ec)
                           ? json(fmt::format("/matches/{}/viewer/", id_of(request)))
                           : json();
                   send_json(response, out);
               }));
    server.Get("/api/live", guarded([this](const httplib::Request&, httplib::Response& response) {
                   send_json(response, store_.live_matches());
               }));
    server.Get("/api/me", guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const Visitor visitor = identify(request);
                   if (!visitor.user) {
                       send_error(response, 401, "sign in first");
                       return;
                   }
                   send_json(response, store_.my_page(*visitor.user));
               }));
    // Wrapped in guarded and not in action, because upload makes the same tests itself with
    // messages that suit programs using an API token.
    server.Post("/api/upload", guarded([this](const httplib::Request& request, httplib::Response& response) {
                    upload(request, response);
                }));
    server.Post("/api/tokens", action([this](const httplib::Request& request, httplib::Response& response, const User& user) {
                    const auto body = object_body(request);
                    // A broken body and a label that is absent, too long or empty all end in the
                    // one message below.
                    const auto label = body ? text_field(*body, "label", 100) : std::nullopt;
                    if (!label || label->empty()) {
                        send_error(response, 400, "give the token a label (what it is for)");
                        return;
                    }
                    // Shown this once; only its hash is kept.
                    send_json(response,
                              json{{"token", store_.create_api_token(user.id, *label)},
                                   {"label", *label}},
                              201);
                }));
    server.Post(R"(/api/tokens/(\d+)/delete)",
                action([this](const httplib::Request& request, httplib::Response& response, const User& user) {
                    // The user's id goes along with the token's, so a token of someone else is
                    // answered like one that does not exist.
                    if (!store_.delete_api_token(user.id, id_of(request))) {
                        send_error(response, 404, "no such token of yours");
                        return;
                    }
                    send_json(response, json{{"deleted", true}});
                }));
    server.Post("/api/test-matches",
                action([this](const httplib::Request& request, httplib::Response& response, const User& user) {
                    const auto body = object_body(request);
                    if (!body) {
                        send_error(response, 400, body.error());
                        return;
                    }
                    const auto bot = text_field(*body, "bot", 64);
                    // Stays empty when the field is absent, and goes to the store like that.
                    std::vector<std::string> opponents;
                    if (body->contains("opponents")) {
                        const auto& list = (*body)["opponents"];
                        // The entries are tested before the conversion below, because converting
                        // to a vector of strings throws on any other type and would end as a 500.
                        if (!list.is_array() || list.size() > 8 ||
                            !std::ranges::all_of(list, [](const json& o) {
                                return o.is_string() && o.get<std::string>().size() <= 64;
                            })) {
                            send_error(response, 400, "opponents: a list of at most 8 bot names");
                            return;
                        }
                        opponents = list.get<std::vector<std::string>>();
                    }
                    // Absent means 1 match. A wrong type becomes 0 and so fails the range check.
                    const int count = int_field(*body, "count", 1).value_or(0);
                    if (!bot || count < 1 || count > 5) {
                        send_error(response, 400, "give your bot's name and 1 to 5 matches");
                        return;
                    }
                    // The lock covers the draw alone and not the store call after it, so requests
                    // do not wait for each other's database work.
                    std::uint64_t seed = 0;
                    {
                        const std::lock_guard lock(seeds_mutex_);
                        seed = seeds_();
                    }
                    auto ids = store_.request_test_matches(user, *bot, opponents, count, seed);
                    if (!ids) {
                        send_error(response, 400, ids.error());
                        return;
                    }
                    send_json(response, json{{"matches", *ids}}, 201);
                }));
    server.Post("/api/join", action([this](const httplib::Request& request, httplib::Response& response, const User& user) {
                    const auto body = object_body(request);
                    const auto code = body ? text_field(*body, "code", 128) : std::nullopt;
                    if (!code) {
                        send_error(response, 400, "give the invite code");
                        return;
                    }
                    if (auto joined = store_.join_with_invite(user.id, *code); !joined) {
                        send_error(response, 400, joined.error());
                        return;
                    }
                    send_json(response, json{{"joined", true}});
                }));

    // The organisers' switches.
    server.Get("/api/admin", guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const Visitor visitor = identify(request);
                   if (!visitor.user || !visitor.user->admin) {
                       send_error(response, visitor.user ? 403 : 401,
                                  "only the ladder's organisers see this");
                       return;
                   }
                   send_json(response, store_.admin_page());
               }));
    // Makes two routes from one body. what points to a string literal, so the pointer each handler
    // copies stays valid after the loop.
    for (const auto* what : {"pause", "resume"}) {
        server.Post(std::string("/api/admin/") + what,
                    action(
                        [this, what](const httplib::Request&, httplib::Response& response, const User&) {
                            store_.set_setting("paused", std::string(what) == "pause" ? "1" : "0");
                            send_json(response, json{{"paused", std::string(what) == "pause"}});
                        },
                        true));
    }
    // One pass makes the disable routes for bots and accounts, the other the enable routes. off is
    // copied into the handlers, as the loop's variable is gone when they run.
    for (const auto* what : {"disable", "enable"}) {
        const bool off = std::string(what) == "disable";
        server.Post(std::string(R"(/api/admin/bots/(\d+)/)") + what,
                    action(
                        [this, off](const httplib::Request& request, httplib::Response& response, const User&) {
                            if (!store_.bot(id_of(request))) {
                                send_error(response, 404, "no such bot");
                                return;
                            }
                            store_.set_bot_disabled(id_of(request), off);
                            send_json(response, json{{"disabled", off}});
                        },
                        true));
        server.Post(std::string(R"(/api/admin/users/(\d+)/)") + what,
                    action(
                        [this, off](const httplib::Request& request, httplib::Response& response, const User& admin) {
                            const auto target = store_.user_by_id(id_of(request));
                            if (!target) {
                                send_error(response, 404, "no such account");
                                return;
                            }
                            // A disabled account cannot sign in, so an organiser who did this
                            // could not undo it alone.
                            if (target->id == admin.id) {
                                send_error(response, 400, "an organiser cannot disable themself");
                                return;
                            }
                            store_.set_user_disabled(target->id, off);
                            send_json(response, json{{"disabled", off}});
                        },
                        true));
    }
    server.Post("/api/admin/rerate",
                action(
                    [this](const httplib::Request& request, httplib::Response& response, const User& admin) {
                        // The name is taken from the request's parameter, as for the leaderboard,
                        // and not from a JSON body. Without it the store's first competition is
                        // rerated, so a caller should name the one it means.
                        const auto competition = competition_for(request, admin);
                        if (!competition) {
                            send_error(response, 404, "no such competition");
                            return;
                        }
                        store_.rerate(competition->id);
                        send_json(response, json{{"rerated", competition->name}});
                    },
                    true));
    server.Post("/api/admin/invites",
                action(
                    [this](const httplib::Request& request, httplib::Response& response, const User&) {
                        const auto body = object_body(request);
                        if (!body) {
                            send_error(response, 400, body.error());
                            return;
                        }
                        // Without a body this gives an invite for one use, no competition and an
                        // empty note. A value of the wrong type becomes 0 and is refused below.
                        const int uses = int_field(*body, "uses", 1).value_or(0);
                        const auto note = text_field(*body, "note", 200).value_or("");
                        std::optional<std::int64_t> competition;
                        // An absent or empty name makes an invite tied to no competition. An
                        // unknown one is an error, so a slip in the spelling does not quietly make
                        // such an invite.
                        if (const auto name = text_field(*body, "competition", 64);
                            name && !name->empty()) {
                            const auto found = store_.competition_by_name(*name);
                            if (!found) {
                                send_error(response, 404, "no such competition");
                                return;
                            }
                            competition = found->id;
                        }
                        if (uses < 1 || uses > 10000) {
                            send_error(response, 400, "uses: 1 to 10000");
                            return;
                        }
                        send_json(response,
                                  json{{"code", store_.create_invite(competition, uses, note)}},
                                  201);
                    },
                    true));
    server.Post("/api/admin/competitions",
                action(
                    [this](const httplib::Request& request, httplib::Response& response,
                           const User&) {
                        const auto body = object_body(request);
                        if (!body) {
                            send_error(response, 400, body.error());
                            return;
                        }
                        auto made = competition_from(*body);
                        if (!made) {
                            send_error(response, 400, made.error());
                            return;
                        }
                        // Looked up first so that a taken name gets its own 409. The id in the
                        // answer comes from create_competition, as competition_from does not set
                        // it.
                        if (store_.competition_by_name(made->name)) {
                            send_error(response, 409, "a competition has that name already");
                            return;
                        }
                        made->id = store_.create_competition(*made);
                        send_json(response, json{{"id", made->id}, {"name", made->name}}, 201);
                    },
                    true));
    server.Post("/api/admin/members",
                action(
                    [this](const httplib::Request& request, httplib::Response& response,
                           const User&) {
                        const auto body = object_body(request);
                        // Each step passes an empty result on to the next, so a broken body, a
                        // missing field and an unknown name all arrive at the one 404 below.
                        const auto name = body ? text_field(*body, "competition", 64) : std::nullopt;
                        const auto user = body ? text_field(*body, "user", 64) : std::nullopt;
                        const auto competition = name ? store_.competition_by_name(*name)
                                                      : std::nullopt;
                        const auto member = user ? store_.user_by_name(*user) : std::nullopt;
                        if (!competition || !member) {
                            send_error(response, 404, "no such competition or account");
                            return;
                        }
                        store_.add_member(member->id, competition->id);
                        send_json(response, json{{"member", member->name},
                                                 {"competition", competition->name}});
                    },
                    true));
    server.Get("/api/admin/export/leaderboard.json",
               guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const Visitor visitor = identify(request);
                   if (!visitor.user || !visitor.user->admin) {
                       send_error(response, visitor.user ? 403 : 401, "only for organisers");
                       return;
                   }
                   // The visitor is known to be an organiser by now, so private competitions can
                   // be exported too.
                   const auto competition = competition_for(request, visitor.user);
                   if (!competition) {
                       send_error(response, 404, "no such competition");
                       return;
                   }
                   response.set_header("Content-Disposition",
                                       "attachment; filename=\"leaderboard.json\"");
                   send_json(response, store_.leaderboard_export(*competition));
               }));
    server.Get("/api/admin/export/matches.csv",
               guarded([this](const httplib::Request& request, httplib::Response& response) {
                   const Visitor visitor = identify(request);
                   if (!visitor.user || !visitor.user->admin) {
                       send_error(response, visitor.user ? 403 : 401, "only for organisers");
                       return;
                   }
                   const auto competition = competition_for(request, visitor.user);
                   if (!competition) {
                       send_error(response, 404, "no such competition");
                       return;
                   }
                   response.set_header("Content-Disposition",
                                       "attachment; filename=\"matches.csv\"");
                   // send_json would set this for a JSON answer; the CSV text is sent without it,
                   // so the header is written here.
                   response.set_header("Cache-Control", "no-store");
                   response.set_content(store_.matches_export(*competition), "text/csv");
               }));
    add_viewer(server);
}

// Each match's replay in the viewer, at /matches/ID/viewer/: the viewer's own page and files,
// and its API over the match's folder. Transcripts and bot logs go to their authors only.
void LadderWeb::Routes::add_viewer(BoundedServer& server) {
    // The gate in front of a match's files. On refusal it has already written the answer, so a
    // caller only has to return. An unknown match and one the visitor may not see give the same
    // 404. The visitor comes back with the files, which spares callers a second look at the
    // session.
    const auto visible = [this](const httplib::Request& request, httplib::Response& response)
        -> std::optional<std::pair<RunFiles, Visitor>> {
        const Visitor visitor = identify(request);
        const auto id = id_of(request);
        const auto may = store_.may_see_match(id, visitor.user);
        if (!may || !*may) {
            send_error(response, 404, "no such match (or it is not yours to see)");
            return std::nullopt;
        }
        // Searched on each request and not remembered, so a replay that appears later is found
        // without a restart.
        auto files = find_run_files(folder_.match_dir(id));
        if (!files) {
            send_error(response, 404, "this match has no replay (yet)");
            return std::nullopt;
        }
        return std::pair{std::move(*files), visitor};
    };
    // The match is group 1, so a route that adds parentheses of its own reads them as group 2.
    // Because of the closing slash, relative addresses in the viewer's page resolve below it:
    // api/run becomes /matches/12/viewer/api/run.
    const std::string base = R"(/matches/(\d+)/viewer/)";
    server.Get(base, guarded([visible](const httplib::Request& request, httplib::Response& response) {
                   if (!visible(request, response)) {
                       return;
                   }
                   // guarded has already set the headers of the ladder's own pages; this puts the
                   // viewer's in their place. It comes after the test above, so a refusal keeps
                   // the stricter ones.
                   secure(response, true);
                   const auto* index = find_asset("index.html");
                   response.set_header("Cache-Control", "no-cache");
                   send_bytes(response, index->data, std::string(index->content_type));
               }));
    // index.html is skipped because it has the route above, with its test of the match. The other
    // files are the same for all matches, so the ID in their address is not looked at. Their
    // handlers keep references, so these entries too must live as long as the server.
    for (const auto& asset : viewer_assets()) {
        if (asset.path == "index.html") {
            continue;
        }
        server.Get(base + std::string(asset.path),
                   guarded([&asset](const httplib::Request&, httplib::Response& response) {
                       response.set_header("Cache-Control", "no-cache");
                       send_bytes(response, asset.data, std::string(asset.content_type));
                   }));
    }
    // Tells the viewer what it can load for this match. The addresses are relative to the viewer's
    // page, and a file the match does not have is null. live is fixed to false and events to null,
    // so the viewer is offered no stream to follow.
    server.Get(base + "api/run", guarded([this, visible](const httplib::Request& request, httplib::Response& response) {
                   auto found = visible(request, response);
                   if (!found) {
                       return;
                   }
                   const auto& [files, visitor] = *found;
                   // Only the visitor's own bots' transcripts are listed.
                   json bots = json::array();
                   if (visitor.user) {
                       const auto own = store_.own_bots_in_match(id_of(request), *visitor.user);
                       for (const auto& bot : bot_transcripts(files)) {
                           // Cuts at the last '_' to get the player from a transcript's name:
                           // scout_a_1 gives scout_a. The first '_' would not do, as names may
                           // hold one themselves.
                           const auto player = bot.substr(0, bot.rfind('_'));
                           if (std::ranges::find(own, player) != own.end()) {
                               bots.push_back(bot);
                           }
                       }
                   }
                   send_json(response, json{{"live", false},
                                            {"replay", files.replay ? json("api/replay") : json()},
                                            {"events", nullptr},
                                            {"log", files.server_log ? json("api/log") : json()},
                                            {"results", files.results ? json("api/results") : json()},
                                            {"match", files.match ? json("api/match") : json()},
                                            {"bots", bots},
                                            {"folder", nullptr},
                                            {"paused", false}});
               }));
    // The replay, log and results routes have one form: visible answers a refusal, and
    // send_run_file answers when the match lacks the file. The file is opened before found goes
    // out of scope, so nothing sent later refers to it.
    server.Get(base + "api/replay", guarded([visible](const httplib::Request& request, httplib::Response& response) {
                   if (auto found = visible(request, response)) {
                       send_run_file(response, found->first, found->first.replay,
                                     "application/octet-stream");
                   }
               }));
    server.Get(base + "api/log", guarded([visible](const httplib::Request& request, httplib::Response& response) {
                   if (auto found = visible(request, response)) {
                       send_run_file(response, found->first, found->first.server_log,
                                     "text/plain; charset=utf-8");
                   }
               }));
    server.Get(base + "api/results", guarded([visible](const httplib::Request& request, httplib::Response& response) {
                   if (auto found = visible(request, response)) {
                       send_run_file(response, found->first, found->first.results,
                                     "application/json");
                   }
               }));
    server.Get(base + "api/match", guarded([visible](const httplib::Request& request, httplib::Response& response) {
                   auto found = visible(request, response);
                   // Two cases meet here. When found is empty, visible has written its answer, and
                   // a second one would replace its message; only a match without this file still
                   // needs a 404.
                   if (!found || !found->first.match) {
                       if (found) {
                           send_error(response, 404, "no match.json");
                       }
                       return;
                   }
                   // The match as played, without the ladder's own paths.
                   auto text = read_run_file(found->first, *found->first.match);
                   // A file that could not be read becomes null and bad JSON a discarded value.
                   // Neither is an object, so both end in the 404 below.
                   json doc = text ? json::parse(*text, nullptr, false) : json();
                   if (!doc.is_object()) {
                       send_error(response, 404, "no readable match.json");
                       return;
                   }
                   // Fields are removed by name, so one added to match.json later is sent to
                   // visitors unless it is listed here too. Of the map only the file name stays:
                   // maps/arena.json becomes arena.json.
                   doc.erase("match_file");
                   if (doc.contains("map") && doc["map"].is_string()) {
                       doc["map"] = fs::path(doc["map"].get<std::string>()).filename().string();
                   }
                   if (doc.contains("versions") && doc["versions"].is_object()) {
                       doc["versions"].erase("server_program");
                   }
                   // The types are tested at each level, because the file's shape is not
                   // guaranteed and erasing a key from something that is no object throws.
                   if (doc.contains("players") && doc["players"].is_array()) {
                       for (auto& p : doc["players"]) {
                           if (p.is_object()) {
                               for (const auto* key : {"command", "program", "cwd", "folder"}) {
                                   p.erase(key);
                               }
                           }
                       }
                   }
                   send_json(response, doc);
               }));
    // Transcript and log differ only in the path chosen at the end. The kind is turned into a bool
    // here, so the handler does not compare strings on each request.
    for (const auto* kind : {"io", "botlog"}) {
        const bool transcript = std::string(kind) == "io";
        server.Get(base + "api/" + kind + R"(/([A-Za-z0-9_.\-]+))",
                   guarded([this, visible, transcript](const httplib::Request& request, httplib::Response& response) {
                       auto found = visible(request, response);
                       if (!found) {
                           return;
                       }
                       const auto& [files, visitor] = *found;
                       // Group 1 is the match, so the bot's name is group 2.
                       const std::string bot = request.matches[2];
                       const auto player = bot.substr(0, bot.rfind('_'));
                       const auto own = visitor.user
                                            ? store_.own_bots_in_match(id_of(request), *visitor.user)
                                            : std::vector<std::string>{};
                       // The name comes from the address, so it must pass is_safe_bot_name before
                       // a path is built from it. Being allowed to see the match is not enough
                       // here: the player must be among the visitor's own in this match, and for a
                       // visitor who is not signed in that list is empty.
                       if (!is_safe_bot_name(bot) || std::ranges::find(own, player) == own.end()) {
                           send_error(response, visitor.user ? 403 : 401,
                                      "only the bot's author sees its transcript and log");
                           return;
                       }
                       send_run_file(response, files,
                                     transcript ? transcript_path(files, bot)
                                                : bot_log_path(files, bot),
                                     "text/plain; charset=utf-8");
                   }));
    }
}

// The parameters have been moved from by the time Routes is made, so it copies the members
// instead. Those must be declared before routes_, as members are initialised in the order of their
// declaration.
LadderWeb::LadderWeb(Store& store, LadderFolder folder, WebSettings settings)
    : store_(store), folder_(std::move(folder)), settings_(std::move(settings)),
      server_(std::make_unique<BoundedServer>(ConnectionLimits{})),
      routes_(std::make_unique<Routes>(store_, folder_, settings_)) {
    // As the viewer does: SO_REUSEADDR alone, so a second ladder on a port in use is refused.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A second bound, applied by httplib itself and the same for all paths. The check before
    // routing is tighter for requests other than uploads; raising the upload limit moves both.
    server_->set_payload_max_length(settings_.uploads.upload_bytes + form_allowance);
    routes_->add(*server_);
}

// Ends the serving thread before the members its handlers use are destroyed. A std::thread still
// joinable at its destruction would also terminate the program.
LadderWeb::~LadderWeb() {
    stop();
}

// Binds on the caller's thread, so that a port in use comes back as an error, then serves on a
// thread of its own. It returns only when the server is running or has failed, so url_ can be
// shown at once after success.
std::expected<void, std::string> LadderWeb::start() {
    int bound = settings_.port;
    // Port 0 lets the system choose a free one; bound then holds the real number, which goes into
    // url_.
    if (bound == 0) {
        bound = server_->bind_to_any_port(settings_.host);
        if (bound <= 0) {
            return std::unexpected("cannot listen on " + settings_.host);
        }
    } else if (!server_->bind_to_port(settings_.host, bound)) {
        return std::unexpected(fmt::format("cannot listen on {}:{} (in use?); choose another "
                                           "--port",
                                           settings_.host, bound));
    }
    server_->set_listen_queue(listen_queue);
    // A host with a ':' is an IPv6 address, which needs brackets in a URL to keep it apart from
    // the port.
    const bool v6 = settings_.host.find(':') != std::string::npos;
    url_ = fmt::format("http://{}{}{}:{}/", v6 ? "[" : "", settings_.host, v6 ? "]" : "", bound);
    // Held by the thread as well, so the flag still exists when the server ends long after start
    // has returned.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        ended->store(true);
    });
    // Waits for whichever comes first. Looking at is_running alone would wait forever if listening
    // ended at once.
    while (!server_->is_running() && !ended->load()) {
        std::this_thread::sleep_for(1ms);
    }
    if (ended->load()) {
        // The thread has finished its work but must still be joined, or stop would later find it
        // joinable.
        thread_.join();
        return std::unexpected("cannot serve on " + url_);
    }
    return {};
}

// May be called twice, or without a successful start: with no thread to join it does nothing.
// Stopping the server makes listen_after_bind return, and only then can the join finish, so the
// two calls must keep this order.
void LadderWeb::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

} // namespace gridarena::ladder
