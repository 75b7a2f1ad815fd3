#include "limits.hpp"

namespace talus::server {

std::string address_key(const asio::ip::address& address) {
    if (address.is_v4()) {
        return address.to_v4().to_string();
    }
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    }
    asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

Admission ConnectionLimits::admit(const std::string& address) {
    const std::lock_guard lock(mutex_);
    if (open_ >= total_) {
        return Admission::total_reached;
    }
    std::size_t& of_address = open_by_address_[address];
    if (of_address >= per_address_) {
        return Admission::address_reached;
    }
    ++of_address;
    ++open_;
    return Admission::admitted;
}

Admission ConnectionLimits::admit_unattributed() {
    const std::lock_guard lock(mutex_);
    if (open_ >= total_) {
        return Admission::total_reached;
    }
    ++open_;
    return Admission::admitted;
}

Admission ConnectionLimits::attribute(const std::string& address) {
    const std::lock_guard lock(mutex_);
    std::size_t& of_address = open_by_address_[address];
    if (of_address >= per_address_) {
        return Admission::address_reached;
    }
    ++of_address;
    return Admission::admitted;
}

void ConnectionLimits::release(const std::string& address) {
    const std::lock_guard lock(mutex_);
    if (address.empty()) {
        --open_;
        return;
    }
    const auto found = open_by_address_.find(address);
    if (found == open_by_address_.end()) {
        return;
    }
    --open_;
    if (--found->second == 0) {
        open_by_address_.erase(found);
    }
}

std::string ConnectionLimits::refusal_text(Admission admission) const {
    return admission == Admission::total_reached ? std::to_string(total_) + " at once in all"
                                                 : std::to_string(per_address_) + " at once per address";
}

std::size_t ConnectionLimits::open() const {
    const std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace talus::server
