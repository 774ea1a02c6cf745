// Writes each fuzz target's starting corpus under DIR/<target>/: real tokens,
// encodings and contexts made by the library itself, plus the boundary cases
// worth starting from. Generated at build time, so no binary corpus lives in
// the repository and the seeds follow the format if it changes.
//
//   make_seeds DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aad.h"
#include "codec/base64.h"
#include "minted_tokens.h"

namespace {

namespace fs = std::filesystem;
using namespace sealwright;

class SeedDir {
 public:
  SeedDir(const fs::path& root, const char* target) : dir_(root / target) {
    fs::create_directories(dir_);
  }
  void add(std::string_view content) {
    char name[16];
    std::snprintf(name, sizeof name, "seed-%03d", count_++);
    std::ofstream(dir_ / name, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void add(std::span<const std::uint8_t> content) {
    add(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  }

 private:
  fs::path dir_;
  int count_ = 0;
};

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text(base64::encoded_length(bytes.size()), '\0');
  base64::encode(bytes, text.data());
  return text;
}

void open_token_seeds(const fs::path& root) {
  SeedDir seeds(root, "open_token_fuzzer");
  for (const fuzz::Minted& m : fuzz::minted()) seeds.add(m.token);
  seeds.add("..");
  seeds.add("AAAA.AAAA.AAAA");
}

void base64_seeds(const fs::path& root) {
  SeedDir seeds(root, "base64_fuzzer");
  // Every tail length of the vector kernels' 12- and 24-byte blocks.
  std::vector<std::uint8_t> bytes;
  for (std::size_t n = 0; n <= 52; ++n) {
    seeds.add(encode(bytes));
    bytes.push_back(static_cast<std::uint8_t>(n * 151 + 7));
  }
  for (std::string_view bad :
       {"A===", "AB=A", "AB==AAAA", "AB\x80=", "AQ==", "AR==", "AAE=", "AAF="}) {
    seeds.add(bad);
  }
}

void context_seeds(const fs::path& root) {
  SeedDir seeds(root, "context_fuzzer");
  for (const std::string& purpose : fuzz::purposes()) {
    for (std::uint64_t expires_at : {std::uint64_t{0}, fuzz::NOW, UINT64_MAX}) {
      seeds.add(aad::Context::to_bytes(expires_at, purpose).bytes());
    }
  }
}

void decimal_key_seeds(const fs::path& root) {
  SeedDir seeds(root, "decimal_key_fuzzer");
  for (std::string_view text :
       {"0", "+0", "1", "+42", "18446744073709551615", "18446744073709551616",
        "340282366920938463463374607431768211455", "340282366920938463463374607431768211456",
        "00000340282366920938463463374607431768211455", "999999999999999999999999999999999999999",
        "", "+", "++1", "-1", " 1", "1\n"}) {
    seeds.add(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path root(argv[1]);
  open_token_seeds(root);
  base64_seeds(root);
  context_seeds(root);
  decimal_key_seeds(root);
  return 0;
}
