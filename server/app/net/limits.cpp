#include "net/limits.hpp"

#include <algorithm>
#include <optional>

namespace talus::server {
namespace {

// The share of the total from which the table counts as under pressure.
constexpr std::size_t pressure_percent = 90;

// The address itself when it is IPv4 or mapped IPv4; otherwise none.
std::optional<asio::ip::address_v4> as_v4(const asio::ip::address& address) {
    if (address.is_v4()) {
        return address.to_v4();
    }
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    }
    return std::nullopt;
}

std::string v6_prefix(const asio::ip::address_v6& address, std::size_t bytes_kept, std::string_view suffix) {
    asio::ip::address_v6::bytes_type bytes = address.to_bytes();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes_kept), bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + std::string(suffix);
}

void decrement(std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
    const auto found = counts.find(key);
    if (found != counts.end() && --found->second == 0) {
        counts.erase(found);
    }
}

std::size_t count_of(const std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

}  // namespace

std::string address_key(const asio::ip::address& address) {
    if (const auto v4 = as_v4(address)) {
        return v4->to_string();
    }
    return v6_prefix(address.to_v6(), 8, "/64");
}

std::string network_key(const asio::ip::address& address) {
    if (const auto v4 = as_v4(address)) {
        auto bytes = v4->to_bytes();
        bytes[3] = 0;
        return asio::ip::address_v4(bytes).to_string() + "/24";
    }
    return v6_prefix(address.to_v6(), 6, "/48");
}

Client client_of(const asio::ip::address& address) { return {address_key(address), network_key(address)}; }

std::size_t ConnectionLimits::shard_of(const Client& client) {
    return std::hash<std::string>{}(client.network) & (shard_count - 1);
}

Admission ConnectionLimits::bound_reached(const Shard& shard, const Client& client) const {
    if (client.address.empty()) {
        return Admission::admitted;
    }
    if (count_of(shard.open_by_address, client.address) >= settings_.per_address) {
        return Admission::address_reached;
    }
    if (count_of(shard.open_by_network, client.network) >= settings_.per_network) {
        return Admission::network_reached;
    }
    return Admission::admitted;
}

void ConnectionLimits::count(Shard& shard, const Client& client) {
    if (!client.address.empty()) {
        ++shard.open_by_address[client.address];
        ++shard.open_by_network[client.network];
    }
}

void ConnectionLimits::uncount(Shard& shard, const Client& client) {
    if (!client.address.empty()) {
        decrement(shard.open_by_address, client.address);
        decrement(shard.open_by_network, client.network);
    }
}

bool ConnectionLimits::take_from_total() {
    std::size_t open = open_.load();
    while (open < settings_.total) {
        if (open_.compare_exchange_weak(open, open + 1)) {
            return true;
        }
    }
    return false;
}

ConnectionLimits::Admitted ConnectionLimits::seat(Shard& shard, std::size_t index, const Client& client) {
    Admitted admitted;
    count(shard, client);
    admitted.place = next_turn_.fetch_add(1) << shard_bits | index;
    shard.entries.emplace(admitted.place, Entry{client, false});
    if (!client.address.empty()) {
        shard.waiting.insert(shard.waiting.end(), admitted.place);
        waiting_changed(shard);
    }
    admitted.pressure = open_.load() * 100 >= settings_.total * pressure_percent;
    return admitted;
}

ConnectionLimits::Admitted ConnectionLimits::admit(const Client& client) {
    const std::size_t index =
        client.address.empty() ? next_unnamed_.fetch_add(1) & (shard_count - 1) : shard_of(client);
    Shard& shard = shards_[index];
    {
        const std::lock_guard lock(shard.mutex);
        if (const Admission reached = bound_reached(shard, client); reached != Admission::admitted) {
            return {.admission = reached};
        }
        if (take_from_total()) {
            return seat(shard, index, client);
        }
    }
    return admit_into_full_table(client, index);
}

void ConnectionLimits::waiting_changed(Shard& shard) {
    shard.oldest_waiting = shard.waiting.empty() ? 0 : *shard.waiting.begin();
}

ConnectionLimits::Shard* ConnectionLimits::shard_oldest_waiting() {
    Shard* oldest = nullptr;
    Place oldest_place = 0;
    for (Shard& shard : shards_) {
        const Place place = shard.oldest_waiting;
        if (place != 0 && (oldest == nullptr || place < oldest_place)) {
            oldest = &shard;
            oldest_place = place;
        }
    }
    return oldest;
}

// Locks `a` and `b` (one lock when they are the same shard) in an order no
// other thread can reverse.
class ConnectionLimits::BothLocked {
public:
    BothLocked(std::mutex& a, std::mutex& b) {
        if (&a == &b) {
            first_ = std::unique_lock(a);
        } else {
            std::lock(a, b);
            first_ = std::unique_lock(a, std::adopt_lock);
            second_ = std::unique_lock(b, std::adopt_lock);
        }
    }

private:
    std::unique_lock<std::mutex> first_;
    std::unique_lock<std::mutex> second_;
};

ConnectionLimits::Admitted ConnectionLimits::admit_into_full_table(const Client& client, std::size_t index) {
    Shard& shard = shards_[index];
    // A few tries: another thread may take the oldest place first.
    constexpr int tries = 4;
    for (int attempt = 0; attempt < tries; ++attempt) {
        Shard* owner = shard_oldest_waiting();
        Client to_uncount;
        Admitted admitted;
        {
            const BothLocked locks(shard.mutex, owner != nullptr ? owner->mutex : shard.mutex);
            if (const Admission reached = bound_reached(shard, client); reached != Admission::admitted) {
                return {.admission = reached};
            }
            if (take_from_total()) {
                return seat(shard, index, client);  // one ended meanwhile
            }
            if (owner == nullptr) {
                return {.admission = Admission::total_reached};
            }
            if (owner->waiting.empty()) {
                continue;
            }
            // The oldest waiting connection gives its place.
            const Place oldest = *owner->waiting.begin();
            owner->waiting.erase(owner->waiting.begin());
            waiting_changed(*owner);
            Entry& entry = owner->entries.at(oldest);
            entry.given_away = true;
            Shard& counted = shards_[shard_of(entry.client)];
            if (&counted == owner || &counted == &shard) {
                uncount(counted, entry.client);
            } else {
                to_uncount = entry.client;
            }
            admitted = seat(shard, index, client);
            admitted.made_room_from = oldest;
        }
        if (!to_uncount.address.empty()) {
            // A balancer's client, counted in its own network's shard: never too few meanwhile.
            Shard& counted = shards_[shard_of(to_uncount)];
            const std::lock_guard lock(counted.mutex);
            uncount(counted, to_uncount);
        }
        return admitted;
    }
    return {.admission = Admission::total_reached};
}

Admission ConnectionLimits::attribute(Place place, const Client& client) {
    Shard& home = shards_[shard_of(place)];
    Shard& counted = shards_[shard_of(client)];
    const BothLocked locks(home.mutex, counted.mutex);
    const auto found = home.entries.find(place);
    if (found == home.entries.end() || found->second.given_away) {
        return Admission::total_reached;
    }
    if (const Admission reached = bound_reached(counted, client); reached != Admission::admitted) {
        return reached;
    }
    found->second.client = client;
    count(counted, client);
    home.waiting.insert(place);
    waiting_changed(home);
    return Admission::admitted;
}

bool ConnectionLimits::first_request_arrived(Place place) {
    Shard& shard = shards_[shard_of(place)];
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.entries.find(place);
    if (found == shard.entries.end() || found->second.given_away) {
        return false;
    }
    shard.waiting.erase(place);
    waiting_changed(shard);
    return true;
}

void ConnectionLimits::release(Place place) {
    Shard& home = shards_[shard_of(place)];
    Client counted_as;
    {
        const std::lock_guard lock(home.mutex);
        const auto found = home.entries.find(place);
        if (found == home.entries.end()) {
            return;
        }
        const bool given_away = found->second.given_away;
        counted_as = std::move(found->second.client);
        home.entries.erase(found);
        if (given_away) {
            return;
        }
        home.waiting.erase(place);
        waiting_changed(home);
        --open_;
        if (counted_as.address.empty() || shard_of(counted_as) == shard_of(place)) {
            uncount(home, counted_as);
            return;
        }
    }
    // A balancer's client counts in its own network's shard. Until this lock
    // its counts stay a moment longer than its place: never too few.
    Shard& counted = shards_[shard_of(counted_as)];
    const std::lock_guard lock(counted.mutex);
    uncount(counted, counted_as);
}

std::string ConnectionLimits::refusal_text(Admission admission) const {
    switch (admission) {
        case Admission::total_reached:
            return std::to_string(settings_.total) + " at once in all";
        case Admission::address_reached:
            return std::to_string(settings_.per_address) + " at once per address";
        case Admission::network_reached:
            return std::to_string(settings_.per_network) + " at once per network";
        case Admission::admitted:
            break;
    }
    return "admitted";
}

std::size_t ConnectionLimits::open() const { return open_.load(); }

}  // namespace talus::server
