// The zlib and Brotli decoder functions the engine calls (answers' content
// codings, update packages, the interface's assets), defined here and
// forwarded to the libraries, which are opened on the first call instead of
// when the program starts (see base/lazy_library.hpp). Calling code includes
// <zlib.h> and <brotli/decode.h> as usual.
//
// When a library cannot be loaded, every call of its functions throws
// AppError "internal" with the loader's reason: the first call of each use
// creates a stream or decoder, so later calls meet a loaded library.
#include <brotli/decode.h>
#include <zlib.h>

#include "base/lazy_library.hpp"

#if !defined(VELKIN_LIBZ_SONAME) || !defined(VELKIN_LIBBROTLIDEC_SONAME)
#error "VELKIN_LIBZ_SONAME and VELKIN_LIBBROTLIDEC_SONAME must name the libraries the build was made against"
#endif

// X(return type, name, parameters, arguments)
// clang-format off
#define VELKIN_ZLIB_FUNCTIONS(X) \
  X(int, inflate, (z_streamp a0, int a1), (a0, a1)) \
  X(int, inflateEnd, (z_streamp a0), (a0)) \
  X(int, inflateInit2_, (z_streamp a0, int a1, const char *a2, int a3), (a0, a1, a2, a3)) \
  X(int, inflateReset, (z_streamp a0), (a0))
#define VELKIN_BROTLI_FUNCTIONS(X) \
  X(BrotliDecoderState *, BrotliDecoderCreateInstance, (brotli_alloc_func a0, brotli_free_func a1, void *a2), \
    (a0, a1, a2)) \
  X(BrotliDecoderResult, BrotliDecoderDecompress, (size_t a0, const uint8_t *a1, size_t *a2, uint8_t *a3), \
    (a0, a1, a2, a3)) \
  X(BrotliDecoderResult, BrotliDecoderDecompressStream, \
    (BrotliDecoderState *a0, size_t *a1, const uint8_t **a2, size_t *a3, uint8_t **a4, size_t *a5), \
    (a0, a1, a2, a3, a4, a5)) \
  X(void, BrotliDecoderDestroyInstance, (BrotliDecoderState *a0), (a0)) \
  X(const char *, BrotliDecoderErrorString, (BrotliDecoderErrorCode a0), (a0)) \
  X(BrotliDecoderErrorCode, BrotliDecoderGetErrorCode, (const BrotliDecoderState *a0), (a0))
// clang-format on

namespace velkin {
namespace {

VELKIN_LAZY_FUNCTIONS(ZlibApi, zlib, zlib_library, VELKIN_ZLIB_FUNCTIONS, "zlib", VELKIN_LIBZ_SONAME)
VELKIN_LAZY_FUNCTIONS(BrotliApi, brotli, brotli_library, VELKIN_BROTLI_FUNCTIONS, "libbrotlidec",
                      VELKIN_LIBBROTLIDEC_SONAME)

}  // namespace
}  // namespace velkin

extern "C" {

#define VELKIN_ZLIB_DEFINE(ret, name, params, args) \
  ret name params { return velkin::zlib().name args; }
#define VELKIN_BROTLI_DEFINE(ret, name, params, args) \
  ret name params { return velkin::brotli().name args; }
VELKIN_ZLIB_FUNCTIONS(VELKIN_ZLIB_DEFINE)
VELKIN_BROTLI_FUNCTIONS(VELKIN_BROTLI_DEFINE)
#undef VELKIN_ZLIB_DEFINE
#undef VELKIN_BROTLI_DEFINE

}  // extern "C"
