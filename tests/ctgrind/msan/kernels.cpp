// The Base64 kernels under MemorySanitizer: the constant-time witness for the
// kernels valgrind cannot run (it emulates no AVX-512), and a second one for the
// SSSE3 and AVX2 kernels. tools/ctgrind builds this with clang++ -fsanitize=memory together with
// the codec sources, all kernels and the dispatch, and nothing else.
//
// MemorySanitizer reports a conditional branch on a poisoned value and a memory
// access through a poisoned address: poisoning the secret bytes makes it check
// the same two properties memcheck does. The input is marked as the memcheck
// program marks it (encoding: every byte; decoding: every character but the one
// or two final ones that tell the pad count, which the decoded length makes
// public), and each result is declassified once the kernel has returned. The
// decoder's valid/invalid verdict is the one bit the caller acts on: clang
// computes it without a branch, so it comes back poisoned like the bytes and is
// declassified at the same point; a build that branched on it inside the kernel
// would fail here at that branch.
//
// Built at -O2 like a release, but instrumentation changes the generated code
// (shadow arithmetic is interleaved, registers spill, some selects become
// branches or the reverse), so this checks code close to what ships, not the same
// machine code; the memcheck runs check the shipped build of the kernels it can run.
//
// intrinsic_shadows.h corrects the sanitizer's model of the vector operations it
// tracks only roughly. That it works is checked on every call: each output bit
// that carries secret bits must come back poisoned, or the run fails, since a
// branch on a clean bit is one nothing would report.
//
//   kernels_msan                      every check; non-zero on a report or a wrong result
//   kernels_msan --canary             a branch on a poisoned byte, which must be reported
//   kernels_msan --canary-encode K    a branch on a character kernel K encoded from
//   kernels_msan --canary-decode K    secret bytes (or a byte it decoded from secret
//                                     text): must be reported, showing the poison
//                                     travels through the kernel to its output
#include <sanitizer/msan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "../base64_inputs.h"
#include "codec/base64.h"
#include "codec/base64_kernels.h"

namespace sealwright {
namespace {

namespace b64 = base64::detail;

// Exact-size buffers, so every byte is one the kernel is given. std::vector is
// instantiated here and therefore instrumented; std::string's members live in
// the uninstrumented libstdc++ and would misreport on poisoned bytes.
using ctgrind::Bytes;
using Text = std::vector<char>;
using ctgrind::pattern;
using ctgrind::public_suffix;

int checks = 0;
int wrong_results = 0;
int lost_secrets = 0;

// Counts a failure of `kind` (wrong_results or lost_secrets) and says what it was.
void fail(int& kind, const char* what, b64::Kernel k, std::size_t length, const char* detail) {
  const std::string_view name = b64::kernel_name(k);
  std::fprintf(stderr, "ctgrind: msan: %s %.*s of %zu: %s\n", what, static_cast<int>(name.size()),
               name.data(), length, detail);
  ++kind;
}

// Every tail of the 12-, 24- and 48-byte blocks and every path through the
// 64-character loop and its last block, then longer runs.
std::vector<std::size_t> lengths() {
  std::vector<std::size_t> out;
  for (std::size_t n = 0; n <= 200; ++n) out.push_back(n);
  for (std::size_t n : {1000, 1023, 4096, 4100}) out.push_back(n);
  return out;
}

// Whether every bit in `bits` of each of the n bytes at p is poisoned. Masking
// keeps exactly the shadow of the bits kept, so each bit is tested on its own.
bool all_poisoned(const std::uint8_t* p, std::size_t n, std::uint8_t bits) {
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned bit = 1; bit <= 0x80; bit <<= 1) {
      const auto one = static_cast<std::uint8_t>(p[i] & bit);
      if ((bits & bit) != 0 && __msan_test_shadow(&one, 1) == -1) return false;
    }
  }
  return true;
}

// The vector kernels this CPU runs. The scalar kernel classifies characters with
// carries into the top bit of plain integer arithmetic, and the sanitizer's
// model of an addition drops carries (it only unites the operands' poisoned
// bits), so here its secrets would vanish: memcheck, which follows carries, is
// its witness, and it runs on every CPU.
std::vector<b64::Kernel> kernels() {
  std::vector<b64::Kernel> out;
  for (b64::Kernel k : b64::ALL_KERNELS) {
    if (k != b64::Kernel::Scalar && b64::kernel_available(k)) out.push_back(k);
  }
  return out;
}

// ---- Encoding -------------------------------------------------------------------

void check_encode(b64::Kernel k) {
  for (std::size_t n : lengths()) {
    const Bytes bytes = pattern(n, static_cast<std::uint32_t>(n));
    Text want(base64::encoded_length(n));
    b64::encode_with(b64::Kernel::Scalar, bytes, want.data());

    Bytes secret = bytes;
    __msan_poison(secret.data(), secret.size());
    Text got(want.size());
    b64::encode_with(k, secret, got.data());
    ++checks;
    // The characters that carry input bits (the pads after them are constants),
    // in bits 0 to 6: no character of the alphabet sets the top bit.
    if (!all_poisoned(reinterpret_cast<const std::uint8_t*>(got.data()), (4 * n + 2) / 3, 0x7F)) fail(lost_secrets, "encode", k, n, "a character came back clean");
    __msan_unpoison(got.data(), got.size());
    if (got != want) fail(wrong_results, "encode", k, n, "differs from the scalar kernel");
  }
}

// ---- Decoding -------------------------------------------------------------------

// Whether the text would be valid were every secret character an "A".
bool public_part_valid(const Text& text) {
  Text masked = text;
  std::memset(masked.data(), 'A', text.size() - public_suffix(text));
  Bytes out(base64::decoded_capacity(text.size()));
  return b64::decode_with(b64::Kernel::Scalar, std::string_view(masked.data(), masked.size()), out.data())
      .has_value();
}

void check_decode(b64::Kernel k, const std::vector<Text>& inputs) {
  for (const Text& text : inputs) {
    const std::string_view view(text.data(), text.size());
    Bytes want(base64::decoded_capacity(text.size()));
    const std::optional<std::size_t> want_size = b64::decode_with(b64::Kernel::Scalar, view, want.data());

    Text secret = text;
    const std::size_t suffix = public_suffix(secret);
    __msan_poison(secret.data(), secret.size() - suffix);
    Bytes got(want.size());
    std::optional<std::size_t> got_size =
        b64::decode_with(k, std::string_view(secret.data(), secret.size()), got.data());
    ++checks;
    if (!text.empty()) {
      // Every byte written carries bits of a secret character (the final group's
      // first byte comes from its first two, which are never public).
      const std::size_t pads = suffix == 2 ? 1 + (text[text.size() - 2] == '=') : 0;
      if (!all_poisoned(got.data(), text.size() / 4 * 3 - pads, 0xFF))
        fail(lost_secrets, "decode", k, text.size(), "a byte came back clean");
      // So does the verdict, unless the public characters alone make the text invalid.
      const bool verdict = got_size.has_value();
      if (public_part_valid(text) && __msan_test_shadow(&verdict, sizeof verdict) == -1)
        fail(lost_secrets, "decode", k, text.size(), "the verdict came back clean");
    }
    __msan_unpoison(&got_size, sizeof got_size);
    __msan_unpoison(got.data(), got.size());
    if (got_size != want_size) {
      fail(wrong_results, "decode", k, text.size(), "verdict differs from the scalar kernel");
    } else if (want_size && std::memcmp(got.data(), want.data(), *want_size) != 0) {
      fail(wrong_results, "decode", k, text.size(), "bytes differ from the scalar kernel");
    }
  }
}

// ---- Canaries -------------------------------------------------------------------

// A branch no compiler can turn into a conditional move: it calls a function.
void branch_on(char secret) {
  if (secret == 'x') std::puts("canary: branched on a secret byte");
}

int canary() {
  char secret[1] = {'x'};
  __msan_poison(secret, 1);
  branch_on(secret[0]);
  return 0;
}

// The kernel's output, derived through every instruction of its main loop from
// poisoned input, branched on after the kernel returns: a sanitizer that dropped
// the poison anywhere on the way would stay silent.
int canary_through(std::string_view direction, std::string_view name) {
  for (b64::Kernel k : kernels()) {
    if (b64::kernel_name(k) != name) continue;
    const Bytes bytes = pattern(200, 1);
    if (direction == "--canary-encode") {
      Bytes secret = bytes;
      __msan_poison(secret.data(), secret.size());
      Text text(base64::encoded_length(secret.size()));
      b64::encode_with(k, secret, text.data());
      branch_on(text[100]);
    } else {
      Text secret = ctgrind::encoded<Text>(bytes);
      __msan_poison(secret.data(), secret.size() - public_suffix(secret));
      Bytes out(base64::decoded_capacity(secret.size()));
      auto size = b64::decode_with(k, std::string_view(secret.data(), secret.size()), out.data());
      __msan_unpoison(&size, sizeof size);
      branch_on(static_cast<char>(out[100]));
    }
    return 0;
  }
  std::fprintf(stderr, "kernels_msan: no kernel %.*s on this CPU\n", static_cast<int>(name.size()),
               name.data());
  return 2;
}

// tools/ctgrind reads these lines to list the kernels no witness has checked.
void print_kernels(const char* what, bool checked) {
  std::fprintf(stderr, "ctgrind: msan: base64 kernels %s:", what);
  const std::vector<b64::Kernel> run = kernels();
  for (b64::Kernel k : b64::ALL_KERNELS) {
    const bool was_run = std::find(run.begin(), run.end(), k) != run.end();
    if (was_run != checked) continue;
    const std::string_view name = b64::kernel_name(k);
    std::fprintf(stderr, " %.*s", static_cast<int>(name.size()), name.data());
  }
  std::fputc('\n', stderr);
}

}  // namespace
}  // namespace sealwright

int main(int argc, char** argv) {
  using namespace sealwright;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--canary") return canary();
  if ((mode == "--canary-encode" || mode == "--canary-decode") && argc > 2) {
    return canary_through(mode, argv[2]);
  }
  if (!mode.empty()) {
    std::fprintf(stderr, "usage: kernels_msan [--canary | --canary-encode K | --canary-decode K]\n");
    return 2;
  }

  const std::vector<Text> inputs = ctgrind::decode_inputs<Text>(lengths());
  for (b64::Kernel k : kernels()) {
    check_encode(k);
    check_decode(k, inputs);
  }
  print_kernels("checked", true);
  print_kernels("not run (the scalar one, and any this CPU lacks)", false);
  std::fprintf(stderr, "ctgrind: msan: %d results checked, %d wrong, %d with a secret the sanitizer lost\n",
               checks, wrong_results, lost_secrets);
  return wrong_results == 0 && lost_secrets == 0 ? 0 : 1;
}
