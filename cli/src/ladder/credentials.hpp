#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena::ladder {

/// Starts libsodium; false when the machine cannot give it random numbers.
[[nodiscard]] bool start_sodium();

/// An Argon2id hash of the password in libsodium's string form (algorithm, costs, salt and
/// hash in one). At most `concurrent_hashes` are computed at once: each takes 64 MiB.
[[nodiscard]] std::expected<std::string, std::string> hash_password(std::string_view password);
[[nodiscard]] bool password_matches(const std::string& stored_hash, std::string_view password);

/// How many password hashes are computed at once; more wait for a turn.
constexpr int concurrent_hashes = 4;

/// A secret of `bytes` random bytes as lowercase hex (session cookies, API tokens, codes).
[[nodiscard]] std::string random_secret(std::size_t bytes = 32);
/// How a secret is stored: its BLAKE2b hash in hex. The secrets are random and long, so a fast
/// hash is safe; the secret itself is never stored or logged.
[[nodiscard]] std::string secret_hash(std::string_view secret);
/// Compares in time independent of where the texts differ.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b);

/// Why a name (of an account or a bot) cannot be used, or nothing when it can: the rules of a
/// player's name in a match file, so that every name can stand in a match.
[[nodiscard]] std::optional<std::string> name_problem(std::string_view name);
[[nodiscard]] std::optional<std::string> password_problem(std::string_view password);

/// Limits failed logins by account name and by the address they come from: `attempts` failures
/// in `window` hold back the next one until the oldest leaves the window. Kept in memory: a
/// restart forgets it, which costs an attacker a restart of the ladder per window.
class LoginLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginLimiter(int attempts = 5, Clock::duration window = std::chrono::minutes(1));

    /// The wait left before `key` may try again, or nothing when it may now.
    [[nodiscard]] std::optional<Clock::duration> held_back(const std::string& key,
                                                           Clock::time_point now);
    void failed(const std::string& key, Clock::time_point now);
    void succeeded(const std::string& key);

private:
    void forget_old(Clock::time_point now);

    int attempts_;
    Clock::duration window_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Clock::time_point>> failures_;
    Clock::time_point last_sweep_{};
};

} // namespace gridarena::ladder
