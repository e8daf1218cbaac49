#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace arena {

/// The result of a phase that may have to wait for the runner: a coroutine that starts at
/// once and runs until it has to wait for a reply (see link.hpp), or to its end. A caller that
/// `co_await`s it goes on with its value once it has ended. Over a channel it never waits, so
/// it has ended by the time the call returns and its value can be taken with `result()`.
///
/// An exception thrown inside is kept and thrown again where the task is awaited or its result
/// taken; one that nobody looks at ends the program, as an uncaught exception would.
template <typename T = void>
class Task;

namespace task_detail {

// What the two kinds of task share: the caller to go back to, the exception kept.
struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    bool looked_at = false;

    std::suspend_never initial_suspend() noexcept { return {}; }
    // An ended task goes straight back to the coroutine that awaits it, without growing the
    // stack; one that nobody awaits yet (it ended before its caller asked) stays suspended.
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            const std::coroutine_handle<> next = self.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
    void rethrow() {
        looked_at = true;
        if (exception) {
            std::rethrow_exception(std::exchange(exception, nullptr));
        }
    }
};

template <typename T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <typename U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() {
        rethrow();
        // A task that ended without throwing has returned its value, which the analysis cannot
        // follow through the coroutine's promise.
        return std::move(value).value(); // NOLINT(bugprone-unchecked-optional-access)
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() { rethrow(); }
};

} // namespace task_detail

template <typename T>
class Task {
public:
    using promise_type = task_detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle handle) noexcept : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { release(); }

    [[nodiscard]] bool done() const noexcept { return handle_.done(); }
    /// The value of a task that has ended; throws what it threw.
    T result() { return handle_.promise().take(); }

    bool await_ready() const noexcept { return handle_.done(); }
    void await_suspend(std::coroutine_handle<> waiting) noexcept {
        handle_.promise().continuation = waiting;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    // A task dropped while it waits (a stepped match abandoned half-way) takes the tasks it
    // awaits with it: they live in its frame.
    void release() noexcept {
        if (!handle_) {
            return;
        }
        promise_type& promise = handle_.promise();
        if (handle_.done() && promise.exception && !promise.looked_at) {
            std::terminate();
        }
        handle_.destroy();
    }

    Handle handle_;
};

namespace task_detail {

template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}

inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}

} // namespace task_detail

} // namespace arena
