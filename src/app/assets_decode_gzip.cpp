#include <zlib.h>

#include "app/assets.h"

namespace kelvra {

// The Windows build has no Brotli decoder; it inflates the gzip copy instead.
Result<std::string> decode_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  z_stream stream{};
  // 16 + MAX_WBITS: expect the gzip wrapper.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return asset_decode_error(asset.path);
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(asset.gzip.data()));
  stream.avail_in = static_cast<uInt>(asset.gzip.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&stream, Z_FINISH);
  size_t decoded_size = stream.total_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || decoded_size != asset.size) {
    return asset_decode_error(asset.path);
  }
  return out;
}

}  // namespace kelvra
