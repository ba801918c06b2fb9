#pragma once
// Events raised by host and system objects: a plain list of slots called
// synchronously, in connection order, in the raiser's call. A slot may
// disconnect itself or others while the event runs; slots connected during a
// call are first called by the next one.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace host {

// A handle on one connection; disconnecting twice is harmless.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::weak_ptr<bool> alive) : m_alive(std::move(alive)) {}
    void disconnect() {
        if (auto alive = m_alive.lock()) *alive = false;
        m_alive.reset();
    }
    [[nodiscard]] bool connected() const {
        auto alive = m_alive.lock();
        return alive && *alive;
    }

private:
    std::weak_ptr<bool> m_alive;
};

// Disconnects when it goes out of scope or is given another connection.
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(Connection c) : m_c(std::move(c)) {}  // NOLINT: implicit like the signal's result
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ScopedConnection(ScopedConnection&& o) noexcept : m_c(std::exchange(o.m_c, Connection())) {}
    ScopedConnection& operator=(ScopedConnection&& o) noexcept {
        if (this != &o) {
            m_c.disconnect();
            m_c = std::exchange(o.m_c, Connection());
        }
        return *this;
    }
    ScopedConnection& operator=(Connection c) {
        m_c.disconnect();
        m_c = std::move(c);
        return *this;
    }
    ~ScopedConnection() { m_c.disconnect(); }
    void disconnect() { m_c.disconnect(); }
    [[nodiscard]] bool connected() const { return m_c.connected(); }

private:
    Connection m_c;
};

template <class Signature>
class Signal;

template <class... Args>
class Signal<void(Args...)> {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal() {
        for (auto& s : m_slots) *s.alive = false;
    }

    Connection connect(std::function<void(Args...)> fn) {
        m_slots.push_back({std::make_shared<bool>(true), std::make_shared<std::function<void(Args...)>>(std::move(fn))});
        return Connection(m_slots.back().alive);
    }

    void operator()(Args... args) {
        Prune();
        const auto current = m_slots;  // a slot may connect or disconnect while we run
        for (const auto& s : current) {
            if (*s.alive) (*s.fn)(args...);
        }
    }

    [[nodiscard]] std::size_t num_slots() const {
        std::size_t n = 0;
        for (const auto& s : m_slots) n += *s.alive ? 1 : 0;
        return n;
    }
    [[nodiscard]] bool empty() const { return num_slots() == 0; }

private:
    struct Slot {
        std::shared_ptr<bool> alive;
        std::shared_ptr<std::function<void(Args...)>> fn;
    };
    void Prune() {
        std::erase_if(m_slots, [](const Slot& s) { return !*s.alive; });
    }
    std::vector<Slot> m_slots;
};

}  // namespace host
