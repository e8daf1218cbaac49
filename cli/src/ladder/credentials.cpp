#include "ladder/credentials.hpp"

#include "run/match_spec.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <sodium.h>
#include <vector>

namespace gridarena::ladder {

namespace {

constexpr std::size_t min_password = 8;
constexpr std::size_t max_password = 256;

// Logins and sign-ups that hash at once; the rest wait. A counter of its own rather than a
// global: one per process is what bounds the memory.
class HashTurns {
public:
    void take() {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [this] { return busy_ < concurrent_hashes; });
        ++busy_;
    }
    void give_back() {
        {
            const std::lock_guard lock(mutex_);
            --busy_;
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    int busy_ = 0;
};

HashTurns& hash_turns() {
    static HashTurns turns;
    return turns;
}

struct HashTurn {
    HashTurn() { hash_turns().take(); }
    ~HashTurn() { hash_turns().give_back(); }
    HashTurn(const HashTurn&) = delete;
    HashTurn& operator=(const HashTurn&) = delete;
};

} // namespace

bool start_sodium() {
    return sodium_init() >= 0;
}

std::expected<std::string, std::string> hash_password(std::string_view password) {
    std::string out(crypto_pwhash_STRBYTES, '\0');
    const HashTurn turn;
    if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::unexpected("not enough memory to hash the password; try again");
    }
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool password_matches(const std::string& stored_hash, std::string_view password) {
    const HashTurn turn;
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string random_secret(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

std::string secret_hash(std::string_view secret) {
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                       nullptr, 0);
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> name_problem(std::string_view name) {
    auto problem = player_name_problem(std::string(name));
    // The match file's words, said of any name.
    if (problem && problem->starts_with("a player name")) {
        problem->replace(0, 13, "a name");
    }
    if (problem) {
        const auto at = problem->find("player name");
        if (at != std::string::npos) {
            problem->replace(at, 11, "name");
        }
    }
    return problem;
}

std::optional<std::string> password_problem(std::string_view password) {
    if (password.size() < min_password) {
        return "a password needs at least " + std::to_string(min_password) + " characters";
    }
    if (password.size() > max_password) {
        return "a password may have at most " + std::to_string(max_password) + " bytes";
    }
    return std::nullopt;
}

LoginLimiter::LoginLimiter(int attempts, Clock::duration window)
    : attempts_(attempts), window_(window) {}

void LoginLimiter::forget_old(Clock::time_point now) {
    if (now - last_sweep_ < window_) {
        return;
    }
    last_sweep_ = now;
    std::erase_if(failures_, [&](auto& entry) {
        return entry.second.empty() || now - entry.second.back() >= window_;
    });
}

std::optional<LoginLimiter::Clock::duration> LoginLimiter::held_back(const std::string& key,
                                                                     Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    forget_old(now);
    auto it = failures_.find(key);
    if (it == failures_.end()) {
        return std::nullopt;
    }
    auto& times = it->second;
    std::erase_if(times, [&](Clock::time_point t) { return now - t >= window_; });
    if (static_cast<int>(times.size()) < attempts_) {
        return std::nullopt;
    }
    return times.front() + window_ - now;
}

void LoginLimiter::failed(const std::string& key, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    auto& times = failures_[key];
    times.push_back(now);
    // Only the newest failures matter for the hold.
    if (static_cast<int>(times.size()) > attempts_) {
        times.erase(times.begin(), times.end() - attempts_);
    }
}

void LoginLimiter::succeeded(const std::string& key) {
    const std::lock_guard lock(mutex_);
    failures_.erase(key);
}

} // namespace gridarena::ladder
