// The account service's first look at untrusted bytes: NkResponder's
// read_message. The first byte chooses how the rest is used:
// - even: the rest is the initiator's message as it came off the wire; it must
//   be refused, or give a payload exactly message_overhead shorter;
// - odd: the rest is a payload that our initiator encrypts; the responder must
//   read back the same bytes, and the answer must complete the handshake with
//   equal hashes on both sides.
// Either way a second read_message is refused. Fixed keys keep runs replayable.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "server/src/account/noise_nk.hpp"

namespace {

using namespace talus;

noise::PrivateKey fixed_key(std::uint8_t seed) {
    noise::PrivateKey key;
    for (std::size_t i = 0; i < noise::dh_size; ++i) {
        key.bytes()[i] = static_cast<std::uint8_t>(seed + i);
    }
    return key;
}

const noise::StaticKey& responder_static() {
    static const noise::StaticKey key(fixed_key(1).bytes());
    return key;
}

constexpr std::array<std::uint8_t, 4> prologue{'f', 'u', 'z', 'z'};

void check_second_read_is_refused(noise::NkResponder& responder, std::span<const std::uint8_t> message) {
    if (responder.read_message(message)) {
        std::abort();
    }
}

void read_raw(std::span<const std::uint8_t> message) {
    noise::NkResponder responder(responder_static(), prologue, fixed_key(2));
    const auto payload = responder.read_message(message);
    if (payload && payload->size() + noise::message_overhead != message.size()) {
        std::abort();
    }
    check_second_read_is_refused(responder, message);
}

void round_trip(std::span<const std::uint8_t> payload) {
    noise::NkInitiator initiator(responder_static().public_key, prologue, fixed_key(3));
    const auto message = initiator.write_message(payload);
    if (!message) {
        return;  // too large for one message
    }
    noise::NkResponder responder(responder_static(), prologue, fixed_key(2));
    const auto read = responder.read_message(*message);
    if (!read || !std::ranges::equal(*read, payload)) {
        std::abort();
    }
    check_second_read_is_refused(responder, *message);
    const auto answer = responder.write_message(payload);
    if (!answer) {
        return;  // the answer's own size limit
    }
    const auto answered = initiator.read_message(*answer);
    if (!answered || !std::ranges::equal(*answered, payload) ||
        !std::ranges::equal(initiator.handshake_hash(), responder.handshake_hash())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        read_raw(rest);
    } else {
        round_trip(rest);
    }
    return 0;
}
