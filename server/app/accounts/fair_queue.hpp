#pragma once

// The order in which an account lane serves what waits for it: in turn
// across client addresses rather than first come first served, so that one
// address cannot fill the queue ahead of everyone else, and a sign-in from a
// place its account knows ahead of the rest. Not safe from several threads
// by itself.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace talus::server {

// Whose turn a request waits in: its client's address key (an IPv4 address,
// an IPv6 address by its /64), and whether it is a sign-in from one of the
// account's known places.
struct Turn {
    std::string address;
    bool known_place = false;
};

class FairQueue {
public:
    using Id = std::uint64_t;

    explicit FairQueue(std::size_t capacity) : capacity_(capacity) {}

    struct Entered {
        bool admitted = false;
        // To make room, a request that waited was pushed out: it is told "busy".
        std::optional<Id> pushed_out;
    };
    // Queues `id`. When the queue is full the request told "busy" is one of
    // the address with the most waiting: the newcomer when that is its own
    // (ties included), or the latest of that other address. A known place
    // pushes out one of the rest before one of its kind. `spare`: places
    // beyond the capacity that are taken at once (the workers that wait).
    [[nodiscard]] Entered enter(Id id, const Turn& turn, std::size_t spare = 0);
    // The next to serve, taken out of the queue: the known places first,
    // then one request of each address in turn.
    [[nodiscard]] std::optional<Id> next();
    // Takes `id` out if it still waits.
    bool withdraw(Id id);
    [[nodiscard]] std::size_t size() const { return index_.size(); }

private:
    // One kind of turn: each address's waiting requests, oldest first, and
    // the addresses in the order of their next turn.
    struct Turns {
        std::unordered_map<std::string, std::deque<Id>> waiting;
        std::deque<std::string> order;
        void push(Id id, const std::string& address);
        [[nodiscard]] std::optional<Id> pop();
        void remove(Id id, const std::string& address);
        // The address with the most waiting (of those, the one whose latest
        // came last), and how many; none when empty.
        [[nodiscard]] std::pair<const std::string*, std::size_t> fullest() const;
    };
    struct Place {
        bool known_place = false;
        std::string address;
    };
    [[nodiscard]] Turns& turns_of(bool known_place) { return known_place ? known_ : general_; }
    void push_out(Id id);

    std::size_t capacity_;
    Turns known_;
    Turns general_;
    std::unordered_map<Id, Place> index_;
};

}  // namespace talus::server
