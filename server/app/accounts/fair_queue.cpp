#include "accounts/fair_queue.hpp"

#include <algorithm>

namespace talus::server {

void FairQueue::Turns::push(Id id, const std::string& address) {
    auto& queue = waiting[address];
    if (queue.empty()) {
        order.push_back(address);
    }
    queue.push_back(id);
}

std::optional<FairQueue::Id> FairQueue::Turns::pop() {
    if (order.empty()) {
        return std::nullopt;
    }
    std::string address = std::move(order.front());
    order.pop_front();
    auto found = waiting.find(address);
    const Id id = found->second.front();
    found->second.pop_front();
    if (found->second.empty()) {
        waiting.erase(found);
    } else {
        order.push_back(std::move(address));  // its next one waits for the others' turns
    }
    return id;
}

void FairQueue::Turns::remove(Id id, const std::string& address) {
    const auto found = waiting.find(address);
    if (found == waiting.end()) {
        return;
    }
    auto& queue = found->second;
    queue.erase(std::remove(queue.begin(), queue.end(), id), queue.end());
    if (queue.empty()) {
        waiting.erase(found);
        order.erase(std::find(order.begin(), order.end(), address));
    }
}

std::pair<const std::string*, std::size_t> FairQueue::Turns::fullest() const {
    const std::string* address = nullptr;
    std::size_t most = 0;
    Id latest = 0;
    for (const auto& [key, queue] : waiting) {
        // Of equally full addresses, the one whose latest came last.
        if (queue.size() > most || (queue.size() == most && queue.back() > latest)) {
            latest = queue.back();
            address = &key;
            most = queue.size();
        }
    }
    return {address, most};
}

void FairQueue::push_out(Id id) {
    const auto found = index_.find(id);
    turns_of(found->second.known_place).remove(id, found->second.address);
    index_.erase(found);
}

FairQueue::Entered FairQueue::enter(Id id, const Turn& turn, std::size_t spare) {
    Entered entered;
    if (index_.size() >= capacity_ + spare) {
        // The newcomer counts among its address's waiting.
        const auto newcomers = [&](const Turns& turns) {
            const auto found = turns.waiting.find(turn.address);
            return (found == turns.waiting.end() ? 0 : found->second.size()) + 1;
        };
        Turns* from = &turns_of(turn.known_place);
        if (turn.known_place && !general_.waiting.empty()) {
            from = &general_;
        } else if (newcomers(*from) >= from->fullest().second) {
            return entered;  // its own address has the most waiting
        }
        const std::string* address = from->fullest().first;
        const Id latest = from->waiting.at(*address).back();
        push_out(latest);
        entered.pushed_out = latest;
    }
    turns_of(turn.known_place).push(id, turn.address);
    index_.emplace(id, Place{turn.known_place, turn.address});
    entered.admitted = true;
    return entered;
}

std::optional<FairQueue::Id> FairQueue::next() {
    auto id = known_.pop();
    if (!id) {
        id = general_.pop();
    }
    if (id) {
        index_.erase(*id);
    }
    return id;
}

bool FairQueue::withdraw(Id id) {
    if (!index_.contains(id)) {
        return false;
    }
    push_out(id);
    return true;
}

}  // namespace talus::server
