#pragma once

// One-shot result channel: a Promise resolves a shared state once, with a
// value or an exception, and the Future taken from it blocks in get() until
// then. A promise dropped unresolved resolves its state with the exception
// "Promise destroyed before it provided a value.", so a waiter never blocks
// forever.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

// Beside this header, so that it is found with the host's one include folder.
#include "export.h"

namespace connector {

template <class T>
class Future;
template <class T>
class Promise;

namespace detail {

// Writes what a catch block swallowed, and where, to the library's
// "swallowed" channel. Call it only inside a catch block.
QX_WEBWINDOW_API void logSwallowed(const char* where) noexcept;

enum SharedFutureStatus : int { Pending = 0, HasValue = 1, HasException = 2, Cancelled = 3 };

template <class T>
class FutureContinuation {
public:
    virtual ~FutureContinuation() = default;
    virtual void operator()(Future<T> future) = 0;
};

template <class T, class F>
class FunctionContinuation final : public FutureContinuation<T> {
public:
    explicit FunctionContinuation(F f) : f_(std::move(f)) {}
    void operator()(Future<T> future) override { f_(std::move(future)); }

private:
    F f_;
};

template <class T>
class SharedFutureState : public std::enable_shared_from_this<SharedFutureState<T>> {
public:
    SharedFutureState() = default;
    SharedFutureState(const SharedFutureState&) = delete;
    SharedFutureState& operator=(const SharedFutureState&) = delete;

    void setValue(T value)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (status_ == Pending) {
            value_.reset(new T(std::move(value)));
            status_ = HasValue;
            complete(lock);
        } else if (status_ != Cancelled) {
            throw std::runtime_error("Promise already resolved.");
        }
    }

    void setException(std::exception_ptr error)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (status_ == Pending) {
            error_.reset(new std::exception_ptr(std::move(error)));
            status_ = HasException;
            complete(lock);
        } else if (status_ != Cancelled) {
            throw std::runtime_error("Promise already resolved.");
        }
    }

    T get()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (valueRetrieved_ || continuation_)
            throw std::runtime_error("Future already returned it's value or has an associated continuation.");
        valueRetrieved_ = true;
        condition_.wait(lock, [this] { return status_ != Pending; });
        switch (status_) {
            case HasValue: return *value_;
            case HasException: {
                std::exception_ptr error = error_ ? std::move(*error_) : std::exception_ptr();
                error_.reset();
                if (!error)
                    throw std::runtime_error("Invalid Future state reached.");
                std::rethrow_exception(error);
            }
            case Cancelled: throw std::runtime_error("Future has been cancelled.");
            default: throw std::runtime_error("Invalid Future state reached.");
        }
    }

    // Hands out the promise's one future.
    Future<T> retrieveFuture()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (futureRetrieved_)
                throw std::runtime_error("Promise already returned a future.");
            futureRetrieved_ = true;
        }
        return Future<T>(this->shared_from_this());
    }

    // Attaches a continuation called once with a future of this state when it
    // holds a value or an exception; at once when it already does. Only one,
    // and not once get() has been called.
    template <class F>
    void then(F f)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (valueRetrieved_ || continuation_)
            throw std::runtime_error("Future already returned it's value or has an associated continuation.");
        continuation_.reset(new FunctionContinuation<T, F>(std::move(f)));
        if (status_ == HasValue || status_ == HasException)
            complete(lock);
    }

    // A pending state becomes Cancelled: its waiters throw "Future has been
    // cancelled." and later resolutions are ignored. False when it was no
    // longer pending.
    bool cancel()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (status_ != Pending)
            return false;
        status_ = Cancelled;
        continuation_.reset();
        lock.unlock();
        condition_.notify_all();
        return true;
    }

    // Used by a promise dropped unresolved.
    void abandon()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (status_ != Pending)
            return;
        error_.reset(new std::exception_ptr(
            std::make_exception_ptr(std::runtime_error("Promise destroyed before it provided a value."))));
        status_ = HasException;
        complete(lock);
    }

    int status() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }

private:
    // Entered with the mutex held; returns with it released.
    void complete(std::unique_lock<std::mutex>& lock)
    {
        std::unique_ptr<FutureContinuation<T>> continuation;
        if (continuation_ && (status_ == HasValue || status_ == HasException)) {
            continuation = std::move(continuation_);
            // The continuation takes a fresh future and reads it.
            futureRetrieved_ = false;
            valueRetrieved_ = false;
        }
        lock.unlock();
        if (continuation) {
            try {
                // Throws std::bad_weak_ptr when no owner of the state is left.
                Future<T> future(this->shared_from_this());
                (*continuation)(std::move(future));
            } catch (...) {
                // A failing continuation is not the resolver's failure.
                logSwallowed("a future's continuation");
            }
            continuation.reset();
        }
        condition_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::unique_ptr<T> value_;
    std::unique_ptr<std::exception_ptr> error_;
    std::unique_ptr<FutureContinuation<T>> continuation_;
    int status_ = Pending;
    bool futureRetrieved_ = false;
    bool valueRetrieved_ = false;
};

}  // namespace detail

template <class T>
class Future {
public:
    Future() noexcept = default;
    explicit Future(std::shared_ptr<detail::SharedFutureState<T>> state) noexcept
        : state_(std::move(state)), valid_(state_ != nullptr)
    {}

    Future(Future&& other) noexcept : state_(std::move(other.state_)), valid_(other.valid_) { other.valid_ = false; }
    Future& operator=(Future&& other) noexcept
    {
        if (this != &other) {
            state_ = std::move(other.state_);
            valid_ = other.valid_;
            other.valid_ = false;
        }
        return *this;
    }
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;

    bool valid() const noexcept { return valid_; }

    // Blocks until the promise resolves; returns the value or rethrows the
    // exception. Only once per future.
    T get()
    {
        if (!valid_)
            throw std::runtime_error("Future state isn't valid!");
        return state_->get();
    }

    // See SharedFutureState::then. F is called as f(Future<T>).
    template <class F>
    void then(F f)
    {
        if (!valid_)
            throw std::runtime_error("Future state isn't valid!");
        state_->then(std::move(f));
    }

    bool cancel()
    {
        if (!valid_)
            throw std::runtime_error("Future state isn't valid!");
        return state_->cancel();
    }

private:
    std::shared_ptr<detail::SharedFutureState<T>> state_;
    bool valid_ = false;
};

template <class T>
class Promise {
public:
    Promise() : state_(std::make_shared<detail::SharedFutureState<T>>()), valid_(true) {}

    // A moved-from promise is no longer valid and resolves nothing when
    // destroyed.
    Promise(Promise&& other) noexcept : state_(std::move(other.state_)), valid_(other.valid_.exchange(false)) {}
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;
    Promise& operator=(Promise&&) = delete;

    ~Promise()
    {
        // The exchange makes sure only one destruction resolves the state.
        if (!valid_.exchange(false)) {
            state_.reset();
            return;
        }
        std::shared_ptr<detail::SharedFutureState<T>> state = std::move(state_);
        try {
            if (state)
                state->abandon();
        } catch (...) {
            // Only allocation of the stored exception can fail here.
            detail::logSwallowed("abandoning a promise");
        }
    }

    Future<T> getFuture()
    {
        if (!valid_.load())
            throw std::runtime_error("Promise state isn't valid!");
        return state_->retrieveFuture();
    }

    void setValue(T value)
    {
        if (!valid_.load())
            throw std::runtime_error("Promise state isn't valid!");
        state_->setValue(std::move(value));
    }

    void setException(std::exception_ptr error)
    {
        if (!valid_.load())
            throw std::runtime_error("Promise state isn't valid!");
        state_->setException(std::move(error));
    }

private:
    std::shared_ptr<detail::SharedFutureState<T>> state_;
    std::atomic<bool> valid_;
};

}  // namespace connector
