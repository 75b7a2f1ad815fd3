#include "ed25519.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "library.hpp"
#include "random.hpp"

namespace talus::crypto::ed25519 {
namespace {

struct SexpDeleter {
    void operator()(gcry_sexp* sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpDeleter>;

struct MpiDeleter {
    void operator()(gcry_mpi* mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiDeleter>;

struct ContextDeleter {
    void operator()(gcry_context* context) const { gcry_ctx_release(context); }
};
using Context = std::unique_ptr<gcry_context, ContextDeleter>;

struct PointDeleter {
    void operator()(gcry_mpi_point* point) const { gcry_mpi_point_release(point); }
};
using Point = std::unique_ptr<gcry_mpi_point, PointDeleter>;

// Builds an S-expression from a format and its arguments; nothing on failure.
template <typename... Arguments>
Sexp build(const char* format, Arguments... arguments) {
    gcry_sexp_t sexp = nullptr;
    if (gcry_sexp_build(&sexp, nullptr, format, arguments...) != 0) {
        return nullptr;
    }
    return Sexp(sexp);
}

// The message as libgcrypt's EdDSA expects it: the raw bytes, hashed inside
// with SHA-512 as RFC 8032 prescribes.
Sexp message_data(std::span<const std::uint8_t> message) {
    return build("(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()),
                 message.data());
}

Sexp private_key(std::span<const std::uint8_t, seed_size> seed) {
    return build("(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", static_cast<int>(seed.size()),
                 seed.data());
}

Sexp public_key_sexp(std::span<const std::uint8_t, public_key_size> public_key) {
    return build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", static_cast<int>(public_key.size()),
                 public_key.data());
}

// Copies a byte-string token of the S-expression into out, which it must fill exactly.
bool copy_token(gcry_sexp_t sexp, const char* name, std::span<std::uint8_t> out) {
    const Sexp token(gcry_sexp_find_token(sexp, name, 0));
    if (token == nullptr) {
        return false;
    }
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(token.get(), 1, &length);
    if (data == nullptr || length != out.size()) {
        return false;
    }
    std::copy_n(reinterpret_cast<const std::uint8_t*>(data), length, out.begin());
    return true;
}

// Copies an opaque MPI holding an encoded value (EdDSA's byte strings) into out.
bool copy_opaque(gcry_mpi_t mpi, std::span<std::uint8_t> out) {
    unsigned int bits = 0;
    const void* data = gcry_mpi_get_opaque(mpi, &bits);
    if (data == nullptr || bits != out.size() * 8) {
        return false;
    }
    std::copy_n(static_cast<const std::uint8_t*>(data), out.size(), out.begin());
    return true;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> group_order{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032 5.1.7 refuses S >= L; libgcrypt reduces S instead, which would let
// anyone turn a signature into another one that verifies.
bool is_canonical_scalar(std::span<const std::uint8_t, 32> scalar) {
    for (std::size_t i = scalar.size(); i-- > 0;) {
        if (scalar[i] != group_order[i]) {
            return scalar[i] < group_order[i];
        }
    }
    return false;  // equal to L
}

}  // namespace

bool verify(std::span<const std::uint8_t, public_key_size> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, signature_size> signature) {
    const auto half = signature_size / 2;
    if (!is_valid_public_key(public_key) || !is_canonical_scalar(signature.subspan<half>())) {
        return false;
    }
    const Sexp key = public_key_sexp(public_key);
    const Sexp data = message_data(message);
    const Sexp signature_sexp = build("(sig-val (eddsa (r %b) (s %b)))", static_cast<int>(half), signature.data(),
                                      static_cast<int>(half), signature.data() + half);
    if (key == nullptr || data == nullptr || signature_sexp == nullptr) {
        return false;
    }
    return gcry_pk_verify(signature_sexp.get(), data.get(), key.get()) == 0;
}

Signature sign(std::span<const std::uint8_t, seed_size> seed, std::span<const std::uint8_t> message) {
    initialize_library();
    const Sexp key = private_key(seed);
    const Sexp data = message_data(message);
    gcry_sexp_t result = nullptr;
    if (key == nullptr || data == nullptr || gcry_pk_sign(&result, data.get(), key.get()) != 0) {
        // Signing a well-formed key cannot fail short of running out of memory.
        std::abort();
    }
    const Sexp owned(result);
    Signature signature{};
    const auto half = signature_size / 2;
    if (!copy_token(owned.get(), "r", std::span(signature).first(half)) ||
        !copy_token(owned.get(), "s", std::span(signature).subspan(half))) {
        std::abort();
    }
    return signature;
}

PublicKey public_key_from_seed(std::span<const std::uint8_t, seed_size> seed) {
    initialize_library();
    const Sexp key = private_key(seed);
    gcry_ctx_t context = nullptr;
    if (key == nullptr || gcry_mpi_ec_new(&context, key.get(), nullptr) != 0) {
        std::abort();
    }
    const Context owned(context);
    // "q@eddsa" is the public point in its RFC 8032 encoding, derived from d.
    const Mpi encoded(gcry_mpi_ec_get_mpi("q@eddsa", context, 1));
    PublicKey public_key{};
    if (encoded == nullptr || !copy_opaque(encoded.get(), public_key)) {
        std::abort();
    }
    return public_key;
}

bool is_valid_public_key(std::span<const std::uint8_t, public_key_size> public_key) {
    initialize_library();
    // libgcrypt decodes any 32 bytes without complaint (and its own curve
    // check aborts on this curve), so the decoding rules of RFC 8032 5.1.3
    // are checked here with its modular arithmetic.
    gcry_ctx_t context = nullptr;
    if (gcry_mpi_ec_new(&context, nullptr, "Ed25519") != 0) {
        std::abort();
    }
    const Context owned(context);
    const Mpi p(gcry_mpi_ec_get_mpi("p", context, 1));
    const Mpi a(gcry_mpi_ec_get_mpi("a", context, 1));
    const Mpi d(gcry_mpi_ec_get_mpi("b", context, 1));  // libgcrypt's name for d

    // y is the little-endian number without the top bit, which is x's sign.
    std::array<std::uint8_t, public_key_size> big_endian{};
    std::reverse_copy(public_key.begin(), public_key.end(), big_endian.begin());
    const bool x_negative = (big_endian[0] & 0x80) != 0;
    big_endian[0] &= 0x7F;
    gcry_mpi_t scanned = nullptr;
    if (gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, big_endian.data(), big_endian.size(), nullptr) != 0) {
        std::abort();
    }
    const Mpi y_encoded(scanned);
    if (gcry_mpi_cmp(y_encoded.get(), p.get()) >= 0) {
        return false;  // not the canonical encoding of y
    }

    const Mpi encoded(gcry_mpi_set_opaque_copy(nullptr, public_key.data(), public_key_size * 8));
    const Point point(gcry_mpi_point_new(0));
    if (gcry_mpi_ec_decode_point(point.get(), encoded.get(), context) != 0) {
        return false;
    }
    const Mpi x(gcry_mpi_new(0));
    const Mpi y(gcry_mpi_new(0));
    const Mpi z(gcry_mpi_new(0));
    gcry_mpi_point_get(x.get(), y.get(), z.get(), point.get());

    // The projective curve equation (a X^2 + Y^2) Z^2 = Z^4 + d X^2 Y^2.
    const auto mulm = [&](gcry_mpi_t left, gcry_mpi_t right) {
        gcry_mpi_t product = gcry_mpi_new(0);
        gcry_mpi_mulm(product, left, right, p.get());
        return Mpi(product);
    };
    const Mpi xx = mulm(x.get(), x.get());
    if (x_negative && gcry_mpi_cmp_ui(xx.get(), 0) == 0) {
        return false;  // x = 0 has no negative form
    }
    const Mpi yy = mulm(y.get(), y.get());
    const Mpi zz = mulm(z.get(), z.get());
    const Mpi axx = mulm(a.get(), xx.get());
    const Mpi left_sum(gcry_mpi_new(0));
    gcry_mpi_addm(left_sum.get(), axx.get(), yy.get(), p.get());
    const Mpi left = mulm(left_sum.get(), zz.get());
    const Mpi zzzz = mulm(zz.get(), zz.get());
    const Mpi xxyy = mulm(xx.get(), yy.get());
    const Mpi dxxyy = mulm(d.get(), xxyy.get());
    const Mpi right(gcry_mpi_new(0));
    gcry_mpi_addm(right.get(), zzzz.get(), dxxyy.get(), p.get());
    return gcry_mpi_cmp(left.get(), right.get()) == 0;
}

Seed generate_seed() {
    Seed seed;
    random_bytes(seed.bytes());
    return seed;
}

}  // namespace talus::crypto::ed25519
