/*
 * Implements the process-wide exchange. It names itself from the pid and a random value, keeps a
 * table from exchange name to the sessions that lead there, and submits a message either by
 * delivering it in place when the address names this exchange or by handing it to the newest open
 * session for that name. A sweeper thread, started on the first watch, sleeps until the earliest
 * registered deadline and then calls expire on each watched session, taking the next deadline from
 * its answer. The reply timeout is kept in an atomic and is never below one millisecond.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iomanip>
#include <random>
#include <sstream>

#include "session_internal.h"

namespace foundation {
namespace msg_svc {
namespace exchange {

using SessionImpl = transport::layers::session::Session::Impl;

namespace {
// 120000 ms is two minutes.
std::atomic<long long> g_replyTimeoutMs{120000};
}

ExchangeApi::Impl::Impl()
{
    std::random_device rd;
    std::mt19937_64 gen(rd());
    const std::uint64_t r = gen();
    const auto pid = static_cast<std::int64_t>(::getpid());
    // Shifting right by one drops the top bit, so the random instance value fits a nonnegative
    // int64.
    id = IDType(static_cast<std::int64_t>(r >> 1), pid);
    std::ostringstream n;
    // The low 32 bits are written as eight hex digits: pid 4242 with low bits 0xbeef gives
    // "qxms-4242-0000beef".
    n << "qxms-" << pid << "-" << std::hex << std::setw(8) << std::setfill('0') << (r & 0xFFFFFFFFu);
    name = n.str();
}

ExchangeApi::Impl::~Impl()
{
    {
        qx::MutexLock lock(sweepMutex);
        // The flag is set under sweepMutex before the notify, so the sweeper cannot check
        // sweepStop, miss the notify and then wait forever.
        sweepStop = true;
    }
    sweepCv.notify_all();
    if (sweeper.joinable())
        sweeper.join();
}

void ExchangeApi::Impl::addRoute(const std::string& exchange, const std::shared_ptr<SessionImpl>& session)
{
    insertRoute(exchange, session, false);
}

bool ExchangeApi::Impl::claimRoute(const std::string& exchange, const std::shared_ptr<SessionImpl>& session)
{
    return insertRoute(exchange, session, true);
}

bool ExchangeApi::Impl::insertRoute(const std::string& exchange, const std::shared_ptr<SessionImpl>& session,
                                    bool exclusive)
{
    qx::MutexLock lock(mutex);
    auto& list = routes[exchange];
    // Expired entries are pruned on each insert so a name's list does not grow with closed
    // sessions.
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<SessionImpl>& w) { return w.expired(); }),
        list.end());
    for (const auto& w : list) {
        // With exclusive false, s is null and the loop refuses nothing; with exclusive true, any
        // other session that is open or handshaking and not closing blocks the claim, while the
        // same session may claim again.
        auto s = exclusive ? w.lock() : nullptr;
        if (!s || s == session)
            continue;
        // The exchange mutex is taken before a session's mutex here and in route; keeping that
        // order avoids deadlock between the two.
        qx::MutexLock sl(s->mutex);
        if ((s->state == SessionImpl::State::Open || s->state == SessionImpl::State::Handshaking) && !s->closing)
            return false;
    }
    list.push_back(session);
    return true;
}

void ExchangeApi::Impl::removeRoute(const std::string& exchange, const SessionImpl* session)
{
    qx::MutexLock lock(mutex);
    auto it = routes.find(exchange);
    if (it == routes.end())
        return;
    auto& list = it->second;
    // Dead entries are dropped along with the given session, and an emptied list removes the name
    // from the map.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [session](const std::weak_ptr<SessionImpl>& w) {
                                  auto s = w.lock();
                                  return !s || s.get() == session;
                              }),
               list.end());
    if (list.empty())
        routes.erase(it);
}

std::shared_ptr<SessionImpl> ExchangeApi::Impl::route(const std::string& exchange) const
{
    qx::MutexLock lock(mutex);
    auto it = routes.find(exchange);
    if (it == routes.end())
        return nullptr;
    // Servers refuse a second live claim of a name; of the sessions a client
    // opened to the same name the newest live one serves.
    for (auto w = it->second.rbegin(); w != it->second.rend(); ++w) {
        auto s = w->lock();
        if (!s)
            continue;
        qx::MutexLock sl(s->mutex);
        if (s->state == SessionImpl::State::Open && !s->closing)
            return s;
    }
    return nullptr;
}

void ExchangeApi::Impl::watch(const std::shared_ptr<SessionImpl>& session,
                              std::chrono::steady_clock::time_point deadline)
{
    bool sooner = false;
    {
        qx::MutexLock lock(sweepMutex);
        if (sweepStop)
            return;
        // A session already watched is not added again; the call then only lowers the deadline.
        const bool known =
            std::any_of(watched.begin(), watched.end(), [&session](const auto& w) { return w.lock() == session; });
        if (!known) {
            watched.erase(std::remove_if(watched.begin(), watched.end(),
                                         [](const std::weak_ptr<SessionImpl>& w) { return w.expired(); }),
                          watched.end());
            watched.push_back(session);
        }
        // nextSweep is only ever lowered, and the sweeper is woken only then, because otherwise it
        // already waits for an earlier or equal time.
        if (deadline < nextSweep) {
            nextSweep = deadline;
            sooner = true;
        }
        if (!sweeper.joinable())
            sweeper = std::thread([this] { sweep(); });
    }
    if (sooner)
        sweepCv.notify_all();
}

void ExchangeApi::Impl::sweep()
{
    using Clock = std::chrono::steady_clock;
    qx::MutexLock lock(sweepMutex);
    while (!sweepStop) {
        const auto due = nextSweep;
        if (due == Clock::time_point::max()) {
            // max means nothing is due: wait with no timeout until watch lowers nextSweep or the
            // destructor sets sweepStop.
            sweepCv.wait(sweepMutex);
            continue;
        }
        if (Clock::now() < due) {
            // wait_until can wake early or spuriously; the loop re-reads nextSweep and checks
            // again.
            sweepCv.wait_until(sweepMutex, due);
            continue;
        }
        // Deadlines set while the sessions are checked lower nextSweep again.
        nextSweep = Clock::time_point::max();
        // The list is copied and the lock released so expire runs without sweepMutex held and
        // watch can register deadlines meanwhile.
        auto sessions = watched;
        lock.unlock();
        sweeps.fetch_add(1);
        auto earliest = Clock::time_point::max();
        const auto now = Clock::now();
        for (auto& w : sessions)
            if (auto s = w.lock())
                if (const auto next = s->expire(now))
                    earliest = std::min(earliest, *next);
        lock.lock();
        // min merges deadlines that watch set during the unlocked pass with the earliest one the
        // sessions returned.
        nextSweep = std::min(nextSweep, earliest);
    }
}

ExchangeApi::ExchangeApi() : impl_(std::make_unique<Impl>()) {}
ExchangeApi::~ExchangeApi() = default;

std::shared_ptr<ExchangeApi> ExchangeApi::instance()
{
    // Never destroyed: pool threads may still deliver while the process exits.
    static const auto* api = new std::shared_ptr<ExchangeApi>(new ExchangeApi());
    return *api;
}

const std::string& ExchangeApi::localExchangeName() const noexcept
{
    return impl_->name;
}
const IDType& ExchangeApi::localID() const noexcept
{
    return impl_->id;
}

void ExchangeApi::submitWithCompletion(const MessagePtr& message, const Address& address, unsigned int, Completion done)
{
    // A missing completion becomes a no-op so every later path can call done unconditionally.
    if (!done)
        done = [](const ReplyPtr&, std::exception_ptr) {};
    if (!message) {
        done(nullptr, std::make_exception_ptr(std::invalid_argument("No message to submit")));
        return;
    }
    // For this process's own exchange the message is delivered synchronously on the caller's
    // thread; a thrown exception or a null reply reaches done as an error.
    if (address.exchangeName() == impl_->name) {
        ReplyPtr reply;
        try {
            reply = message->deliver(Routing(address, "", impl_->id));
            if (!reply)
                throw std::runtime_error("The delivery gave no reply");
        } catch (...) {
            done(nullptr, std::current_exception());
            return;
        }
        done(reply, nullptr);
        return;
    }
    // route yields only an Open, non-closing session, so a handshaking one leads to the error
    // below.
    auto session = impl_->route(address.exchangeName());
    if (!session) {
        done(nullptr, std::make_exception_ptr(
                          std::runtime_error("No session leads to exchange '" + address.exchangeName() + "'")));
        return;
    }
    session->request(message, address, std::move(done));
}

std::future<ReplyPtr> ExchangeApi::submitWithReply(const MessagePtr& message, const Address& address,
                                                   unsigned int options)
{
    auto promise = std::make_shared<std::promise<ReplyPtr>>();
    auto future = promise->get_future();
    // The promise is held by shared_ptr in the completion, so it lives until the completion runs,
    // even after this call returns.
    submitWithCompletion(message, address, options, [promise](const ReplyPtr& reply, std::exception_ptr error) {
        if (error)
            promise->set_exception(error);
        else
            promise->set_value(reply);
    });
    return future;
}

void ExchangeApi::setReplyTimeout(std::chrono::milliseconds timeout)
{
    // Values below one millisecond, including zero and negatives, are raised to 1.
    g_replyTimeoutMs.store(std::max<long long>(timeout.count(), 1));
}

std::chrono::milliseconds ExchangeApi::replyTimeout()
{
    return std::chrono::milliseconds(g_replyTimeoutMs.load());
}

bool ExchangeApi::hasRoute(const std::string& exchangeName) const
{
    // True only while an open, non-closing session leads to the name; a session still handshaking
    // does not count.
    return impl_->route(exchangeName) != nullptr;
}

}  // namespace exchange
}  // namespace msg_svc
}  // namespace foundation
