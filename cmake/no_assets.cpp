// The asset table of builds without the web interface (the sanitizer build,
// which runs the engine only): no files.
#include "lib/assets.hpp"

namespace velkin {

const AssetTable& embedded_assets() {
  static const AssetTable table{nullptr, 0};
  return table;
}

}  // namespace velkin
