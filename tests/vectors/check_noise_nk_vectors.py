#!/usr/bin/env python3
"""Recomputes both handshake messages and the handshake hash of every vector
in the two NK files from their keys, prologues and payloads, with a second
implementation written here from the Noise framework's steps over Python's
hashlib (BLAKE2s, HMAC) and the cryptography package (X25519,
ChaCha20-Poly1305; Debian: python3-cryptography). Prints one line per vector
and exits 1 when any differs. Run by hand: tests/vectors/check_noise_nk_vectors.py
"""
import hashlib
import hmac
import json
import pathlib
import sys

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

PROTOCOL = b"Noise_NK_25519_ChaChaPoly_BLAKE2s"
FILES = ["noise_nk_25519_chachapoly_blake2s.json", "noise_nk_empty_prologue_peer.json"]


def public(private: bytes) -> bytes:
    key = X25519PrivateKey.from_private_bytes(private).public_key()
    return key.public_bytes(Encoding.Raw, PublicFormat.Raw)


def dh(private: bytes, public_key: bytes) -> bytes:
    return X25519PrivateKey.from_private_bytes(private).exchange(X25519PublicKey.from_public_bytes(public_key))


def hmac_blake2s(key: bytes, data: bytes) -> bytes:
    return hmac.new(key, data, hashlib.blake2s).digest()


class SymmetricState:
    def __init__(self, prologue: bytes):
        self.h = hashlib.blake2s(PROTOCOL).digest()  # the name is longer than HASHLEN
        self.ck = self.h
        self.k = None
        self.mix_hash(prologue)

    def mix_hash(self, data: bytes):
        self.h = hashlib.blake2s(self.h + data).digest()

    def mix_key(self, material: bytes):
        temp = hmac_blake2s(self.ck, material)
        self.ck = hmac_blake2s(temp, b"\x01")
        self.k = hmac_blake2s(temp, self.ck + b"\x02")

    def encrypt_and_hash(self, plaintext: bytes) -> bytes:
        # Each handshake key encrypts once, so the nonce is always 0.
        ciphertext = ChaCha20Poly1305(self.k).encrypt(bytes(12), plaintext, self.h)
        self.mix_hash(ciphertext)
        return ciphertext


def handshake(vector: dict):
    responder_static = bytes.fromhex(vector["resp_static"])
    remote_static = bytes.fromhex(vector["init_remote_static"])
    initiator_ephemeral = bytes.fromhex(vector["init_ephemeral"])
    responder_ephemeral = bytes.fromhex(vector["resp_ephemeral"])
    payloads = [bytes.fromhex(m["payload"]) for m in vector["messages"][:2]]
    if public(responder_static) != remote_static:
        return None, None, "init_remote_static is not the public key of resp_static"
    state = SymmetricState(bytes.fromhex(vector["init_prologue"]))
    state.mix_hash(remote_static)  # <- s
    # -> e, es
    e = public(initiator_ephemeral)
    state.mix_hash(e)
    state.mix_key(dh(initiator_ephemeral, remote_static))
    first = e + state.encrypt_and_hash(payloads[0])
    # <- e, ee
    re = public(responder_ephemeral)
    state.mix_hash(re)
    state.mix_key(dh(responder_ephemeral, e))
    second = re + state.encrypt_and_hash(payloads[1])
    return [first, second], state.h, None


def main() -> int:
    folder = pathlib.Path(__file__).resolve().parent
    failures = 0
    for name in FILES:
        for index, vector in enumerate(json.loads((folder / name).read_text(encoding="utf-8"))["vectors"]):
            messages, handshake_hash, problem = handshake(vector)
            if problem is None:
                for number, (made, given) in enumerate(zip(messages, vector["messages"])):
                    if made.hex() != given["ciphertext"]:
                        problem = f"message {number + 1} differs"
                        break
            if problem is None and "handshake_hash" in vector and handshake_hash.hex() != vector["handshake_hash"]:
                problem = "handshake_hash differs"
            print(f"{name} #{index}: {problem or 'reproduced'}")
            failures += problem is not None
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
