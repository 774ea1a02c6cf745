// Constant-time check, run under valgrind's memcheck by tools/ctgrind. Secret and
// attacker-controlled bytes are marked undefined; memcheck then reports every
// branch and every memory address that depends on them ("Conditional jump or move
// depends on uninitialised value(s)", "Use of uninitialised value of size N").
// A result becomes public (is marked defined again) once the call that made it
// has returned, where its caller has to branch on it anyway. The one-bit verdicts
// the library itself branches on before returning are listed, each with a
// per-call budget, in verdicts.supp.
//
// What is marked, and why:
// - encoding: every input byte (a token is a bearer secret until it is handed over);
// - decoding: every character of the text, except the one or two final
//   characters that tell whether the text ends in pads: the pad count fixes the
//   decoded length, which the caller learns and acts on, so it is public;
// - opening: the tag bytes (the comparison), and in a second pass the whole
//   sealed message (decryption of attacker bytes), through every AEAD engine;
// - sealing: the plaintext, and in a second pass the master key.
//
//   sealwright_ctgrind            every check; exits non-zero on a wrong result
//   sealwright_ctgrind --canary   one deliberate branch on a secret, which memcheck
//                                 must report, proving the marks take effect
#include <openssl/crypto.h>
#include <sodium.h>
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aad.h"
#include "base64_inputs.h"
#include "codec/base64.h"
#include "codec/base64_kernels.h"
#include "crypto/aead.h"
#include "crypto/aead_engine.h"
#include "crypto/aes_backend.h"
#include "crypto/xchacha_backend.h"
#include "sealwright.h"
#include "testing/hooks.h"

namespace sealwright {
namespace {

using testing::nonce_size;
using testing::seal_unchecked;

using ctgrind::Bytes;
using ctgrind::pattern;
using ctgrind::public_suffix;
namespace b64 = base64::detail;

int wrong_results = 0;
int checks = 0;

// Calls through each path whose verdict the library branches on (see
// verdicts.supp): tools/ctgrind holds every suppression to its per-call budget,
// so a data-dependent branch hiding in the same frames would overrun it.
struct Calls {
  int base64_scalar = 0;
  int base64_vector = 0;
  int aes_openssl = 0;
  int aes_sodium = 0;
  int xchacha_openssl = 0;
  int xchacha_sodium = 0;
} calls;

void expect(bool ok, const std::string& what) {
  ++checks;
  if (!ok) {
    std::fprintf(stderr, "ctgrind: wrong result: %s\n", what.c_str());
    ++wrong_results;
  }
}

void mark_secret(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void declassify(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }
template <typename T>
void declassify(T& value) {
  declassify(&value, sizeof value);
}

// Every tail length of the 12- and 24-byte vector blocks, and longer runs
// through the block loops.
std::vector<std::size_t> lengths() {
  std::vector<std::size_t> out;
  for (std::size_t n = 0; n <= 80; ++n) out.push_back(n);
  for (std::size_t n : {127, 128, 129, 1000, 4096, 16400}) out.push_back(n);
  return out;
}

std::vector<b64::Kernel> kernels() {
  std::vector<b64::Kernel> out;
  for (b64::Kernel k : b64::ALL_KERNELS) {
    if (b64::kernel_available(k)) out.push_back(k);
  }
  return out;
}

std::string name(b64::Kernel k) { return std::string(b64::kernel_name(k)); }

// ---- Base64 -------------------------------------------------------------------

void check_encode() {
  for (b64::Kernel k : kernels()) {
    for (std::size_t n : lengths()) {
      const Bytes bytes = pattern(n, static_cast<std::uint32_t>(n));
      std::string want(base64::encoded_length(n), '\0');
      b64::encode_with(b64::Kernel::Scalar, bytes, want.data());

      Bytes secret = bytes;
      mark_secret(secret.data(), secret.size());
      std::string got(want.size(), '\0');
      b64::encode_with(k, secret, got.data());
      declassify(got.data(), got.size());
      expect(got == want, "encode " + name(k) + " of " + std::to_string(n) + " bytes");
    }
  }
}

void check_decode() {
  const std::vector<std::string> inputs = ctgrind::decode_inputs<std::string>(lengths());
  for (b64::Kernel k : kernels()) {
    for (const std::string& text : inputs) {
      Bytes want(base64::decoded_capacity(text.size()));
      const auto want_size = b64::decode_with(b64::Kernel::Scalar, text, want.data());

      std::string secret = text;
      mark_secret(secret.data(), secret.size() - public_suffix(secret));
      Bytes got(want.size());
      auto got_size = b64::decode_with(k, secret, got.data());
      // Empty text and lengths that are not a multiple of 4 never reach a kernel.
      if (!text.empty() && text.size() % 4 == 0)
        ++(k == b64::Kernel::Scalar ? calls.base64_scalar : calls.base64_vector);
      declassify(got_size);
      declassify(got.data(), got.size());
      const std::string what =
          "decode " + name(k) + " of " + std::to_string(text.size()) + " characters";
      expect(got_size == want_size, what + ": verdict");
      if (got_size && want_size) {
        expect(std::memcmp(got.data(), want.data(), *want_size) == 0, what + ": bytes");
      }
    }
  }
}

// ---- Tag comparison and decryption --------------------------------------------

// The comparison functions themselves, called directly: nothing in them may
// depend on where the first differing byte is, or whether there is one.
void check_comparisons() {
  for (std::size_t differ : {std::size_t{0}, std::size_t{7}, std::size_t{15}, std::size_t{16}}) {
    Bytes a = pattern(16, 99), b = a;
    if (differ < 16) b[differ] ^= 0x20;
    mark_secret(a.data(), a.size());
    mark_secret(b.data(), b.size());
    int openssl = CRYPTO_memcmp(a.data(), b.data(), 16);
    int sodium = crypto_verify_16(a.data(), b.data());
    declassify(openssl);
    declassify(sodium);
    expect((openssl == 0) == (differ == 16),
           "CRYPTO_memcmp, difference at " + std::to_string(differ));
    expect((sodium == 0) == (differ == 16),
           "crypto_verify_16, difference at " + std::to_string(differ));
  }
}

struct Sealed {
  Bytes nonce;
  Bytes aad;
  Bytes message;  // ciphertext, then the tag
  Bytes plaintext;
};

// Every engine of the backend, at lengths on both sides of its crossover.
template <AeadKey Key>
void check_backend(const char* backend, int& counter, const Key& key, AeadEngine engine) {
  constexpr std::size_t NONCE = Key::NONCE_BYTES;
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{1000},
                             std::size_t{2000}}) {
    Sealed s{pattern(NONCE, 5), {}, pattern(length + TAG_BYTES, 6), pattern(length, 7)};
    const aad::ContextBytes context = aad::Context::to_bytes(0, DEFAULT_PURPOSE);
    s.aad.assign(context.bytes().begin(), context.bytes().end());
    seal_with(engine, key, std::span<const std::uint8_t, NONCE>(s.nonce.data(), NONCE), s.aad,
              s.plaintext, s.message.data(),
         std::span<std::uint8_t, TAG_BYTES>(s.message.data() + length, TAG_BYTES));

    struct Case {
      const char* what;
      std::size_t flip;  // byte of the message to alter, or none
      bool whole_message_secret;
    };
    const std::size_t none = s.message.size();
    const Case cases[] = {
        {"genuine tag", none, false},
        {"forged tag, first byte", length, false},
        {"forged tag, last byte", none - 1, false},
        {"genuine message, all of it secret", none, true},
        {"forged first byte, all of it secret", 0, true},
    };
    for (const Case& c : cases) {
      Bytes message = s.message;
      if (c.flip != none) message[c.flip] ^= 0x01;
      const bool genuine = c.flip == none;
      if (c.whole_message_secret) {
        mark_secret(message.data(), message.size());
      } else {
        mark_secret(message.data() + length, TAG_BYTES);
      }
      Bytes out(length + 1);
      ++counter;
      // The message's length is public; only its bytes are secret.
      const SealedParts parts = *split_tag(message);
      auto opened = decrypt_with(engine, key,
                                 std::span<const std::uint8_t, NONCE>(s.nonce.data(), NONCE),
                                 parts.ciphertext, parts.tag, s.aad, out.data());
      declassify(opened);
      declassify(out.data(), out.size());
      const std::string what =
          std::string(backend) + " (" + std::string(engine_name(engine)) + "), " +
          std::to_string(length) + " bytes, " + c.what;
      expect(opened.has_value() == genuine, what + ": verdict");
      if (genuine && opened)
        expect(std::memcmp(out.data(), s.plaintext.data(), length) == 0, what + ": plaintext");
      if (!genuine && !opened)
        expect(opened.error() == SealwrightError::Tampered, what + ": error kind");
    }
  }
}

void check_decryption() {
  const Bytes key_bytes = pattern(KEY_BYTES, 3);
  const std::span<const std::uint8_t, KEY_BYTES> key(key_bytes.data(), KEY_BYTES);
  const aes_backend::Key aes(key);
  const xchacha_backend::Key xchacha(key);
  for (AeadEngine engine : ALL_AEAD_ENGINES) {
    if (engine == AeadEngine::Sodium && !aes.has_sodium()) {
      std::fprintf(stderr, "ctgrind: libsodium's AES-256-GCM does not run here; skipped\n");
    } else {
      check_backend("aes-256-gcm",
                    engine == AeadEngine::Sodium ? calls.aes_sodium : calls.aes_openssl, aes, engine);
    }
    check_backend("xchacha20-poly1305",
                  engine == AeadEngine::Sodium ? calls.xchacha_sodium : calls.xchacha_openssl,
                  xchacha, engine);
  }
}

// ---- Sealing a secret ---------------------------------------------------------

// Sealing after encrypt's input checks. The first of them, the UTF-8 check, reads
// the plaintext's form by design (where it stops being UTF-8 is its result) and
// is left out, as the plaintexts here are arbitrary bytes; the other checks look
// only at sizes and the expiry.
std::string seal_token(const Sealwright& sw, const Bytes& plaintext, const Bytes& nonce) {
  StringOutput out;
  seal_unchecked(sw, plaintext, 1'800'000'000, "login", nonce, out);
  return out.text;
}

// The whole minting path: context, AEAD, and the Base64 of every segment through
// the kernel the dispatch chose. Then the same with the master key secret, which
// also covers the key derivation and the key schedules.
void check_sealing() {
  for (Backend backend : {Backend::AES256_GCM, Backend::XCHACHA20_POLY1305}) {
    const char* label = backend == Backend::AES256_GCM ? "aes-256-gcm" : "xchacha20-poly1305";
    MasterKey master = MasterKey::from_u128(0x0123'4567'89ab'cdef);
    const Sealwright sw = Sealwright::from_master_key(backend, master);
    const Bytes nonce = pattern(nonce_size(sw), 11);
    for (std::size_t length :
         {std::size_t{0}, std::size_t{5}, std::size_t{100}, std::size_t{3000}}) {
      const Bytes plaintext = pattern(length, 13);
      const std::string want = seal_token(sw, plaintext, nonce);

      Bytes secret = plaintext;
      mark_secret(secret.data(), secret.size());
      std::string got = seal_token(sw, secret, nonce);
      declassify(got.data(), got.size());
      expect(got == want, std::string(label) + ": seal of a secret " + std::to_string(length) +
                              "-byte plaintext");

      MasterKey secret_master = master;
      mark_secret(secret_master.big_endian.data(), secret_master.big_endian.size());
      const Sealwright keyed = Sealwright::from_master_key(backend, secret_master);
      std::string with_secret_key = seal_token(keyed, plaintext, nonce);
      declassify(with_secret_key.data(), with_secret_key.size());
      expect(with_secret_key == want, std::string(label) + ": seal under a secret master key, " +
                                          std::to_string(length) + " bytes");
    }
  }
}

// A branch on a secret byte that no compiler can turn into a conditional move:
// memcheck must report it, or the check above proves nothing.
int canary() {
  char secret[2] = {'x', 0};
  mark_secret(secret, 1);
  if (secret[0] == 'x') std::puts("canary: branched on a secret byte");
  return 0;
}

}  // namespace
}  // namespace sealwright

int main(int argc, char** argv) {
  using namespace sealwright;
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(
        stderr,
        "sealwright_ctgrind: run under valgrind (tools/ctgrind); alone it checks nothing\n");
    return 2;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--canary") return canary();
  if (sodium_init() < 0) return 2;

  std::string available, hidden;
  for (b64::Kernel k : kernels()) available += " " + name(k);
  for (b64::Kernel k : b64::ALL_KERNELS) {
    if (!b64::kernel_available(k)) hidden += " " + name(k);
  }
  // tools/ctgrind reads the first line to list the kernels no witness checked.
  // Valgrind emulates no AVX-512 and hides it from CPUID, so that kernel is left
  // to the MemorySanitizer run even on a CPU that has it.
  std::fprintf(stderr, "ctgrind: base64 kernels checked (those the CPU has as valgrind presents it):%s\n",
               available.c_str());
  if (!hidden.empty()) {
    std::fprintf(stderr, "ctgrind: base64 kernels memcheck cannot run here:%s\n", hidden.c_str());
  }
  check_encode();
  check_decode();
  check_comparisons();
  check_decryption();
  check_sealing();
  std::fprintf(stderr, "ctgrind: %d results checked, %d wrong\n", checks, wrong_results);
  std::fprintf(stderr,
               "ctgrind: calls base64-scalar=%d base64-vector=%d aes-openssl=%d aes-sodium=%d "
               "xchacha-openssl=%d xchacha-sodium=%d\n",
               calls.base64_scalar, calls.base64_vector, calls.aes_openssl, calls.aes_sodium,
               calls.xchacha_openssl, calls.xchacha_sodium);
  return wrong_results == 0 ? 0 : 1;
}
