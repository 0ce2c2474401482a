#include <gtest/gtest.h>

#include <string>

#include "core/sha256.h"

namespace kelvra {
namespace {

// The examples of FIPS 180-4 (NIST's worked examples for SHA-256) and the million-"a" message.
TEST(Sha256Test, TheStandardTestVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
  }
}

// Lengths on each side of where the padding needs a second block (55/56 bytes) and of a block's
// end, each fed whole and in pieces of every size from 1 to 70 bytes.
TEST(Sha256Test, LengthsAtThePaddingBoundariesFedWholeOrInPieces) {
  struct Case {
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
  };
  for (const Case& c : cases) {
    std::string message(c.length, 'a');
    EXPECT_EQ(sha256_hex(message), c.digest) << c.length;
    for (size_t piece = 1; piece <= 70; ++piece) {
      Sha256 hash;
      for (size_t at = 0; at < message.size(); at += piece) {
        hash.update(std::string_view(message).substr(at, piece));
      }
      EXPECT_EQ(sha256_hex(hash.finish()), c.digest) << c.length << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kelvra
