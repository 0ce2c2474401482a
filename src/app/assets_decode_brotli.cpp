#include <brotli/decode.h>

#include "app/assets.h"

namespace kelvra {

Result<std::string> decode_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  size_t decoded_size = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &decoded_size,
      reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
    return asset_decode_error(asset.path);
  }
  return out;
}

}  // namespace kelvra
