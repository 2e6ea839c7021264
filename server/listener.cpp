/*
 * Runs an HTTP server with one listener thread and a pool of workers. The listener polls a wake-up
 * handle, the listening socket and every connection it owns; each connection's RequestReader
 * either hands a checked request to the WorkerPool or gets an answer the listener writes itself.
 * Workers run the handler, send the answer, shut down their write side and pass the socket back
 * through the answered list and the waker, so it lingers on the listener thread. Accepting pauses
 * while owned plus in-flight connections reach the cap. Other threads only set state and notify
 * the waker; serve() picks it up after each poll.
 */
#include "server/listener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "server/socket.h"

namespace vl::server {
namespace {

using Clock = std::chrono::steady_clock;

// A request that passed every check, on its way to a worker.
struct Job {
    // Moved out of the Connection, so from here the job owns the socket.
    net::Socket socket;
    Request request;
    std::optional<std::string> origin;
};

// Worker threads, started when requests wait and no worker is free, up to a cap; a worker
// that stays idle for a while ends. Workers hold the shared state, so it outlives them.
class WorkerPool {
  public:
    // Takes a connection whose answer has gone out, to read and drop what the client still
    // sends before it is closed.
    using Answered = std::function<void(net::Socket)>;

    // max_workers is at least 1, so a setting of 0 still lets submit start a worker.
    WorkerPool(Handler handler, const Settings& settings, Answered answered)
        : state_(std::make_shared<State>()) {
        state_->handler = std::move(handler);
        state_->answered = std::move(answered);
        state_->max_workers = std::max<std::size_t>(1, settings.max_workers);
        state_->idle_time = settings.worker_idle_time;
        state_->write_deadline = settings.write_deadline;
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop_and_wait(); }

    // Queues the job for a worker; gives it back when there is no worker to run it.
    std::optional<Job> submit(Job job) {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            return job;
        }
        if (s.idle <= s.jobs.size() && s.workers < s.max_workers) {
            add_worker(state_);
        }
        if (s.workers == 0) {
            return job;
        }
        s.jobs.push_back(std::move(job));
        // Counted before the notify, so held() already includes the job when a worker picks it up.
        s.in_flight.fetch_add(1);
        s.work.notify_one();
        return std::nullopt;
    }

    // Requests queued or being run.
    std::size_t in_flight() const noexcept { return state_->in_flight.load(); }

    // Lets the workers run what is queued, then waits until every worker has ended.
    void stop_and_wait() {
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        s.work.notify_all();
        // Workers that wake with stopping set still take queued jobs, so the queue drains before
        // the count reaches 0. A second call, as from the destructor after serve(), returns at
        // once.
        s.done.wait(lock, [&] { return s.workers == 0; });
        // Only jobs left by a worker that ended through an exception while stopping can remain
        // here; their sockets are dropped.
        s.jobs.clear();
    }

  private:
    // Held by shared_ptr because workers are detached threads that may still be unwinding after
    // the pool is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable work;  // a job was queued, or stopping
        std::condition_variable done;  // a worker ended
        std::deque<Job> jobs;
        std::size_t workers = 0;
        std::size_t idle = 0;
        bool stopping = false;
        // Atomic so that held() on the listener thread can read it without the mutex.
        std::atomic<std::size_t> in_flight{0};
        Handler handler;
        Answered answered;
        std::size_t max_workers = 1;
        std::chrono::milliseconds idle_time{0};
        std::chrono::milliseconds write_deadline{0};
    };

    // With the state's lock held.
    static void add_worker(const std::shared_ptr<State>& state) {
        // The worker count rises only when spawn_detached reports success.
        if (spawn_detached([state] { work(state); })) {
            ++state->workers;
        }
    }

    static void work(const std::shared_ptr<State>& state) {
        State& s = *state;
        // Runs when a handler's exception ends this worker: the worker is gone, and a job
        // still queued gets another one.
        struct Leave {
            const std::shared_ptr<State>& state;
            bool armed = true;
            ~Leave() {
                if (!armed) {
                    return;
                }
                std::lock_guard lock(state->mutex);
                --state->workers;
                // A worker lost to an exception is replaced while work waits, unless the pool is
                // stopping.
                if (!state->jobs.empty() && !state->stopping) {
                    add_worker(state);
                }
                state->done.notify_all();
            }
        } leave{state};

        for (;;) {
            Job job;
            {
                std::unique_lock lock(s.mutex);
                // The idle count lets submit tell whether a waiting worker can take a new job.
                ++s.idle;
                // Ends by time-out after idle_time, on stopping, or on a job; an empty queue after
                // the wait ends the worker, whichever it was.
                s.work.wait_for(lock, s.idle_time, [&] { return s.stopping || !s.jobs.empty(); });
                --s.idle;
                if (s.jobs.empty()) {
                    // Disarmed because this path already updates the count itself.
                    leave.armed = false;
                    --s.workers;
                    s.done.notify_all();
                    return;
                }
                job = std::move(s.jobs.front());
                s.jobs.pop_front();
            }
            // Decrements in_flight even when the handler throws, so held() does not keep counting
            // a lost job.
            struct Finish {
                std::atomic<std::size_t>& in_flight;
                ~Finish() { in_flight.fetch_sub(1); }
            } finish{s.in_flight};

            const Response response = s.handler(job.request);
            const std::string answer = format_response(response, job.origin);
            // When the send fails, the socket is not handed back for lingering; it goes out of
            // scope with the job.
            if (net::send_all(job.socket, answer, Clock::now() + s.write_deadline)) {
                net::shutdown_write(job.socket);
                s.answered(std::move(job.socket));
            }
        }
    }

    std::shared_ptr<State> state_;
};

// A connection owned by the listener thread: being read, being answered by the listener
// itself (errors and preflights), or lingering after such an answer.
struct Connection {
    enum class Phase { Reading, Writing, Lingering };

    Connection(net::Socket s, const AccessPolicy& policy, Clock::time_point until)
        : socket(std::move(s)), reader(policy), deadline(until) {}

    net::Socket socket;
    RequestReader reader;
    // Reset on each phase change: request_deadline while reading, write_deadline while writing,
    // linger_time while lingering.
    Clock::time_point deadline;
    Phase phase = Phase::Reading;
    std::string out;
    std::size_t sent = 0;
    // Marked connections are removed at the end of the loop turn or in expire, never while items
    // indexes them.
    bool done = false;
};

constexpr std::size_t kReceiveChunk = 16384;
// Accepts per wake, so a burst of new connections cannot delay the ones already held for long.
constexpr std::size_t kAcceptBatch = 64;
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::chrono::milliseconds kFullRecheck{20};

}  // namespace

struct HttpListener::Impl {
    // pool is declared after settings, waker, answered_mutex and answered, so they exist when it
    // is built and are destroyed after it; its destructor waits for the workers that call this
    // lambda.
    Impl(Settings s, Handler handler)
        : settings(std::move(s)), pool(std::move(handler), settings, [this](net::Socket socket) {
              {
                  std::lock_guard lock(answered_mutex);
                  answered.push_back(std::move(socket));
              }
              waker.notify();
          }) {
        policy.max_request_bytes = settings.max_request_bytes;
        policy.origins = settings.allowed_origins;
        // Half the process's descriptors at most: the rest of the program needs some too.
        max_connections = std::max<std::size_t>(
            1, std::min(settings.max_connections, net::descriptor_limit() / 2));
    }

    void serve();
    void expire(Clock::time_point now);
    void accept_batch(Clock::time_point now);
    void progress(Connection& c);
    void read_some(Connection& c);
    void dispatch(Connection& c);
    void start_answer(Connection& c, std::string bytes);
    void write_some(Connection& c);
    void linger(Connection& c);
    void take_answered(Clock::time_point now);
    // Sockets held by workers count too, because they also use descriptors.
    std::size_t held() const { return connections.size() + pool.in_flight(); }

    Settings settings;
    AccessPolicy policy;
    // Origins set by another thread, taken into the policy before the next bytes are read.
    std::mutex next_origins_mutex;
    std::optional<std::vector<Origin>> next_origins;
    std::size_t max_connections = 1;
    net::Socket listener;
    std::uint16_t port = 0;
    std::string bind_error;
    net::Waker waker;
    std::atomic<bool> stopping{false};
    // Connections the workers have answered, to linger on this thread.
    std::mutex answered_mutex;
    std::vector<net::Socket> answered;
    WorkerPool pool;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<net::PollItem> items;
    // Set after running out of descriptors; accepting stays off until then.
    Clock::time_point accept_paused_until{};
    std::array<char, kReceiveChunk> scratch{};
};

HttpListener::HttpListener(Settings settings, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(handler))) {}

HttpListener::~HttpListener() = default;

bool HttpListener::bind() {
    Impl& m = *impl_;
    // serve() depends on the waker for stop() and for worker hand-backs, so binding fails without
    // it.
    if (!m.waker.valid()) {
        m.bind_error = "cannot create the wake-up pipe";
        return false;
    }
    net::ListenResult bound = net::listen_tcp(m.settings.host, m.settings.port);
    if (!bound.socket.valid()) {
        m.bind_error = std::move(bound.error);
        return false;
    }
    m.listener = std::move(bound.socket);
    m.port = bound.port;
    const std::string port_text = std::to_string(m.port);
    m.policy.hosts = {m.settings.host + ":" + port_text, "localhost:" + port_text};
    return true;
}

const std::string& HttpListener::bind_error() const {
    return impl_->bind_error;
}

std::uint16_t HttpListener::port() const {
    return impl_->port;
}

void HttpListener::serve() {
    impl_->serve();
}

void HttpListener::stop() noexcept {
    impl_->stopping.store(true);
    impl_->waker.notify();
}

void HttpListener::set_allowed_origins(std::vector<Origin> origins) {
    {
        std::lock_guard lock(impl_->next_origins_mutex);
        impl_->next_origins = std::move(origins);
    }
    impl_->waker.notify();
}

void HttpListener::Impl::serve() {
    // Without a successful bind there is nothing to serve.
    if (!listener.valid()) {
        return;
    }
    while (!stopping.load()) {
        Clock::time_point now = Clock::now();
        expire(now);

        items.clear();
        // Item 0 is the waker, item 1 the listener only while accepting, then the connections in
        // order; first below depends on this layout.
        items.push_back({waker.handle(), true, false});
        const bool accepting = held() < max_connections && now >= accept_paused_until;
        if (accepting) {
            items.push_back({listener.handle(), true, false});
        }
        Clock::time_point wake_at = now + std::chrono::hours(1);
        for (const auto& c : connections) {
            const bool writing = c->phase == Connection::Phase::Writing;
            items.push_back({c->socket.handle(), !writing, writing});
            wake_at = std::min(wake_at, c->deadline);
        }
        if (!accepting) {
            // Room is made by workers and time; look again soon.
            wake_at = std::min(wake_at, now + kFullRecheck);
        }
        // Rounded up, so poll does not return just before a deadline and spin.
        net::poll_sockets(items, std::chrono::ceil<std::chrono::milliseconds>(wake_at - now));
        {
            // Taken after the poll and before any bytes are read, so requests read from here on
            // use the new origins.
            std::lock_guard lock(next_origins_mutex);
            if (next_origins) {
                policy.origins = std::move(*next_origins);
                next_origins.reset();
            }
        }

        if (items[0].readable) {
            waker.drain();
        }
        if (stopping.load()) {
            break;
        }
        const std::size_t first = accepting ? 2 : 1;
        for (std::size_t i = 0; i < connections.size() && first + i < items.size(); ++i) {
            const net::PollItem& item = items[first + i];
            if (item.readable || item.writable) {
                progress(*connections[i]);
            }
        }
        if (accepting && items[1].readable) {
            // Accepted connections are appended after the indexed loop, so they cannot shift items
            // against connections.
            accept_batch(Clock::now());
        }
        take_answered(Clock::now());
        std::erase_if(connections, [](const auto& c) { return c->done; });
    }
    // Connections are dropped before waiting for the pool; answered is cleared only after every
    // worker ended, so sockets handed back last are dropped too.
    listener.close();  // new connections are refused from here on, not left waiting
    connections.clear();
    pool.stop_and_wait();
    std::lock_guard lock(answered_mutex);
    answered.clear();
}

void HttpListener::Impl::take_answered(Clock::time_point now) {
    std::vector<net::Socket> sockets;
    {
        std::lock_guard lock(answered_mutex);
        sockets.swap(answered);
    }
    for (net::Socket& socket : sockets) {
        auto c =
            std::make_unique<Connection>(std::move(socket), policy, now + settings.linger_time);
        c->phase = Connection::Phase::Lingering;
        linger(*c);
        connections.push_back(std::move(c));
    }
}

void HttpListener::Impl::expire(Clock::time_point now) {
    for (const auto& c : connections) {
        if (c->done || now < c->deadline) {
            continue;
        }
        if (c->phase == Connection::Phase::Reading) {
            // A request still incomplete at its deadline gets 408; start_answer then gives the
            // connection a write deadline.
            c->reader.timed_out();
            start_answer(*c, c->reader.answer());
        } else {
            // A write or linger past its deadline is dropped without further sending.
            c->done = true;
        }
    }
    std::erase_if(connections, [](const auto& c) { return c->done; });
}

void HttpListener::Impl::accept_batch(Clock::time_point now) {
    // held() is checked each time, because every accept raises it.
    for (std::size_t i = 0; i < kAcceptBatch && held() < max_connections; ++i) {
        net::AcceptResult accepted = net::accept_connection(listener);
        if (accepted.status == net::AcceptStatus::WouldBlock ||
            accepted.status == net::AcceptStatus::Failed) {
            return;
        }
        if (accepted.status == net::AcceptStatus::OutOfDescriptors) {
            accept_paused_until = now + kAcceptPause;
            return;
        }
        connections.push_back(std::make_unique<Connection>(std::move(accepted.socket), policy,
                                                           now + settings.request_deadline));
        // The request often is there already.
        progress(*connections.back());
    }
}

void HttpListener::Impl::progress(Connection& c) {
    switch (c.phase) {
        case Connection::Phase::Reading:
            read_some(c);
            break;
        case Connection::Phase::Writing:
            write_some(c);
            break;
        case Connection::Phase::Lingering:
            linger(c);
            break;
    }
}

void HttpListener::Impl::read_some(Connection& c) {
    RequestReader::State state = c.reader.state();
    while (state == RequestReader::State::Reading) {
        // The reader may want less than a chunk, so no bytes past the request are taken from the
        // socket.
        const std::size_t want = std::min(c.reader.wanted(), scratch.size());
        const net::IoResult got = net::receive(c.socket, {scratch.data(), want});
        if (got.status == net::IoStatus::WouldBlock) {
            return;
        }
        if (got.status == net::IoStatus::Failed) {
            c.done = true;
            return;
        }
        // The peer's end decides the state: a close before any bytes ends quietly, a partial
        // request gets 400.
        if (got.status == net::IoStatus::Closed) {
            state = c.reader.peer_closed();
            break;
        }
        state = c.reader.feed({scratch.data(), got.bytes});
        // take_continue reports true at most once, after an accepted head whose body has yet to
        // come.
        if (c.reader.take_continue()) {
            net::send_some(c.socket, kContinueAnswer);
        }
    }
    switch (state) {
        case RequestReader::State::Ready:
            dispatch(c);
            break;
        case RequestReader::State::Answer:
            start_answer(c, c.reader.answer());
            break;
        case RequestReader::State::Closed:
            c.done = true;
            break;
        case RequestReader::State::Reading:
            break;
    }
}

void HttpListener::Impl::dispatch(Connection& c) {
    std::optional<Job> back =
        pool.submit(Job{std::move(c.socket), c.reader.take_request(), c.reader.allowed_origin()});
    if (!back) {
        c.done = true;
        return;
    }
    // No worker could be started: the connection is still ours to answer.
    c.socket = std::move(back->socket);
    start_answer(c, format_response(json_response(503, R"({"error":"server busy"})"),
                                    c.reader.allowed_origin()));
}

void HttpListener::Impl::start_answer(Connection& c, std::string bytes) {
    c.out = std::move(bytes);
    c.sent = 0;
    c.phase = Connection::Phase::Writing;
    // The write deadline starts now, whatever was left of the reading deadline.
    c.deadline = Clock::now() + settings.write_deadline;
    write_some(c);
}

void HttpListener::Impl::write_some(Connection& c) {
    while (c.sent < c.out.size()) {
        const net::IoResult put = net::send_some(c.socket, std::string_view(c.out).substr(c.sent));
        if (put.status == net::IoStatus::WouldBlock) {
            return;
        }
        // Closed or Failed ends the connection with the answer only partly sent.
        if (put.status != net::IoStatus::Done) {
            c.done = true;
            return;
        }
        c.sent += put.bytes;
    }
    // Closing with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: end our side, then read and drop what still comes.
    net::shutdown_write(c.socket);
    c.phase = Connection::Phase::Lingering;
    c.deadline = Clock::now() + settings.linger_time;
    linger(c);
}

void HttpListener::Impl::linger(Connection& c) {
    // A few reads at a time, so that a client that keeps sending cannot hold this thread.
    for (int reads = 0; reads < 8; ++reads) {
        const net::IoResult got = net::receive(c.socket, scratch);
        if (got.status == net::IoStatus::WouldBlock) {
            return;
        }
        if (got.status != net::IoStatus::Done) {
            c.done = true;
            return;
        }
    }
}

}  // namespace vl::server
